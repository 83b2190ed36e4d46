// Small Gmail records and a store in a temporary folder, shared by the store's tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "db/db.h"
#include "gmail/records.h"
#include "support/temp_dir.h"

namespace mail_fixture {

// A store file of its own, removed with its folder.
struct Store {
  testing_support::TempDir dir;
  std::unique_ptr<db::Connection> conn = db::open((dir / "mail.db").string());
  db::Connection& operator*() { return *conn; }
};

inline gmail::Body body(std::string_view bytes) {
  return gmail::Body{std::nullopt, base::base64url_encode(bytes),
                     static_cast<int64_t>(bytes.size())};
}

// A message whose payload holds the given headers and a plain-text body.
inline gmail::Message message(std::string id, std::vector<std::string> labels, int64_t date,
                              std::vector<gmail::Header> headers) {
  gmail::Message m;
  m.id = std::move(id);
  m.labelIds = std::move(labels);
  m.snippet = "snippet of " + m.id;
  m.internalDate = std::to_string(date);
  m.payload = gmail::Part{"text/plain", "", std::move(headers), body("text of " + m.id), {}};
  return m;
}

// A message from `from` with the subject `subject`.
inline gmail::Message from(std::string id, std::string sender, std::vector<std::string> labels,
                           int64_t date, std::string subject = "a subject") {
  return message(std::move(id), std::move(labels), date,
                 {{"From", std::move(sender)}, {"To", "me@example.com"}, {"Subject", subject}});
}

inline gmail::Thread thread(std::string id, std::vector<gmail::Message> messages) {
  return gmail::Thread{std::move(id), std::move(messages)};
}

inline int64_t count(db::Connection& conn, const std::string& sql) {
  auto s = conn.prepare(sql);
  return s.step() ? s.int64(0) : -1;
}

// The rows of a one-column query joined by single spaces.
inline std::string column(db::Connection& conn, const std::string& sql) {
  std::string out;
  for (auto s = conn.prepare(sql); s.step();) {
    if (!out.empty()) out += ' ';
    out += s.is_null(0) ? "NULL" : s.text(0);
  }
  return out;
}

}  // namespace mail_fixture
