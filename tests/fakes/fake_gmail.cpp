/*
 * Plays the Gmail API, its token endpoint and its consent page from memory. A request enters
 * serve(), which first tries the scripted failures and holds; otherwise answer_for() picks the
 * endpoint and, for API paths, turns the bearer token into an address and hands its mailbox to
 * gmail(). Message and label changes, whether sent by the client or made through a Mailbox handle,
 * pass through record(), which raises the history counter that list_history() reads back. One
 * mutex in Impl guards all of it: serve() and the public methods take it, and the helpers inside
 * Impl expect it to be held.
 */
#include "fakes/fake_gmail.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "base/base64.h"
#include "base/http.h"

namespace fakes {

namespace {

constexpr std::string_view kApi = "/gmail/v1/users/me";
constexpr std::string_view kUpload = "/upload";
constexpr std::string_view kTokenPath = "/token";
// Refresh tokens and sign-in codes are the prefix plus the address, so token() finds the account
// in the text itself and no table of them is kept.
constexpr std::string_view kRefreshPrefix = "refresh-token-for:";
constexpr std::string_view kCodePrefix = "code-for:";
constexpr std::string_view kRevokePath = "/revoke";
constexpr std::string_view kConsentPath = "/o/oauth2/v2/auth";
// The counter is raised before use, so the first change gets 1001 and a read from 1000 returns
// everything.
constexpr uint64_t kFirstHistoryId = 1000;
constexpr size_t kDefaultPage = 100;

// The headers a metadata fetch of our client asks for.
const char* const kMetadataHeaders[] = {"Subject",  "From",       "To",        "Cc",
                                        "Reply-To", "Message-ID", "References"};

// tolower is undefined for negative values, hence the cast to unsigned char first.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same_text(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Turns "%41" into "A". A "%" without two hex digits after it stays as it is, and so does "+",
// which is no space in a path.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The path as scripts name it: Gmail routes relative to the API base, others as sent.
std::string_view relative(std::string_view path) {
  // "/upload" goes only when the API base follows, so both "/upload/gmail/v1/users/me/drafts" and
  // the plain form become "/drafts", while "/token" stays whole.
  if (path.starts_with(kUpload) && path.substr(kUpload.size()).starts_with(kApi)) {
    path.remove_prefix(kUpload.size());
  }
  if (path.starts_with(kApi)) path.remove_prefix(kApi.size());
  return path;
}

bool matches(std::string_view pattern_method, std::string_view pattern, std::string_view method,
             std::string_view path) {
  if (pattern_method != "*" && pattern_method != method) return false;
  path = relative(path);
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return path == pattern;
}

// Header names ignore case; the first match wins.
std::optional<std::string> header(const FakeMessage& m, std::string_view name) {
  for (const auto& [k, v] : m.headers) {
    if (same_text(k, name)) return v;
  }
  return std::nullopt;
}

base::Json headers_json(const Pairs& headers) {
  base::Json out = base::Json::array();
  for (const auto& [name, value] : headers) out.push_back({{"name", name}, {"value", value}});
  return out;
}

// The size counts the bytes before encoding, not the length of the base64url text.
base::Json text_part(const std::string& mime, const std::string& bytes, const Pairs& headers) {
  return {{"mimeType", mime},
          {"filename", ""},
          {"headers", headers_json(headers)},
          {"body", {{"size", bytes.size()}, {"data", base::base64url_encode(bytes)}}}};
}

// Holds copies instead of pointers, so an entry can still be listed after its message was changed
// again or deleted.
struct HistoryRecord {
  uint64_t id = 0;
  std::string kind;  // messagesAdded, messagesDeleted, labelsAdded, labelsRemoved
  std::string message_id;
  std::string thread_id;
  std::vector<std::string> message_labels;  // after the change
  std::vector<std::string> labels;          // the labels added or removed
};

struct Script {
  std::string method;
  std::string path;
  // Matches left; kEvery is never counted down, and an entry at 0 is passed over.
  size_t remaining = 0;
  std::optional<Answer> answer;  // a failure; else the mailbox answers, held at the gate
  std::string gate;
};

std::string status_name(int status) {
  switch (status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 409:
      return "ABORTED";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 500:
      return "INTERNAL";
    case 503:
      return "UNAVAILABLE";
    default:
      return "UNKNOWN";
  }
}

// Used when error() gets no reason. 409 has no case of its own, so a label name conflict says
// "failedPrecondition", while an unlisted 502 says "backendError".
std::string default_reason(int status) {
  switch (status) {
    case 400:
      return "invalidArgument";
    case 401:
      return "authError";
    case 403:
      return "forbidden";
    case 404:
      return "notFound";
    case 429:
      return "rateLimitExceeded";
    default:
      return status >= 500 ? "backendError" : "failedPrecondition";
  }
}

Answer not_found() { return FakeGmail::error(404, "Requested entity was not found."); }

Answer bad_request(const std::string& message) { return FakeGmail::error(400, message); }

Answer json_answer(const base::Json& value) { return Answer::json(base::dump_json(value)); }

// One page of a list by offset; nullopt with `bad` set when the page token is not an offset.
struct Page {
  // A half-open range: begin is in the page, end is not.
  size_t begin = 0;
  size_t end = 0;
  std::optional<std::string> next;
};

// Page tokens are offsets as text. With 250 items and no parameters the pages are 0 to 100 with
// token "100", 100 to 200 with "200", and 200 to 250 without a token.
std::optional<Page> page_of(const Request& r, size_t total, size_t limit) {
  size_t size = kDefaultPage;
  if (auto max = r.param("maxResults")) {
    try {
      size = std::stoul(*max);
    } catch (const std::exception&) {
      // stoul throws on text that starts with no number and on one too large; callers turn the
      // nullopt into a 400.
      return std::nullopt;
    }
  }
  // The limit caps the request, and at least one item is kept: maxResults=0 would otherwise give a
  // next token equal to the current offset and page forever.
  size = std::max<size_t>(std::min(size, limit), 1);
  size_t begin = 0;
  if (auto token = r.param("pageToken")) {
    try {
      begin = std::stoul(*token);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  Page page;
  // An offset past the end gives an empty page without a next token, not an error.
  page.begin = std::min(begin, total);
  page.end = std::min(page.begin + size, total);
  if (page.end < total) page.next = std::to_string(page.end);
  return page;
}

// The list answer of one page: the items under `key` (left out when there are none) and the next
// page's token; nullopt when the paging parameters do not read.
template <class Item>
std::optional<base::Json> paged(const Request& r, size_t total, size_t limit, const char* key,
                                const Item& item) {
  auto page = page_of(r, total, limit);
  if (!page) return std::nullopt;
  base::Json out = base::Json::object();
  if (page->end > page->begin) {
    base::Json items = base::Json::array();
    // The callback gets the index in the whole list, not in the page.
    for (size_t i = page->begin; i < page->end; ++i) items.push_back(item(i));
    out[key] = std::move(items);
  }
  if (page->next) out["nextPageToken"] = *page->next;
  return out;
}

// Collects a repeated parameter: labelIds=INBOX&labelIds=UNREAD gives both values in order.
std::vector<std::string> params(const Request& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.query) {
    if (k == name) out.push_back(v);
  }
  return out;
}

std::vector<std::string> string_list(const base::Json& body, const char* key) {
  std::vector<std::string> out;
  // A missing key or a wrong type counts as an empty list. The contains() check must come before
  // body[key], since nlohmann's operator[] on a const object needs the key to exist.
  if (!body.is_object() || !body.contains(key) || !body[key].is_array()) return out;
  for (const auto& v : body[key]) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

FakeMessage message(std::string id, std::vector<std::string> labels, int64_t date, std::string from,
                    std::string subject) {
  FakeMessage m;
  m.id = std::move(id);
  m.labels = std::move(labels);
  m.date = date;
  m.headers = {
      {"From", std::move(from)}, {"To", "me@example.com"}, {"Subject", std::move(subject)}};
  // Reads m.id because the parameter was moved from above.
  m.text = "text of " + m.id;
  m.snippet = "snippet of " + m.id;
  return m;
}

FakeThread one_message_thread(std::string id, std::vector<std::string> labels, int64_t date) {
  FakeThread t;
  // The id is used here for "-m1" and moved only on the next line; the other order would build the
  // message id from a moved-from string.
  t.messages.push_back(message(id + "-m1", std::move(labels), date));
  t.id = std::move(id);
  return t;
}

// The whole state of the fake. Apart from serve(), the members here do not lock, and std::mutex is
// not recursive, so public methods lock once and then call in.
struct FakeGmail::Impl {
  struct Box {
    std::string email;
    std::vector<FakeLabel> labels;
    // Ordered by thread id, which settles the order of threads with equal dates in the lists.
    std::map<std::string, FakeThread> threads;
    // The id of the latest change. Records are appended with rising ids and not removed, even when
    // old history expires.
    uint64_t history = kFirstHistoryId;
    uint64_t oldest = kFirstHistoryId;  // a history read from before this id answers 404
    std::vector<HistoryRecord> records;
    std::vector<FakeDraft> drafts;
    std::vector<FakeSent> sent;
    // Counts up and is not lowered when a draft goes, so draft ids are not used twice.
    size_t created_drafts = 0;
  };

  FakeServer server;
  mutable std::mutex mutex;
  // Keyed by the lower-case address.
  std::map<std::string, Box> boxes;
  std::map<std::string, std::string> tokens;  // access token → address
  // Goes on counting after expire_access_tokens(), so an expired token's text is not handed out
  // again.
  size_t issued = 0;
  // Merely reported to the client. No token runs out by time here; expire_access_tokens() is what
  // ends them.
  int64_t expires_in = 3599;
  size_t page_limit = 500;
  size_t created_labels = 0;
  std::vector<Script> script;

  // Gmail addresses ignore case: "ME@example.com" signs in to the mailbox of "me@example.com".
  Box& box(const std::string& email) {
    auto it = boxes.find(lower(email));
    if (it != boxes.end()) return it->second;
    // The first use of an address creates its mailbox with the system labels. The email field
    // keeps the spelling of that first use and is what the profile answers.
    Box& b = boxes[lower(email)];
    b.email = email;
    for (const char* id :
         {"INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "UNREAD", "STARRED", "IMPORTANT"}) {
      b.labels.push_back({id, id, "system", std::nullopt, std::nullopt});
    }
    return b;
  }

  // Earlier tokens of the same address stay valid beside the new one. Creating the mailbox here
  // means that any token points to one that exists.
  std::string issue(const std::string& email) {
    box(email);
    std::string token = "access-" + std::to_string(++issued);
    tokens[token] = email;
    return token;
  }

  // ---- The model ----

  static void record(Box& b, std::string kind, const FakeMessage& m, const std::string& thread_id,
                     std::vector<std::string> labels = {}) {
    // Copies the labels as they are now. Callers therefore record after changing labels, so the
    // entry shows the result, and before erasing a message.
    b.records.push_back(
        {++b.history, std::move(kind), m.id, thread_id, m.labels, std::move(labels)});
  }

  static void add_message(Box& b, const std::string& thread_id, const FakeMessage& m) {
    // operator[] makes the thread when it is new, so a message can be added to an id not seen
    // before.
    FakeThread& t = b.threads[thread_id];
    t.id = thread_id;
    t.messages.push_back(m);
    record(b, "messagesAdded", m, thread_id);
  }

  static void change(Box& b, FakeMessage& m, const std::string& thread_id,
                     const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    // Collects the labels that really changed, so a no-op leaves no history. Labels INBOX and
    // UNREAD with add STARRED, INBOX and remove UNREAD end as INBOX and STARRED, with one
    // labelsAdded record for STARRED and one labelsRemoved record for UNREAD.
    std::vector<std::string> added, removed;
    for (const auto& id : add) {
      if (contains(m.labels, id) || contains(added, id)) continue;
      m.labels.push_back(id);
      added.push_back(id);
    }
    for (const auto& id : remove) {
      auto it = std::find(m.labels.begin(), m.labels.end(), id);
      if (it == m.labels.end()) continue;
      m.labels.erase(it);
      removed.push_back(id);
    }
    // Written after both loops, so each of the two records carries the final label set.
    if (!added.empty()) record(b, "labelsAdded", m, thread_id, added);
    if (!removed.empty()) record(b, "labelsRemoved", m, thread_id, removed);
  }

  static void change_thread(Box& b, FakeThread& t, const std::vector<std::string>& add,
                            const std::vector<std::string>& remove) {
    // Each message that changes writes its own records; a thread of three can add three entries
    // per direction.
    for (auto& m : t.messages) change(b, m, t.id, add, remove);
  }

  // The message and its thread, or nulls.
  static std::pair<FakeThread*, FakeMessage*> find_message(Box& b, const std::string& id) {
    // The pointers go straight into the map and the vector, so they hold only until messages are
    // added to or erased from that thread.
    for (auto& [tid, t] : b.threads) {
      for (auto& m : t.messages) {
        if (m.id == id) return {&t, &m};
      }
    }
    return {nullptr, nullptr};
  }

  static void delete_message(Box& b, const std::string& id) {
    auto [t, m] = find_message(b, id);
    if (!t) return;
    // Must precede the erase, which destroys the message the record copies from.
    record(b, "messagesDeleted", *m, t->id);
    // The pointer difference is the message's index in the vector.
    t->messages.erase(t->messages.begin() + (m - t->messages.data()));
    // Threads come into being with a message and go with their last one, so a stored thread is not
    // empty. list_threads() relies on this when it calls back().
    if (t->messages.empty()) b.threads.erase(t->id);
  }

  // ---- Rendering ----

  // The attachment id of a message's attachment: unique across the mailbox, so that a fetch
  // naming another message's attachment finds nothing.
  static std::string attachment_id(const FakeMessage& m, size_t index) {
    return "att-" + m.id + "-" + std::to_string(index);
  }

  static base::Json attachment_part(const FakeMessage& m, size_t index) {
    const FakeAttachment& a = m.attachments[index];
    // The part names the attachment and its size without the bytes; the client fetches those
    // through attachment(). A content id makes it inline and adds the Content-ID header in angle
    // brackets.
    Pairs headers = {{"Content-Type", a.mime + "; name=\"" + a.filename + "\""},
                     {"Content-Disposition", std::string(a.content_id ? "inline" : "attachment") +
                                                 "; filename=\"" + a.filename + "\""},
                     {"Content-Transfer-Encoding", "base64"}};
    if (a.content_id) headers.emplace_back("Content-ID", "<" + *a.content_id + ">");
    return {{"mimeType", a.mime},
            {"filename", a.filename},
            {"headers", headers_json(headers)},
            {"body", {{"attachmentId", attachment_id(m, index)}, {"size", a.bytes.size()}}}};
  }

  static base::Json multipart(const std::string& mime, base::Json parts) {
    // The 10 is the length of "multipart/", so "multipart/mixed" gets the boundary "b-mixed".
    // Other types must not be passed in.
    return {{"mimeType", mime},
            {"filename", ""},
            {"headers",
             headers_json({{"Content-Type", mime + "; boundary=\"b-" + mime.substr(10) + "\""}})},
            {"body", {{"size", 0}}},
            {"parts", std::move(parts)}};
  }

  // Numbers the parts as Gmail does: the top part "", its children "0", "1", theirs "0.0", ...
  static void number_parts(base::Json& part, const std::string& id) {
    part["partId"] = id;
    if (!part.contains("parts")) return;
    for (size_t i = 0; i < part["parts"].size(); ++i) {
      // The empty id of the top part adds no dot, so its children are "0" and "1" and not ".0" and
      // ".1".
      number_parts(part["parts"][i], id.empty() ? std::to_string(i) : id + "." + std::to_string(i));
    }
  }

  // The full payload: the body, wrapped with the inline attachments and then with the others.
  static base::Json full_payload(const FakeMessage& m) {
    auto text = [](const std::string& mime, const std::string& bytes) {
      return text_part(mime, bytes, {{"Content-Type", mime + "; charset=\"UTF-8\""}});
    };
    // Wraps from the inside out. HTML with a logo and a PDF becomes
    // mixed(related(alternative(plain, html), logo), PDF), and the ids are "0.0.0" for plain,
    // "0.0.1" for html, "0.1" for the logo and "1" for the PDF. Without attachments or HTML the
    // single text part is the top.
    base::Json payload = m.html ? multipart("multipart/alternative", {text("text/plain", m.text),
                                                                      text("text/html", *m.html)})
                                : text("text/plain", m.text);
    base::Json inline_parts = base::Json::array(), other_parts = base::Json::array();
    // Passes on the index in m.attachments, not in the split lists, because attachment() builds
    // the same id from that index.
    for (size_t i = 0; i < m.attachments.size(); ++i) {
      (m.attachments[i].content_id ? inline_parts : other_parts).push_back(attachment_part(m, i));
    }
    if (!inline_parts.empty()) {
      // The body built so far goes first, ahead of the files.
      inline_parts.insert(inline_parts.begin(), std::move(payload));
      payload = multipart("multipart/related", std::move(inline_parts));
    }
    if (!other_parts.empty()) {
      other_parts.insert(other_parts.begin(), std::move(payload));
      payload = multipart("multipart/mixed", std::move(other_parts));
    }
    // The top part carries the message's own headers followed by its own Content-Type, so they are
    // merged once the outermost wrapper is known.
    Pairs headers = m.headers;
    for (const auto& h : payload["headers"]) {
      headers.emplace_back(h["name"].get<std::string>(), h["value"].get<std::string>());
    }
    payload["headers"] = headers_json(headers);
    // Last, since an id depends on where the part ended up in the finished tree.
    number_parts(payload, "");
    return payload;
  }

  static base::Json message_json(const Box& b, const FakeMessage& m, const std::string& thread_id,
                                 std::optional<std::vector<std::string>> metadata) {
    base::Json payload;
    // A sum of unencoded body and attachment bytes; headers are not counted.
    size_t size = m.text.size() + (m.html ? m.html->size() : 0);
    for (const auto& a : m.attachments) size += a.bytes.size();
    // No list means the full format; a list means metadata with just those headers, and an empty
    // one keeps none.
    if (metadata) {
      Pairs kept;
      // Kept headers stay in the message's order, not the order asked for.
      for (const auto& [name, value] : m.headers) {
        bool wanted = std::any_of(metadata->begin(), metadata->end(),
                                  [&](const std::string& w) { return same_text(w, name); });
        if (wanted) kept.emplace_back(name, value);
      }
      // The type is that of the full structure, so the client can tell a multipart message
      // although no body or parts are sent.
      payload = {{"mimeType", full_payload(m)["mimeType"]}, {"headers", headers_json(kept)}};
    } else {
      payload = full_payload(m);
    }
    return {{"id", m.id},
            {"threadId", thread_id},
            {"labelIds", m.labels},
            {"snippet", m.snippet},
            {"historyId", std::to_string(b.history)},
            {"internalDate", std::to_string(m.date)},
            {"sizeEstimate", size},
            {"payload", std::move(payload)}};
  }

  static base::Json thread_json(const Box& b, const FakeThread& t,
                                const std::optional<std::vector<std::string>>& metadata) {
    base::Json messages = base::Json::array();
    for (const auto& m : t.messages) messages.push_back(message_json(b, m, t.id, metadata));
    return {{"id", t.id}, {"historyId", std::to_string(b.history)}, {"messages", messages}};
  }

  // What modify, trash and untrash answer: the thread with each message's labels.
  static base::Json minimal_thread(const Box& b, const FakeThread& t) {
    base::Json messages = base::Json::array();
    for (const auto& m : t.messages) {
      messages.push_back({{"id", m.id}, {"threadId", t.id}, {"labelIds", m.labels}});
    }
    return {{"id", t.id}, {"historyId", std::to_string(b.history)}, {"messages", messages}};
  }

  static base::Json label_json(const FakeLabel& l) {
    base::Json out = {{"id", l.id}, {"name", l.name}, {"type", l.type}};
    // A colour is sent only when a background is set; a missing text colour becomes black.
    if (l.background) {
      out["color"] = {{"backgroundColor", *l.background},
                      {"textColor", l.text_color.value_or("#000000")}};
    }
    return out;
  }

  // ---- Lists ----

  // A message passes when it carries every label id, every q term holds, and it is outside
  // Spam and Trash unless those were asked for.
  static bool passes(const Box& b, const FakeMessage& m, const std::vector<std::string>& label_ids,
                     const std::string& q, bool spam_trash) {
    // Sorts the query's terms into four lists. For "in:inbox -is:unread Plan" wanted gets INBOX,
    // unwanted gets UNREAD and words gets "plan". The labelIds parameters start out in wanted, so
    // both ways of asking are checked alike.
    std::vector<std::string> wanted = label_ids;
    std::vector<std::string> words;
    std::vector<std::string> unwanted, unwanted_words;
    size_t start = 0;
    while (start < q.size()) {
      size_t end = q.find(' ', start);
      if (end == std::string::npos) end = q.size();
      std::string term = q.substr(start, end - start);
      start = end + 1;
      // A lone "-" is too short to negate and is searched for as a word.
      const bool negated = term.size() > 1 && term[0] == '-';
      if (negated) term.erase(0, 1);
      // Two spaces in a row leave an empty term, which must not be taken for a word.
      if (term.empty()) continue;
      auto& labels_out = negated ? unwanted : wanted;
      auto& words_out = negated ? unwanted_words : words;
      // Points into term, so it is copied into a string before the loop moves on.
      std::string_view name;
      if (term.starts_with("in:")) name = std::string_view(term).substr(3);
      if (term.starts_with("label:")) name = std::string_view(term).substr(6);
      if (term == "is:unread") name = "UNREAD";
      if (term == "is:starred") name = "STARRED";
      // Neither a label nor a known "is:" term, so it is text to search for. A bare "in:" lands
      // here too, as its name is empty.
      if (name.empty()) {
        words_out.push_back(lower(term));
        continue;
      }
      // Ids and names both match, ignoring case, and give the label's id. An unknown name stays as
      // typed: wanted, it matches messages carrying exactly that id; negated, it excludes the same
      // ones.
      std::string id(name);
      for (const auto& l : b.labels) {
        if (same_text(l.id, name) || same_text(l.name, name)) id = l.id;
      }
      labels_out.push_back(id);
    }
    for (const auto& id : wanted) {
      if (!contains(m.labels, id)) return false;
    }
    for (const auto& id : unwanted) {
      if (contains(m.labels, id)) return false;
    }
    // Asking for either one, by labelIds or by "in:", lifts the rule for both. A negated
    // "-in:spam" goes to unwanted and lifts nothing.
    if (!spam_trash && !contains(wanted, "SPAM") && !contains(wanted, "TRASH") &&
        (contains(m.labels, "SPAM") || contains(m.labels, "TRASH"))) {
      return false;
    }
    // Words are sought in the subject, the sender and the snippet, not in the body. The line
    // breaks keep a word from matching across two fields.
    std::string haystack = lower(header(m, "Subject").value_or("") + "\n" +
                                 header(m, "From").value_or("") + "\n" + m.snippet);
    auto found = [&](const std::string& w) { return haystack.find(w) != std::string::npos; };
    // Plain substring search, so "plan" also finds "planning".
    return std::all_of(words.begin(), words.end(), found) &&
           std::none_of(unwanted_words.begin(), unwanted_words.end(), found);
  }

  static int64_t newest(const FakeThread& t) {
    // Starts at 0, so dates before 1970 count as 0 when sorting.
    int64_t out = 0;
    for (const auto& m : t.messages) out = std::max(out, m.date);
    return out;
  }

  Answer list_threads(const Box& b, const Request& r) const {
    const auto label_ids = params(r, "labelIds");
    const std::string q = r.param("q").value_or("");
    const bool spam_trash = r.param("includeSpamTrash") == "true";
    std::vector<const FakeThread*> found;
    for (const auto& [id, t] : b.threads) {
      // One message has to meet all conditions by itself. A thread with INBOX on one message and
      // UNREAD on another does not answer a request for both.
      if (std::any_of(t.messages.begin(), t.messages.end(), [&](const FakeMessage& m) {
            return passes(b, m, label_ids, q, spam_trash);
          })) {
        found.push_back(&t);
      }
    }
    // Newest first. The stable sort keeps threads of equal date in id order, so pages do not shift
    // between requests.
    std::stable_sort(found.begin(), found.end(), [](const FakeThread* x, const FakeThread* y) {
      return newest(*x) > newest(*y);
    });
    auto out = paged(r, found.size(), page_limit, "threads", [&](size_t i) -> base::Json {
      // The snippet is that of the last message in stored order, even if an earlier one has a
      // later date.
      return {{"id", found[i]->id},
              {"snippet", found[i]->messages.back().snippet},
              {"historyId", std::to_string(b.history)}};
    });
    if (!out) return bad_request("Invalid page token or maxResults");
    (*out)["resultSizeEstimate"] = found.size();
    return json_answer(*out);
  }

  Answer list_messages(const Box& b, const Request& r) const {
    const auto label_ids = params(r, "labelIds");
    const std::string q = r.param("q").value_or("");
    const bool spam_trash = r.param("includeSpamTrash") == "true";
    // The pointers are good for the length of this call, as serve() holds the lock and nothing is
    // changed.
    std::vector<std::pair<const FakeMessage*, std::string>> found;
    for (const auto& [id, t] : b.threads) {
      for (const auto& m : t.messages) {
        if (passes(b, m, label_ids, q, spam_trash)) found.emplace_back(&m, id);
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first->date > y.first->date; });
    auto out = paged(r, found.size(), page_limit, "messages", [&](size_t i) -> base::Json {
      return {{"id", found[i].first->id}, {"threadId", found[i].second}};
    });
    if (!out) return bad_request("Invalid page token or maxResults");
    (*out)["resultSizeEstimate"] = found.size();
    return json_answer(*out);
  }

  Answer list_history(const Box& b, const Request& r) const {
    auto start_text = r.param("startHistoryId");
    if (!start_text) return bad_request("Missing startHistoryId");
    uint64_t start = 0;
    try {
      // stoull takes leading digits and throws when there are none or the number is too large.
      start = std::stoull(*start_text);
    } catch (const std::exception&) {
      return bad_request("Invalid startHistoryId");
    }
    // The 404 tells a client that its history id is too old and a full sync is due. A start equal
    // to oldest is still accepted.
    if (start < b.oldest) return not_found();
    std::vector<const HistoryRecord*> found;
    for (const auto& h : b.records) {
      // Strictly greater, as a client sends the last id it has seen: from 1002, records 1003 and
      // up come back.
      if (h.id > start) found.push_back(&h);
    }
    auto out = paged(r, found.size(), page_limit, "history", [&](size_t i) -> base::Json {
      const HistoryRecord& h = *found[i];
      // Each record becomes an entry of its own under its kind. The labels inside message are the
      // set after the change; the outer labelIds, present for label changes, name just what was
      // added or removed.
      base::Json entry = {
          {"message",
           {{"id", h.message_id}, {"threadId", h.thread_id}, {"labelIds", h.message_labels}}}};
      if (!h.labels.empty()) entry["labelIds"] = h.labels;
      return {{"id", std::to_string(h.id)},
              {"messages", {{{"id", h.message_id}, {"threadId", h.thread_id}}}},
              {h.kind, {entry}}};
    });
    if (!out) return bad_request("Invalid page token or maxResults");
    (*out)["historyId"] = std::to_string(b.history);
    // The id sent along is the mailbox's newest, the same on each page, and not that of the page's
    // last record.
    return json_answer(*out);
  }

  Answer label(const Box& b, const std::string& id) const {
    auto l = std::find_if(b.labels.begin(), b.labels.end(),
                          [&](const FakeLabel& x) { return x.id == id; });
    if (l == b.labels.end()) return not_found();
    // Unread counts need the label and UNREAD on the same message. A thread with two INBOX
    // messages, one of them unread, adds 2 and 1 to the message counts and 1 and 1 to the thread
    // counts.
    int64_t messages = 0, messages_unread = 0, threads = 0, threads_unread = 0;
    for (const auto& [tid, t] : b.threads) {
      bool has = false, unread = false;
      for (const auto& m : t.messages) {
        if (!contains(m.labels, id)) continue;
        has = true;
        ++messages;
        if (contains(m.labels, "UNREAD")) {
          ++messages_unread;
          unread = true;
        }
      }
      // A bool adds 0 or 1, so a thread counts once however many of its messages match.
      threads += has;
      threads_unread += unread;
    }
    base::Json out = label_json(*l);
    out["messagesTotal"] = messages;
    out["messagesUnread"] = messages_unread;
    out["threadsTotal"] = threads;
    out["threadsUnread"] = threads_unread;
    return json_answer(out);
  }

  // GET /messages/{id}/attachments/{attachment id}, `rest` being what follows "/messages/".
  static Answer attachment(Box& b, std::string_view rest) {
    constexpr std::string_view kMiddle = "/attachments/";
    // For "m1/attachments/att-m1-0" the split comes before decoding, so an encoded slash inside an
    // id cannot move it. A path without the middle part gets 404, as single messages are not
    // served.
    const size_t at = rest.find(kMiddle);
    if (at == std::string_view::npos) return not_found();
    auto [t, m] = find_message(b, percent_decode(rest.substr(0, at)));
    if (!m) return not_found();
    const std::string id = percent_decode(rest.substr(at + kMiddle.size()));
    for (size_t i = 0; i < m->attachments.size(); ++i) {
      // Ids are built from the message and the index and compared; none are stored.
      if (attachment_id(*m, i) != id) continue;
      const std::string& bytes = m->attachments[i].bytes;
      return json_answer({{"size", bytes.size()}, {"data", base::base64url_encode(bytes)}});
    }
    return not_found();
  }

  // ---- Labels ----

  static FakeLabel* find_label(Box& b, const std::string& id) {
    // The pointer leads into the vector and is void after a label is added or removed.
    auto l = std::find_if(b.labels.begin(), b.labels.end(),
                          [&](const FakeLabel& x) { return x.id == id; });
    return l == b.labels.end() ? nullptr : &*l;
  }

  static bool name_taken(const Box& b, const std::string& name, const std::string& except) {
    return std::any_of(b.labels.begin(), b.labels.end(), [&](const FakeLabel& l) {
      // Leaving out one id lets a label be renamed to its own name in another case.
      return l.id != except && same_text(l.name, name);
    });
  }

  Answer create_label(Box& b, const base::Json& body) {
    // Checked here so that a missing, empty or non-text name gets a 400 and no label.
    if (!body.contains("name") || !body["name"].is_string() ||
        body["name"].get<std::string>().empty()) {
      return bad_request("Invalid label name");
    }
    const std::string name = body["name"].get<std::string>();
    if (name_taken(b, name, "")) return FakeGmail::error(409, "Label name exists or conflicts");
    // The counter is shared by all mailboxes and not reused, so the first label made is Label_1
    // even if another account makes the next. A colour in the request is not read.
    FakeLabel label{"Label_" + std::to_string(++created_labels), name, "user", std::nullopt,
                    std::nullopt};
    b.labels.push_back(label);
    return json_answer(label_json(label));
  }

  // PATCH changes the name and the colour; DELETE removes the label from the box and from every
  // message. System labels refuse both.
  Answer edit_label(Box& b, const Request& r, const std::string& id) {
    FakeLabel* label = find_label(b, id);
    if (!label) return not_found();
    if (label->type == "system") return bad_request("Invalid label: " + id);
    if (r.method == "DELETE") {
      // The erase ends the life of the label pointer, so only id is used from here on.
      b.labels.erase(b.labels.begin() + (label - b.labels.data()));
      // Goes through change_thread(), so the history gets a labelsRemoved record for each message
      // that carried the label.
      for (auto& [tid, t] : b.threads) change_thread(b, t, {}, {id});
      return Answer{.status = 204, .content_type = ""};
    }
    base::Json body = base::parse_json_lossy(r.body.empty() ? "{}" : r.body);
    // What the request leaves out stays as it was. A name conflict returns before anything is
    // changed, so a refused PATCH does not set the colour either.
    if (body.contains("name") && body["name"].is_string()) {
      const std::string name = body["name"].get<std::string>();
      if (name_taken(b, name, id)) return FakeGmail::error(409, "Label name exists or conflicts");
      label->name = name;
    }
    if (body.contains("color") && body["color"].is_object()) {
      const auto& color = body["color"];
      label->background = color.value("backgroundColor", "");
      label->text_color = color.value("textColor", "");
    }
    return json_answer(label_json(*label));
  }

  // ---- Requests ----

  Answer token(const Request& r) {
    auto form = base::form_decode(r.body);
    // The first value under that name, or empty text when the form has none.
    auto value = [&](std::string_view name) -> std::string {
      for (const auto& [k, v] : form) {
        if (k == name) return v;
      }
      return {};
    };
    if (value("grant_type") == "authorization_code") {
      const std::string code = value("code");
      if (!code.starts_with(kCodePrefix) || code.size() == kCodePrefix.size()) {
        return Answer::json(R"({"error":"invalid_grant","error_description":"Bad code."})", 400);
      }
      const std::string email = code.substr(kCodePrefix.size());
      return json_answer({{"access_token", issue(email)},
                          {"expires_in", expires_in},
                          {"refresh_token", std::string(kRefreshPrefix) + email},
                          {"scope", "https://mail.google.com/"},
                          {"token_type", "Bearer"}});
    }
    if (value("grant_type") != "refresh_token") {
      return Answer::json(R"({"error":"unsupported_grant_type"})", 400);
    }
    const std::string refresh = value("refresh_token");
    if (!refresh.starts_with(kRefreshPrefix) || refresh.size() == kRefreshPrefix.size()) {
      return Answer::json(
          R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
          400);
    }
    // This answer holds no new refresh token, so the client has to keep the one it sent.
    const std::string access = issue(refresh.substr(kRefreshPrefix.size()));
    return json_answer({{"access_token", access},
                        {"expires_in", expires_in},
                        {"scope", "https://mail.google.com/"},
                        {"token_type", "Bearer"}});
  }

  // ---- Drafts and sending ----

  // The raw message and the metadata of a write: JSON with message.raw, or a multipart upload.
  struct Write {
    base::Json metadata;  // the JSON part (the whole body for a JSON request)
    // Stays unset when the request has no raw, so each caller decides whether that is an error.
    std::optional<std::string> raw;
    bool upload = false;
  };

  static std::optional<Write> read_write(const Request& r) {
    Write w;
    const std::string type = r.header("content-type").value_or("");
    if (const size_t at = type.find("boundary=");
        type.starts_with("multipart/related") && at != std::string::npos) {
      // The 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it
      // must be the last parameter and unquoted.
      const std::string delimiter = "--" + type.substr(at + 9);
      // Finds the blank line after the JSON part's headers, the delimiter that ends that part, the
      // blank line after the second part's headers and the closing delimiter. The last is sought
      // from the end, so blank lines inside the mail do not cut it short.
      const size_t json = r.body.find("\r\n\r\n");
      const size_t second = r.body.find("\r\n" + delimiter + "\r\n", json);
      const size_t raw = r.body.find("\r\n\r\n", second + 2);
      const size_t end = r.body.rfind("\r\n" + delimiter + "--");
      // A failed search can feed the next one a meaningless start, so all results are checked
      // together before any is used.
      if (json == std::string::npos || second == std::string::npos || raw == std::string::npos ||
          end == std::string::npos || end < raw) {
        return std::nullopt;
      }
      w.metadata = base::parse_json_lossy(r.body.substr(json + 4, second - json - 4));
      // An upload carries the mail as plain bytes; the JSON form below has it in base64url and
      // must decode it.
      w.raw = r.body.substr(raw + 4, end - raw - 4);
      w.upload = true;
      return w;
    }
    w.metadata = base::parse_json_lossy(r.body.empty() ? "{}" : r.body);
    const base::Json* message = &w.metadata;
    // Draft requests wrap the mail in "message", while a direct send has raw at the top level.
    if (w.metadata.contains("message")) message = &w.metadata["message"];
    if (message->contains("raw"))
      w.raw = base::base64url_decode((*message)["raw"].get<std::string>());
    return w;
  }

  static std::optional<std::string> thread_of(const base::Json& message) {
    if (!message.is_object() || !message.contains("threadId")) return std::nullopt;
    return message["threadId"].get<std::string>();
  }

  // The unfolded top-level headers of a raw message.
  static Pairs raw_headers(const std::string& raw) {
    Pairs out;
    // Without a blank line find gives npos, and the whole text counts as headers.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    size_t start = 0;
    while (start < head.size()) {
      size_t end = head.find("\r\n", start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      start = end + 2;
      // A line starting with a space or tab continues the header before it. Only the line break is
      // dropped, so "Subject: a" followed by " b" reads "a b".
      if (!out.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
        out.back().second += line;
      } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        out.emplace_back(line.substr(0, colon), line.substr(value));
      }
    }
    return out;
  }

  static base::Json draft_json(const FakeDraft& d, const base::Json& message) {
    // The caller's fields come first and the draft's ids are set over them, so the ids in the
    // answer are those of the draft.
    base::Json m = message;
    m["id"] = d.message_id;
    m["threadId"] = d.thread_id;
    return {{"id", d.id}, {"message", m}};
  }

  static Answer sent_answer(Box& b, const std::string& raw, std::optional<std::string> thread) {
    // Callers add to b.sent first, as the number is its size: the first mail sent becomes "sm1"
    // and, unless it names a thread, goes into thread "st1".
    const std::string n = std::to_string(b.sent.size());
    const std::string thread_id = thread && !thread->empty() ? *thread : "st" + n;
    FakeMessage m;
    m.id = "sm" + n;
    m.labels = {"SENT"};
    m.headers = raw_headers(raw);
    // Stores the mail in the mailbox, so later lists show it and the history gets a messagesAdded
    // record. Only its headers are read from the raw text.
    add_message(b, thread_id, m);
    return json_answer({{"id", m.id}, {"threadId", thread_id}, {"labelIds", m.labels}});
  }

  Answer drafts(Box& b, const Request& r, std::string_view path) {
    auto find = [&](std::string_view id) {
      // Compares with the decoded id; callers pass it as it stands in the path.
      return std::find_if(b.drafts.begin(), b.drafts.end(),
                          [&](const FakeDraft& d) { return d.id == percent_decode(id); });
    };
    const std::string_view prefix = "/drafts/";
    if (r.method == "GET" && path == "/drafts") {
      auto list = paged(r, b.drafts.size(), page_limit, "drafts",
                        [&](size_t i) { return draft_json(b.drafts[i], base::Json::object()); });
      return list ? json_answer(*list) : bad_request("Invalid page token");
    }
    if (r.method == "POST" &&
        (path == "/drafts" || path == "/drafts/send" || path == "/messages/send")) {
      auto w = read_write(r);
      if (!w) return bad_request("Invalid upload");
      const base::Json message = w->metadata.value("message", base::Json::object());
      // Here the JSON is the message itself, so threadId is read from the top level and not from
      // "message".
      if (path == "/messages/send") {
        if (!w->raw) return bad_request("Missing raw");
        b.sent.push_back({*w->raw, thread_of(w->metadata), std::nullopt, w->upload});
        return sent_answer(b, *w->raw, thread_of(w->metadata));
      }
      if (path == "/drafts/send") {
        const std::string id = w->metadata.value("id", "");
        auto it = find(id);
        if (it == b.drafts.end()) return not_found();
        // A mail in the request wins over the one stored. It is copied out now because the erase
        // below ends the iterator.
        const std::string raw = w->raw.value_or(it->raw);
        // The thread is taken from the request; the draft's own thread_id is not consulted.
        const auto thread = thread_of(message);
        b.sent.push_back({raw, thread, id, w->upload});
        b.drafts.erase(it);
        return sent_answer(b, raw, thread);
      }
      // Gives the first draft "r1" with message "rm1" and, if the request names no thread, thread
      // "rt1". Drafts live in their own list, so they appear in neither thread lists nor history.
      const std::string n = std::to_string(++b.created_drafts);
      FakeDraft d{"r" + n, "rm" + n, thread_of(message).value_or("rt" + n), w->raw.value_or("")};
      b.drafts.push_back(d);
      return json_answer(draft_json(d, {{"labelIds", {"DRAFT"}}}));
    }
    // From here the path has to name one draft.
    if (!path.starts_with(prefix)) return not_found();
    auto it = find(path.substr(prefix.size()));
    if (it == b.drafts.end()) return not_found();
    if (r.method == "DELETE") {
      b.drafts.erase(it);
      return Answer{.status = 204, .content_type = ""};
    }
    if (r.method == "PUT") {
      auto w = read_write(r);
      if (!w) return bad_request("Invalid upload");
      // A PUT replaces the mail as a whole, and one without raw empties it. The draft keeps its
      // ids, and its thread unless the request names another.
      it->raw = w->raw.value_or("");
      if (auto thread = thread_of(w->metadata.value("message", base::Json::object()))) {
        it->thread_id = *thread;
      }
      return json_answer(draft_json(*it, {{"labelIds", {"DRAFT"}}}));
    }
    base::Json headers = base::Json::array();
    const auto wanted = params(r, "metadataHeaders");
    for (const auto& [name, value] : raw_headers(it->raw)) {
      const bool listed = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const std::string& w) { return same_text(w, name); });
      // metadataHeaders filters only in the metadata format; otherwise all headers are sent.
      if (r.param("format") != "metadata" || listed) {
        headers.push_back({{"name", name}, {"value", value}});
      }
    }
    return json_answer(draft_json(*it, {{"payload", {{"headers", headers}}}}));
  }

  Answer gmail(Box& b, const Request& r) {
    const std::string_view path = relative(r.path);
    const std::string_view threads = "/threads/";
    // Taken out first for all methods, because "/messages/send" shares its start with the message
    // routes below.
    if (path == "/drafts" || path.starts_with("/drafts/") || path == "/messages/send") {
      return drafts(b, r, path);
    }
    if (r.method == "GET") {
      if (path == "/profile") {
        size_t messages = 0;
        for (const auto& [id, t] : b.threads) messages += t.messages.size();
        return json_answer({{"emailAddress", b.email},
                            {"messagesTotal", messages},
                            {"threadsTotal", b.threads.size()},
                            {"historyId", std::to_string(b.history)}});
      }
      if (path == "/labels") {
        base::Json list = base::Json::array();
        for (const auto& l : b.labels) list.push_back(label_json(l));
        return json_answer({{"labels", list}});
      }
      // The 8 is the length of "/labels/"; the 10 used for messages is that of "/messages/".
      if (path.starts_with("/labels/")) return label(b, percent_decode(path.substr(8)));
      if (path == "/threads") return list_threads(b, r);
      if (path == "/messages") return list_messages(b, r);
      if (path == "/history") return list_history(b, r);
      if (path.starts_with("/messages/")) return attachment(b, path.substr(10));
      // A further slash means an action such as modify, which is no read, so it falls through to
      // the final 404.
      if (path.starts_with(threads) && path.find('/', threads.size()) == std::string_view::npos) {
        auto it = b.threads.find(percent_decode(path.substr(threads.size())));
        if (it == b.threads.end()) return not_found();
        // Stays unset for formats other than metadata, which makes thread_json() send full
        // messages.
        std::optional<std::vector<std::string>> metadata;
        if (r.param("format") == "metadata") metadata = params(r, "metadataHeaders");
        return json_answer(thread_json(b, it->second, metadata));
      }
    }
    if (path.starts_with("/labels/") && (r.method == "PATCH" || r.method == "DELETE")) {
      return edit_label(b, r, percent_decode(path.substr(8)));
    }
    if (r.method == "POST") {
      // An empty body reads as an empty object, so trash and untrash need not send one.
      base::Json body = base::parse_json_lossy(r.body.empty() ? "{}" : r.body);
      if (path == "/labels") return create_label(b, body);
      if (path == "/messages/batchDelete") {
        // Unknown ids are passed over without an error, so repeating a batch gives 204 again.
        for (const auto& id : string_list(body, "ids")) delete_message(b, id);
        return Answer{.status = 204, .content_type = ""};
      }
      if (path == "/messages/batchModify") {
        const auto add = string_list(body, "addLabelIds");
        const auto remove = string_list(body, "removeLabelIds");
        for (const auto& id : string_list(body, "ids")) {
          auto [t, m] = find_message(b, id);
          // The batch changes single messages, unlike modify below, which changes the whole
          // thread.
          if (m) change(b, *m, t->id, add, remove);
        }
        return Answer{.status = 204, .content_type = ""};
      }
      if (path.starts_with(threads)) {
        const std::string_view rest = path.substr(threads.size());
        const size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
          const std::string_view action = rest.substr(slash + 1);
          auto it = b.threads.find(percent_decode(rest.substr(0, slash)));
          // The action is checked before the thread, so an unknown action reports a missing route
          // and not a missing thread.
          if (action == "modify" || action == "trash" || action == "untrash") {
            if (it == b.threads.end()) return not_found();
            if (action == "modify") {
              change_thread(b, it->second, string_list(body, "addLabelIds"),
                            string_list(body, "removeLabelIds"));
            } else if (action == "trash") {
              // Trash also takes the thread out of the inbox. Untrash removes TRASH only and does
              // not bring INBOX back.
              change_thread(b, it->second, {"TRASH"}, {"INBOX"});
            } else {
              change_thread(b, it->second, {}, {"TRASH"});
            }
            return json_answer(minimal_thread(b, it->second));
          }
        }
      }
    }
    // Names the call, so a failing test shows which request has no route.
    return Answer::text("fake Gmail has no route for " + r.method + " " + r.path, 404);
  }

  // Holds the lock while the answer is made, so a request sees the mailbox either before or after
  // a change, not halfway.
  Answer serve(const Request& r) {
    std::lock_guard lock(mutex);
    std::string gate;
    for (auto& s : script) {
      // Entries are tried in the order they were added, and the first match with uses left
      // decides. A 503 scripted twice for GET "/threads" fails the first two lists and lets the
      // third through. This runs before the token check, so the sign-in paths can be scripted too.
      if (s.remaining == 0 || !matches(s.method, s.path, r.method, r.path)) continue;
      if (s.remaining != kEvery) --s.remaining;
      if (s.answer) return *s.answer;
      gate = s.gate;
      // A hold ends the search, so a later failure for the same path is not used up by this
      // request.
      break;
    }
    // The answer is built now and only then given its gate. What is released later shows the
    // mailbox as it was when the request arrived, and the lock is not held during the wait.
    Answer answer = answer_for(r);
    answer.gate = gate;
    return answer;
  }

  // The consent page, as if the user picked the login_hint's account and agreed: a redirect to
  // the redirect_uri with that account's sign-in code and the state. A "+" left in a value means
  // the client sent "%2B" for a form-encoded space, which Google refuses.
  static Answer consent(const Request& r) {
    auto redirect = r.param("redirect_uri");
    auto hint = r.param("login_hint");
    // Runs over already decoded values, where a space sent properly no longer shows as a plus.
    for (const auto& [name, value] : r.query) {
      if (value.find('+') != std::string::npos) {
        return Answer::text("invalid_request: " + name + " holds a \"+\"", 400);
      }
    }
    if (!redirect || !hint)
      return Answer::text("invalid_request: no redirect_uri or login_hint", 400);
    // A bare origin gets the path "/", as a browser asks for it.
    const size_t host = redirect->find("//");
    // Starts after the scheme's two slashes, so that they are not taken for the start of a path.
    if (host != std::string::npos && redirect->find('/', host + 2) == std::string::npos) {
      *redirect += "/";
    }
    Answer answer = Answer::text("", 302);
    // The state goes back unchanged, so the client can match the redirect to its request. The code
    // made here is the one token() accepts.
    answer.headers.push_back(
        {"Location", *redirect + "?" +
                         base::form_encode({{"state", r.param("state").value_or("")},
                                            {"code", FakeGmail::sign_in_code(*hint)}})});
    return answer;
  }

  Answer answer_for(const Request& r) {
    // These come before the token check because a client signing in has no access token yet.
    // Revoking answers success but leaves the tokens as they are.
    if (r.path == kTokenPath && r.method == "POST") return token(r);
    if (r.path == kRevokePath && r.method == "POST") return Answer::json("{}");
    if (r.path == kConsentPath && r.method == "GET") return consent(r);
    if (!r.path.starts_with(kApi) &&
        !r.path.starts_with(std::string(kUpload) + std::string(kApi))) {
      return Answer::text("fake Gmail has no route for " + r.method + " " + r.path, 404);
    }
    const std::string bearer = r.header("authorization").value_or("");
    // The 7 is the length of "Bearer ". A missing header and an expired token end alike, in the
    // 401 that makes a client refresh.
    auto owner = bearer.starts_with("Bearer ") ? tokens.find(bearer.substr(7)) : tokens.end();
    if (owner == tokens.end()) {
      return FakeGmail::error(401,
                              "Request had invalid authentication credentials. Expected OAuth 2 "
                              "access token, login cookie or other valid authentication "
                              "credential.");
    }
    return gmail(box(owner->second), r);
  }
};

FakeGmail::FakeGmail() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // The handler sits in a server that Impl owns, so the plain pointer needs no ownership of its
  // own.
  impl->server.on_prefix("*", "", [impl](const Request& r) { return impl->serve(r); });
}

FakeGmail::~FakeGmail() = default;

FakeServer& FakeGmail::server() { return impl_->server; }

gmail::Endpoints FakeGmail::endpoints() const {
  // One server plays all the roles; the order is the API base, then the consent, token and revoke
  // addresses.
  const std::string base = impl_->server.base_url();
  return {base, base + std::string(kConsentPath), base + std::string(kTokenPath),
          base + std::string(kRevokePath)};
}

FakeGmail::Mailbox FakeGmail::mailbox(const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  // Creates the mailbox now, so it has its system labels before any request comes in.
  impl_->box(email);
  return Mailbox(impl_.get(), email);
}

std::string FakeGmail::refresh_token(const std::string& email) const {
  // Pure text, so it needs no lock and works for an address without a mailbox.
  return std::string(kRefreshPrefix) + email;
}

std::string FakeGmail::sign_in_code(const std::string& email) {
  return std::string(kCodePrefix) + email;
}

std::string FakeGmail::access_token(const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  return impl_->issue(email);
}

void FakeGmail::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  // Refresh tokens are not stored and go on working, so the client meets one 401 per stale token
  // and can recover.
  impl_->tokens.clear();
}

void FakeGmail::set_expires_in(int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->expires_in = seconds;
}

void FakeGmail::set_page_limit(size_t items) {
  std::lock_guard lock(impl_->mutex);
  // At least 1, so paging still moves. A limit of 2 makes a client fetch five items in three
  // pages.
  impl_->page_limit = std::max<size_t>(items, 1);
}

Answer FakeGmail::error(int status, const std::string& message, const std::string& reason) {
  // Google's error form, with the message both at the top and in the list of errors, and the
  // status as a number and a name.
  base::Json body = {{"error",
                      {{"code", status},
                       {"message", message},
                       {"errors",
                        {{{"message", message},
                          {"domain", "global"},
                          {"reason", reason.empty() ? default_reason(status) : reason}}}},
                       {"status", status_name(status)}}}};
  return Answer::json(base::dump_json(body), status);
}

void FakeGmail::fail(std::string method, std::string path, Answer answer, size_t times) {
  std::lock_guard lock(impl_->mutex);
  // The answer in the entry is what makes serve() return it without touching the mailbox.
  impl_->script.push_back({std::move(method), std::move(path), times, std::move(answer), ""});
}

void FakeGmail::hold(std::string method, std::string path, std::string gate, size_t times) {
  std::lock_guard lock(impl_->mutex);
  // With no answer in the entry, serve() works out the real one and attaches the gate.
  impl_->script.push_back(
      {std::move(method), std::move(path), times, std::nullopt, std::move(gate)});
}

void FakeGmail::clear_script() {
  std::lock_guard lock(impl_->mutex);
  impl_->script.clear();
}

std::vector<Request> FakeGmail::requests(std::string_view method, std::string_view path) const {
  std::vector<Request> out;
  for (auto& r : impl_->server.requests()) {
    // Uses the same patterns as fail() and hold(), so a test can count what it scripted with the
    // same two arguments.
    if (matches(method, path, r.method, r.path)) out.push_back(std::move(r));
  }
  return out;
}

size_t FakeGmail::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

// ---- Mailbox ----

void FakeGmail::Mailbox::add_label(const FakeLabel& label) {
  std::lock_guard lock(impl_->mutex);
  auto& labels = impl_->box(email_).labels;
  // A label with a known id is replaced in its place in the list; a new one goes last. Neither
  // writes history.
  auto it = std::find_if(labels.begin(), labels.end(),
                         [&](const FakeLabel& l) { return l.id == label.id; });
  if (it == labels.end()) {
    labels.push_back(label);
  } else {
    *it = label;
  }
}

void FakeGmail::Mailbox::add_thread(const FakeThread& thread) {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  // Each message gets its own messagesAdded record. An id that exists gains the messages, and a
  // thread without messages adds nothing.
  for (const auto& m : thread.messages) Impl::add_message(b, thread.id, m);
}

void FakeGmail::Mailbox::add_message(const std::string& thread_id, const FakeMessage& message) {
  std::lock_guard lock(impl_->mutex);
  Impl::add_message(impl_->box(email_), thread_id, message);
}

void FakeGmail::Mailbox::change_labels(const std::string& thread_id,
                                       const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  auto it = b.threads.find(thread_id);
  // An unknown thread is ignored, so a mistyped id changes nothing and raises no error.
  if (it != b.threads.end()) Impl::change_thread(b, it->second, add, remove);
}

void FakeGmail::Mailbox::change_message_labels(const std::string& message_id,
                                               const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  auto [t, m] = Impl::find_message(b, message_id);
  if (m) Impl::change(b, *m, t->id, add, remove);
}

void FakeGmail::Mailbox::delete_thread(const std::string& thread_id) {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  auto it = b.threads.find(thread_id);
  if (it == b.threads.end()) return;
  // The ids are copied first because delete_message() erases from the very vector being walked
  // and, with the last message, removes the thread itself.
  std::vector<std::string> ids;
  for (const auto& m : it->second.messages) ids.push_back(m.id);
  for (const auto& id : ids) Impl::delete_message(b, id);
}

void FakeGmail::Mailbox::delete_message(const std::string& message_id) {
  std::lock_guard lock(impl_->mutex);
  Impl::delete_message(impl_->box(email_), message_id);
}

void FakeGmail::Mailbox::expire_history() {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  // An id older than the current one now gets 404, while a client that is up to date can go on.
  b.oldest = b.history;
}

void FakeGmail::Mailbox::add_draft(const FakeDraft& draft) {
  std::lock_guard lock(impl_->mutex);
  // Stored with the ids it came with; the "r1" numbering applies to drafts made by requests.
  impl_->box(email_).drafts.push_back(draft);
}

std::vector<FakeDraft> FakeGmail::Mailbox::drafts() const {
  std::lock_guard lock(impl_->mutex);
  // Returned as a copy made under the lock, so the test can read it while requests go on.
  return impl_->box(email_).drafts;
}

std::vector<FakeSent> FakeGmail::Mailbox::sent() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->box(email_).sent;
}

std::optional<FakeThread> FakeGmail::Mailbox::thread(const std::string& thread_id) const {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  auto it = b.threads.find(thread_id);
  // A thread whose messages were all deleted is gone as well and gives nullopt.
  if (it == b.threads.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeLabel> FakeGmail::Mailbox::labels() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->box(email_).labels;
}

std::vector<std::string> FakeGmail::Mailbox::labels_of(const std::string& thread_id) const {
  // The set drops repeats and sorts, so the result is the union over the thread's messages in a
  // fixed order.
  std::set<std::string> out;
  // thread() takes the lock itself; locking here as well would deadlock.
  if (auto t = thread(thread_id)) {
    for (const auto& m : t->messages) out.insert(m.labels.begin(), m.labels.end());
  }
  return {out.begin(), out.end()};
}

std::string FakeGmail::Mailbox::history_id() const {
  std::lock_guard lock(impl_->mutex);
  return std::to_string(impl_->box(email_).history);
}

base::Json FakeGmail::Mailbox::thread_json(const std::string& thread_id, bool full) const {
  std::lock_guard lock(impl_->mutex);
  auto& b = impl_->box(email_);
  auto it = b.threads.find(thread_id);
  // A missing thread becomes JSON null.
  if (it == b.threads.end()) return nullptr;
  // Left unset for full messages; otherwise filled with the headers the client asks for, so the
  // result has the form of a metadata fetch.
  std::optional<std::vector<std::string>> metadata;
  if (!full)
    metadata = std::vector<std::string>(std::begin(kMetadataHeaders), std::end(kMetadataHeaders));
  return Impl::thread_json(b, it->second, metadata);
}

}  // namespace fakes
