// Opens an address in the user's default handler (the browser, for web addresses).
#pragma once

#include <string>

namespace platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  // Hands the address to the handler and returns without waiting for it to finish. Throws
  // base::Error when no handler could be started.
  virtual void open(const std::string& url) = 0;
};

}  // namespace platform
