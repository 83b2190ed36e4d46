// The one error type of the core.
//
// An Error is a chain of links, outermost first. Each link has a message and may carry a typed
// detail (an SQLite result code, a Gmail API answer, ...) that callers look for with find<D>().
// The text shown to a user is every message of the chain joined by ": ".
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace base {

// A typed detail attached to one link of an error chain. Modules derive their own.
struct Detail {
  virtual ~Detail() = default;
};

// An SQLite failure: the extended result code of the failing call.
struct SqliteFailure : Detail {
  explicit SqliteFailure(int extended_code) : extended_code(extended_code) {}
  int extended_code;
  int primary_code() const { return extended_code & 0xff; }
};

class Error : public std::exception {
 public:
  struct Link {
    std::string message;
    std::shared_ptr<const Detail> detail;
  };

  explicit Error(std::string message, std::shared_ptr<const Detail> detail = nullptr);

  // Builds an error whose first link is `message` and whose causes are `cause`'s chain.
  Error(std::string message, const Error& cause);

  // An error for an SQLite failure with its extended result code.
  static Error sqlite(int extended_code, std::string message);

  const std::vector<Link>& chain() const { return chain_; }
  const std::string& message() const { return chain_.front().message; }

  // The message and its causes joined by ": ".
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // The first detail of type D in the chain, outermost first, or nullptr.
  template <class D>
  const D* find() const {
    for (const auto& link : chain_) {
      if (auto* d = dynamic_cast<const D*>(link.detail.get())) return d;
    }
    return nullptr;
  }

 private:
  void render();
  std::vector<Link> chain_;
  std::string text_;
};

}  // namespace base
