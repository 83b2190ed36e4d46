// The HTTP client over libcurl.
#pragma once

#include <chrono>

namespace base {

class HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
  };

  explicit HttpClient(Options options) : options_(options) {}
  const Options& options() const { return options_; }

 private:
  Options options_;
};

}  // namespace base
