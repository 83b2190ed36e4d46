/*
 * Builds an error's chain of links and the single text joined from it. Each constructor must fill
 * chain_ before it calls render(), since the text is stored and not made on demand.
 */
#include "base/error.h"

namespace base {

Error::Error(std::string message, std::shared_ptr<const Detail> detail) {
  chain_.push_back({std::move(message), std::move(detail)});
  render();
}

Error::Error(std::string message, const Error& cause) {
  chain_.reserve(cause.chain_.size() + 1);
  chain_.push_back({std::move(message), nullptr});
  // The links are copied and share their details, so the new error does not depend on the cause's
  // lifetime.
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  render();
}

Error Error::sqlite(int extended_code, std::string message) {
  return Error(std::move(message), std::make_shared<SqliteFailure>(extended_code));
}

void Error::render() {
  text_.clear();
  for (const auto& link : chain_) {
    // An empty message adds no stray ": ", though its link and detail stay in the chain.
    if (link.message.empty()) continue;
    if (!text_.empty()) text_ += ": ";
    text_ += link.message;
  }
}

}  // namespace base
