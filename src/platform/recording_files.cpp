/*
 * Records file operations in place of carrying them out: marks go into a list of file and value
 * pairs, open and reveal into a list of what was asked for. The mutex guards both lists and the
 * refusal switch, while downloads works on the folder without it.
 */
#include <algorithm>

#include "base/file.h"
#include "platform/files.h"

namespace platform {

std::filesystem::path RecordingFiles::downloads() {
  base::make_private_dir(folder_);
  return folder_;
}

bool RecordingFiles::mark(const std::filesystem::path& file, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (refuse_) return false;
  marks_.emplace_back(file, value);
  return true;
}

// mark_of does the locking. A file marked with an empty value counts as unmarked.
bool RecordingFiles::marked(const std::filesystem::path& file) { return !mark_of(file).empty(); }

void RecordingFiles::open(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  shown_.push_back({"open", file});
}

void RecordingFiles::reveal(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  shown_.push_back({"reveal", file});
}

void RecordingFiles::refuse_marks(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

void RecordingFiles::unmark(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  std::erase_if(marks_, [&](const auto& m) { return m.first == file; });
}

std::string RecordingFiles::mark_of(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  std::string value;
  // Marking a file twice leaves two entries, so the scan runs to the end and the latest value
  // wins.
  for (const auto& m : marks_) {
    if (m.first == file) value = m.second;
  }
  return value;
}

std::vector<RecordingFiles::Shown> RecordingFiles::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace platform
