#include "auth/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"

namespace auth {

namespace {

constexpr size_t kHeadLimit = 16'384;
constexpr size_t kReadSize = 2'048;
// After replying, how long the peer gets to finish sending before the socket is closed: closing
// with unread bytes would reset the connection and could cost the browser the page.
constexpr std::chrono::milliseconds kLinger{1'000};

base::Error system_error(const std::string& what, int code) {
  return base::Error(what, base::Error(std::system_category().message(code)));
}

// Milliseconds left until `until` for poll(), rounded up; 0 once it has passed.
int poll_ms(SteadyTime until) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

enum class Wait { ready, timed_out, failed };

// Waits until the socket is readable or `until` has come; on failure errno tells why.
Wait wait_readable(int fd, SteadyTime until) {
  for (;;) {
    int ms = poll_ms(until);
    if (ms == 0) return Wait::timed_out;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return Wait::ready;
    if (r < 0 && errno != EINTR) return Wait::failed;
  }
}

}  // namespace

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> LoopbackConnection::read_head(SteadyTime until) {
  std::string buffer;
  for (;;) {
    if (buffer.find("\r\n") != std::string::npos || buffer.size() >= kHeadLimit) return buffer;
    Wait wait = wait_readable(fd_, until);
    if (wait == Wait::timed_out) return std::nullopt;
    if (wait == Wait::failed) return buffer;
    char chunk[kReadSize];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return buffer;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

void LoopbackConnection::reply(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd_, SHUT_WR);
  auto until = std::chrono::steady_clock::now() + kLinger;
  char sink[kReadSize];
  while (wait_readable(fd_, until) == Wait::ready) {
    ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw system_error("couldn't open the sign-in listener", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, SOMAXCONN) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int code = errno;
    ::close(fd_);
    throw system_error("couldn't listen on 127.0.0.1", code);
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::optional<LoopbackConnection> LoopbackListener::accept(SteadyTime deadline) {
  for (;;) {
    Wait wait = wait_readable(fd_, deadline);
    if (wait == Wait::timed_out) return std::nullopt;
    if (wait == Wait::failed) throw system_error("couldn't wait for the browser", errno);
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LoopbackConnection(fd);
    // The peer may have given up between poll and accept; that is no failure of ours.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)
      continue;
    throw system_error("couldn't accept the browser's connection", errno);
  }
}

}  // namespace auth
