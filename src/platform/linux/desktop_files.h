// Files on the Linux desktop: the XDG download directory, the download mark as a user extended
// attribute, GIO's default handler for opening, and the file manager's ShowItems for revealing.
#pragma once

#include "platform/files.h"

namespace platform {

// The extended attribute that carries the download mark.
inline constexpr const char* QUARANTINE_ATTRIBUTE = "user.zarvo.quarantine";

class DesktopFiles final : public Files {
 public:
  // G_USER_DIRECTORY_DOWNLOAD when the user has one (other than the home folder itself), else
  // ~/Downloads.
  std::filesystem::path downloads() override;
  bool mark(const std::filesystem::path& file, const std::string& value) override;
  bool marked(const std::filesystem::path& file) override;
  // Through the default handler of the file's URI; no shell is involved.
  void open(const std::filesystem::path& file) override;
  // org.freedesktop.FileManager1.ShowItems on the session bus; without a file manager that
  // answers, the folder is opened instead.
  void reveal(const std::filesystem::path& file) override;
};

}  // namespace platform
