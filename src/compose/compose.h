// Composing and sending: the page's draft record, address lists and message ids, the MIME writer,
// delivering a draft to Gmail, and the commands that send and keep drafts on the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

// One attached file of a draft.
struct OutgoingFile {
  std::string name;  // the filename given to the recipient
  std::string mime;  // "type/subtype"; empty stands for application/octet-stream
  std::string data;  // the bytes in standard, canonically padded Base64
};

// The message the user composed, as the page hands it over.
struct Draft {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;  // used exactly as received
  std::string body;     // the plain-text body, always sent
  std::optional<std::string> thread_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::optional<std::string> from_name;
  std::optional<std::string> html;  // used only when not blank
  std::vector<OutgoingFile> attachments;
};

// Reads the page's JSON of a draft. Keys match exactly and unknown ones are skipped; to, subject
// and body (and name, mime and data of each attachment) are required; null stands for absence
// only where a field is optional. Throws base::Error with the JSON reader's text ("missing field
// `to`", "invalid type: null, expected a string", "attachments[1]: missing field `data`").
Draft read_draft(const base::Json& value);

using AddressPair = std::pair<std::string, std::string>;  // (display name, address)

// The (name, address) pairs of an address list, in order, duplicates kept. A comma separates
// only outside double quotes and outside "<...>"; "Name <address>" is taken whatever the address
// holds, a bare piece only when it holds "@".
std::vector<AddressPair> parse_addresses(std::string_view text);

// The To, Cc or Bcc header value of an address list: each pair as "name <address>" (the name
// quoted or encoded as the header needs) or as the bare address, joined by ", ".
std::string address(std::string_view text);

// The message ids of a text: the pieces between runs of white space without the angle brackets
// at their ends; empty pieces dropped.
std::vector<std::string> bare_ids(std::string_view text);

// Whether the draft's To, else Cc, else Bcc yields at least one address pair with an address.
bool has_recipients(const Draft& draft);

// Refuses a draft that names no one ("Add at least one recipient") or holds a name without an
// address ("Not a valid address: Ann <>"), before anything is sent.
void check_recipients(const Draft& draft);

// Decoded attachment bytes above this fail the build.
inline constexpr size_t ATTACHMENT_LIMIT = 26'214'400;

// What a build draws on; the real clock and the system's random source by default.
struct MessageSources {
  std::function<std::chrono::system_clock::time_point()> clock;
  // `n` random bytes; throws base::Error when the source fails.
  std::function<std::string(size_t n)> random;
  MessageSources();
};

// The RFC 5322 message of a draft sent from `account` (its lower-case address), with CR LF line
// ends throughout. Throws base::Error: the random source's error, an attachment's Base64 error,
// "Attachments are over Gmail's 25 MB limit", "Not a valid address: {address}" for an address
// holding white space or a control character, or "The {name} header is too long to send" for an
// address or message id longer than a line may be.
std::string build_message(std::string_view account, const Draft& draft,
                          const MessageSources& sources = {});

// Hands the draft to Gmail from the account: as the server draft `draft_id` (drafts.send) when
// that is given and not empty, else as a new message (messages.send); as JSON up to
// gmail::JSON_LIMIT bytes of message, as an upload above. Tried again only after answers that say
// nothing was done (429, a rate-limited 403). In demo mode it succeeds at once. One server draft
// is never handed over twice at once: a second delivery while one runs fails with "This draft is
// already being sent", one after it with "This draft has already been sent". Throws base::Error.
void deliver(App& app, Account& account, const Draft& draft,
             std::optional<std::string_view> draft_id);

// The commands. `send` starts no synchronisation pass itself: the command table does that after
// it succeeds (synchronisation calls into composing for scheduled mail, so not the other way).
base::Json cmd_send(App& app, Args& args);
base::Json cmd_save_draft(App& app, Args& args);
base::Json cmd_delete_draft(App& app, Args& args);
base::Json cmd_find_draft(App& app, Args& args);
