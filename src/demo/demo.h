// Sample mail for demo mode: two in-memory accounts filled with fixed threads. The threads are
// built as Gmail thread documents, read through the same readers as a server answer and stored
// like fetched mail, so the store's rules apply to them unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "gmail/records.h"

namespace demo {

// The two sample accounts and the sample user's display name, used in both.
inline constexpr std::string_view kPersonalAddress = "sam@example.com";
inline constexpr std::string_view kWorkAddress = "sam@lumina.example.com";
inline constexpr std::string_view kUserName = "Sam Rivera";

// One sample message. `from` and `to` are header values ("Name <address>"); a body whose first
// character is "<" is HTML, any other body plain text.
struct SampleMessage {
  std::string from;
  std::string to;
  double age_hours = 0;  // before the moment the thread is built
  std::string body;
};

// Empty the store (scheduled mail and queued changes stay) and fill it with the personal or the
// work account's sample mail. Throw the first store error.
void seed(db::Connection& conn);
void seed_work(db::Connection& conn);

// The twelve system labels, id and name equal, type "system".
std::vector<gmail::Label> system_labels();

// One Gmail thread of the given messages (oldest first), dated relative to now. Message i gets
// the id "{id}-{i}"; only the last message keeps UNREAD.
gmail::Thread thread(std::string_view id, std::string_view subject,
                     const std::vector<std::string>& labels,
                     const std::vector<SampleMessage>& messages);

}  // namespace demo
