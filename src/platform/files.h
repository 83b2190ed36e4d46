// Where opened attachments go and how the desktop shows them: the Downloads folder, the mark
// that tells a file came from this application, and opening or revealing a file.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

class Files {
 public:
  virtual ~Files() = default;

  // The user's Downloads folder, created (mode 0700) when missing. Throws base::Error
  // "unknown path" when the home folder can't be determined.
  virtual std::filesystem::path downloads() = 0;

  // Writes the download mark holding `value` on the file; false when the file system refuses it.
  virtual bool mark(const std::filesystem::path& file, const std::string& value) = 0;
  // Whether the file still carries the download mark.
  virtual bool marked(const std::filesystem::path& file) = 0;

  // Opens the file with its default application. Throws base::Error when none can be started.
  virtual void open(const std::filesystem::path& file) = 0;
  // Shows the file selected in a file manager (or, failing that, its folder). Throws base::Error.
  virtual void reveal(const std::filesystem::path& file) = 0;
};

// Files for tests: a given folder, marks kept in memory, and a log of what was opened and
// revealed.
class RecordingFiles : public Files {
 public:
  explicit RecordingFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path downloads() override;
  bool mark(const std::filesystem::path& file, const std::string& value) override;
  bool marked(const std::filesystem::path& file) override;
  void open(const std::filesystem::path& file) override;
  void reveal(const std::filesystem::path& file) override;

  // Acts as a file system without extended attributes: every mark fails.
  void refuse_marks(bool refuse);
  // Takes the mark off a file, as a user's tool would.
  void unmark(const std::filesystem::path& file);
  // The value last written on the file ("" when none).
  std::string mark_of(const std::filesystem::path& file) const;

  struct Shown {
    std::string how;  // "open" or "reveal"
    std::filesystem::path file;
  };
  std::vector<Shown> shown() const;

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  bool refuse_ = false;
  std::vector<std::pair<std::filesystem::path, std::string>> marks_;
  std::vector<Shown> shown_;
};

}  // namespace platform
