// A fake Gmail on 127.0.0.1: in-memory mailboxes answering the REST paths our client uses, and
// Google's OAuth token endpoint answering refresh grants.
//
//   fakes::FakeGmail gmail;
//   auto box = gmail.mailbox("me@example.com");
//   box.add_thread(fakes::one_message_thread("t1", {"INBOX", "UNREAD"}, 1'700'000'000'000));
//   ... client code with gmail.endpoints() and a token from the token endpoint, whose refresh
//       token is gmail.refresh_token("me@example.com") ...
//   gmail.fail("POST", "/threads/t1/modify", fakes::FakeGmail::error(503, "Backend Error"),
//              fakes::FakeGmail::kEvery);
//   EXPECT_EQ(gmail.count("POST", "/threads/*"), 1u);
//
// Mailboxes. Each address has a mailbox of its own, created on first use with the system labels
// INBOX, SENT, DRAFT, SPAM, TRASH, UNREAD, STARRED and IMPORTANT. A Gmail request is answered
// from the mailbox its bearer token was issued for; an unknown or expired token gets 401. Every
// change, by a test helper or by a request, bumps the mailbox's history id once per changed
// message and records one history record (messagesAdded, messagesDeleted, labelsAdded,
// labelsRemoved) with that id. History ids start at 1000.
//
// Routes, below "/gmail/v1/users/me":
//   GET  /profile                     emailAddress, messagesTotal, threadsTotal, historyId
//   GET  /labels                      {"labels": [...]}; GET /labels/{id} with the counts
//   GET  /threads/{id}                format "full" (bodies) or "metadata" (metadataHeaders only)
//   GET  /threads                     q, labelIds (each), includeSpamTrash, maxResults, pageToken
//   GET  /messages                    the same filters over single messages
//   GET  /messages/{id}/attachments/{attachment id}
//                                     {"size", "data"} (base64url); 404 unless the attachment
//                                     belongs to that message
//   GET  /history                     startHistoryId, maxResults, pageToken; 404 for an id that
//                                     expire_history made too old
//   POST /threads/{id}/modify|trash|untrash, POST /messages/batchModify (unknown ids ignored)
//   POST /messages/batchDelete        deletes for good (unknown ids ignored)
//   POST /labels                      a user label with the id "Label_{n}"; 409 for a name in use
//   POST /drafts, PUT|GET|DELETE /drafts/{id}, GET /drafts (paged)
//                                     drafts "r{n}" with message "rm{n}"; a new draft without a
//                                     thread gets thread "rt{n}"; GET /drafts/{id} with format
//                                     metadata answers the metadataHeaders (any case) of its raw
//                                     message; 404 for an unknown id
//   POST /messages/send, POST /drafts/send
//                                     records the message as sent (a draft is consumed; 404 for an
//                                     unknown one) and adds it to its thread with SENT, headers
//                                     read from the raw message
//   The raw message is read from the JSON's message.raw or from an upload to
//   "/upload/gmail/v1/users/me/..." with uploadType multipart; scripts and request filters name
//   an upload by the same path as the JSON request.
//   PATCH|DELETE /labels/{id}         name and color; delete also takes it off every message;
//                                     400 for a system label, 404 for an unknown id
// Lists are newest first (a thread by its newest message) and paged by offset: the page size is
// maxResults (default 100), capped at page_limit (default 500). Spam and Trash are left out of
// the lists unless includeSpamTrash is "true" or labelIds names them. q is a blank-separated
// list of terms that must all hold: "in:NAME" or "label:NAME" (a label id or name, any case),
// "is:unread", "is:starred", or a word found (any case) in the subject, sender or snippet; a
// term after "-" must not hold.
// Trash adds TRASH and removes INBOX from every message; untrash only removes TRASH.
// Format "full" gives a text/plain payload, or multipart/alternative (text/plain, text/html)
// when the message has HTML, with the text bodies inline. Inline attachments (those with a
// content id) put that in a multipart/related with them, other attachments put the result in a
// multipart/mixed with them; each attachment part names its bytes by an attachment id.
//
// The token endpoint, POST /token: grant_type "refresh_token" with a refresh token of
// refresh_token(address) answers {"access_token", "expires_in", "token_type"}; any other refresh
// token gets 400 invalid_grant. Grant_type "authorization_code" with the code
// sign_in_code(address) also answers that address's refresh token, as a sign-in's exchange gets
// it. POST /revoke answers 200 to anything. GET /o/oauth2/v2/auth, the consent page, answers as
// if the user picked the account of its login_hint and agreed: 302 to its redirect_uri with
// state and that account's sign-in code (400 without redirect_uri or login_hint, or when a value
// holds a "+", a form-encoded space sent re-encoded as "%2B").
//
// Scripting. Paths of fail() and hold() and the request filters name Gmail routes relative to
// "/gmail/v1/users/me" as the client sends them (percent-encoding kept, no query), the token
// endpoint as "/token"; a path ending in "*" matches as a prefix, method "*" every method. A
// failure replaces the mailbox's answer and leaves the mailbox unchanged; a hold lets the
// mailbox answer (and change) at once but keeps the answer at a FakeServer gate until the test
// releases it (server().release). The earliest scripted entry that matches is used. Routes a
// test adds to server() itself, for any path or non-empty prefix, take precedence over the fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_server.h"
#include "gmail/endpoints.h"

namespace fakes {

// An attached file of a message. Full fetches name it by attachment id; its bytes come from
// GET /messages/{message id}/attachments/{attachment id}.
struct FakeAttachment {
  std::string filename;
  std::string mime;
  std::string bytes;
  std::optional<std::string> content_id;  // without angle brackets: an inline part of the HTML
};

struct FakeMessage {
  std::string id;
  std::vector<std::string> labels;
  int64_t date = 0;                 // internalDate, milliseconds since the epoch
  Pairs headers;                    // in order, e.g. From, To, Subject, Message-ID
  std::string text;                 // the text/plain body
  std::optional<std::string> html;  // with it the payload is multipart/alternative
  std::string snippet;
  std::vector<FakeAttachment> attachments;  // in order
};

// A draft on the server and a message sent, as the fake keeps them.
struct FakeDraft {
  std::string id;
  std::string message_id;
  std::string thread_id;
  std::string raw;  // the message bytes
};

struct FakeSent {
  std::string raw;
  std::optional<std::string> thread_id;  // as the request gave it
  std::optional<std::string> draft_id;   // set for drafts.send
  bool upload = false;                   // came as a multipart upload
};

struct FakeThread {
  std::string id;
  std::vector<FakeMessage> messages;  // oldest first
};

struct FakeLabel {
  std::string id;
  std::string name;
  std::string type = "user";  // "system" or "user"
  std::optional<std::string> background;
  std::optional<std::string> text_color;
};

// A message with the headers From, To and Subject, the body "text of {id}" and the snippet
// "snippet of {id}".
FakeMessage message(std::string id, std::vector<std::string> labels, int64_t date,
                    std::string from = "Ann <ann@example.com>", std::string subject = "Hello");
// A thread of one message whose id is the thread id followed by "-m1".
FakeThread one_message_thread(std::string id, std::vector<std::string> labels, int64_t date);

class FakeGmail {
  struct Impl;

 public:
  // For fail() and hold(): every matching call from now on.
  static constexpr size_t kEvery = std::numeric_limits<size_t>::max();

  FakeGmail();
  ~FakeGmail();
  FakeGmail(const FakeGmail&) = delete;
  FakeGmail& operator=(const FakeGmail&) = delete;

  FakeServer& server();
  // Gmail and the OAuth endpoints (authorization, token, revocation) on this server.
  gmail::Endpoints endpoints() const;

  // A handle on one address's mailbox; valid while the FakeGmail lives. Thread-safe.
  class Mailbox {
   public:
    const std::string& email() const { return email_; }

    // Adds the label or replaces the one with the same id.
    void add_label(const FakeLabel& label);
    // Adds the thread's messages (to the stored thread of that id, if any), one messagesAdded
    // record each.
    void add_thread(const FakeThread& thread);
    void add_message(const std::string& thread_id, const FakeMessage& message);
    // Adds and removes labels on every message of the thread (threads.modify).
    void change_labels(const std::string& thread_id, const std::vector<std::string>& add,
                       const std::vector<std::string>& remove);
    void change_message_labels(const std::string& message_id, const std::vector<std::string>& add,
                               const std::vector<std::string>& remove);
    // Deletes for good (messagesDeleted); a thread goes with its last message.
    void delete_thread(const std::string& thread_id);
    void delete_message(const std::string& message_id);
    // Makes every history id before the current one too old: history reads from them answer 404
    // (the current id, which the profile reports, stays valid).
    void expire_history();

    // Drafts in the order the list answers them (the order they were added in) and the messages
    // sent, oldest first.
    void add_draft(const FakeDraft& draft);
    std::vector<FakeDraft> drafts() const;
    std::vector<FakeSent> sent() const;

    std::optional<FakeThread> thread(const std::string& thread_id) const;
    // The labels, system labels first, then in the order they were added.
    std::vector<FakeLabel> labels() const;
    // The union of its messages' labels, sorted; empty when there is no such thread.
    std::vector<std::string> labels_of(const std::string& thread_id) const;
    std::string history_id() const;
    // What GET /threads/{id} answers (format full or metadata with the client's seven headers);
    // null when there is no such thread.
    base::Json thread_json(const std::string& thread_id, bool full) const;

   private:
    friend class FakeGmail;
    Mailbox(Impl* impl, std::string email) : impl_(impl), email_(std::move(email)) {}
    Impl* impl_;
    std::string email_;
  };

  Mailbox mailbox(const std::string& email);

  // The refresh token the token endpoint accepts for the address.
  std::string refresh_token(const std::string& email) const;
  // The authorisation code the token endpoint exchanges for the address's tokens.
  static std::string sign_in_code(const std::string& email);
  // Issues an access token for the address's mailbox, as the token endpoint does.
  std::string access_token(const std::string& email);
  // Every token issued so far stops working (Gmail answers 401 to it).
  void expire_access_tokens();
  // The expires_in of later token answers (seconds; 3599 by default).
  void set_expires_in(int64_t seconds);
  // The most items a list page holds, whatever maxResults asks (500 by default).
  void set_page_limit(size_t items);

  // Gmail's JSON error body for the status, e.g. error(404, "Requested entity was not found.").
  static Answer error(int status, const std::string& message, const std::string& reason = "");

  // The next `times` matching calls get `answer` instead of the mailbox's.
  void fail(std::string method, std::string path, Answer answer, size_t times = 1);
  // The next `times` matching calls are answered by the mailbox but held at `gate`.
  void hold(std::string method, std::string path, std::string gate, size_t times = 1);
  // Drops every scripted failure and hold that has calls left.
  void clear_script();

  // The requests that match, oldest first, and how many.
  std::vector<Request> requests(std::string_view method, std::string_view path) const;
  size_t count(std::string_view method, std::string_view path) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
