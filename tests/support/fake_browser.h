// Stands in for the user's browser at sign-in: takes the consent page's address and, on a thread
// of its own, follows the redirect back to the loopback listener with the answer the test chose.
//
//   browser.answer_with("code=" + fakes::FakeGmail::sign_in_code("new@example.com"));
//   ... add_account ...
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "platform/url_opener.h"

namespace testing_support {

class FakeBrowser final : public platform::UrlOpener {
 public:
  ~FakeBrowser() override {
    for (auto& t : threads_) t.join();
  }

  // The query the redirect carries besides the sign-in's state, e.g. "code=..." or
  // "error=access_denied".
  void answer_with(std::string query) {
    std::lock_guard lock(mutex_);
    query_ = std::move(query);
  }

  size_t opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  void open(const std::string& url) override {
    std::string redirect, state;
    for (const auto& [k, v] : base::form_decode(url.substr(url.find('?') + 1))) {
      if (k == "redirect_uri") redirect = v;
      if (k == "state") state = v;
    }
    std::lock_guard lock(mutex_);
    ++opened_;
    std::string target = redirect + "/?state=" + state + "&" + query_;
    threads_.emplace_back([target] {
      base::HttpClient http(base::HttpClient::Options{});
      base::HttpRequest request;
      request.url = target;
      try {
        http.send(request);
      } catch (const base::Error&) {
        // The sign-in gave up first; the test sees its error.
      }
    });
  }

 private:
  mutable std::mutex mutex_;
  std::string query_;
  size_t opened_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace testing_support
