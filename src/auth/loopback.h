// The sign-in's own small HTTP listener on 127.0.0.1: plain sockets, one connection at a time,
// and only as much of each request as its request line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

using SteadyTime = std::chrono::steady_clock::time_point;

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) : fd_(fd) {}
  ~LoopbackConnection();
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LoopbackConnection& operator=(LoopbackConnection&&) = delete;

  // Reads in pieces of at most 2,048 bytes until CR LF has arrived, 16,384 bytes or more are held,
  // or the peer closes or fails; answers what was read. Nothing when `until` comes first.
  std::optional<std::string> read_head(SteadyTime until);

  // Writes the reply (failures ignored) and ends the connection, letting the peer read it first.
  void reply(std::string_view bytes);

 private:
  int fd_;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1:0 and listens; throws base::Error with the system's error.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }

  // The next connection, or nothing once `deadline` has passed. Throws when accepting fails.
  std::optional<LoopbackConnection> accept(SteadyTime deadline);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace auth
