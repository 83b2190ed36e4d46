// The URL opener over GIO's default handler for the address's scheme; no shell is involved.
#pragma once

#include "platform/url_opener.h"

namespace platform {

class GioUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override;
};

}  // namespace platform
