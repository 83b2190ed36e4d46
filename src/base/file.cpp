/*
 * Replaces files in one step, creates private folders and reads whole files, turning failed system
 * calls into base::Error. A replacement is written, flushed and closed under a temporary name
 * before the rename makes it visible.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/error.h"

namespace base {
namespace {

[[noreturn]] void system_error(int err) { throw Error(std::strerror(err)); }

// Owns a descriptor and closes it when an exception leaves the scope. close() reports a failure,
// which the destructor cannot, and clears fd_ first so that the descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) system_error(errno);
  }

 private:
  int fd_;
};

}  // namespace

// Both paths must be on the same file system, or the rename fails. A failure can leave the
// temporary file behind; the next call with that name truncates it.
void replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                  std::string_view bytes) {
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) system_error(errno);
    // An existing temporary file keeps its old mode through O_CREAT; make it private.
    if (::fchmod(fd.get(), 0600) != 0) system_error(errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      // write may take fewer bytes than offered, so the loop goes on with the rest, and a call
      // interrupted by a signal is repeated.
      ssize_t n = ::write(fd.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        system_error(errno);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd.get()) != 0) system_error(errno);
    fd.close();
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) system_error(errno);
  auto dir = target.parent_path();
  Fd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has happened; a folder that cannot be flushed only weakens durability.
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error(ec.message());
  // Set explicitly because creation is subject to the umask and an existing folder keeps its old
  // mode. Parents created on the way are not changed.
  if (::chmod(dir.c_str(), 0700) != 0) system_error(errno);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw Error("read failed: " + path.string());
  return out.str();
}

}  // namespace base
