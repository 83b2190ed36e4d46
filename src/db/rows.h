// Helpers shared by the store's row readers and writers (not part of the store's contract).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "db/sqlite.h"

namespace db {

// A JSON string, or null when absent.
inline base::Json optional_json(const std::optional<std::string>& text) {
  return text ? base::Json(*text) : base::Json(nullptr);
}

// Applies the thread's queued label changes, oldest first, over what is stored of it: the server's
// copy of a thread must not hide a change Gmail has not yet confirmed.
void apply_queued_changes(Connection& conn, const std::string& thread_id);

// A word must be this many characters long to narrow a search through a trigram index.
inline constexpr size_t kTrigram = 3;

// The number of UTF-8 characters of the text.
size_t characters(std::string_view text);

// A trigram index's query for a word: every three-character piece of it, each quoted, joined by
// AND. Trigram documents without positions give no phrase search, so this finds every document
// holding the word and some that only hold its pieces; LIKE decides.
std::string trigrams(std::string_view word);

// The From text and date of each of some messages.
using SenderDates = std::vector<std::pair<std::string, int64_t>>;

// Deletes the thread and everything of it, keeping the senders table right.
void remove_thread(Connection& conn, const std::string& thread_id);

}  // namespace db
