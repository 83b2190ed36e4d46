/*
 * Turns JSON into the Gmail records with two readers that must agree. Text first goes to a fast
 * reader, which either fills the record or gives up without a reason; the careful reader then
 * parses the text again and gives the record or an error naming the place. A value that is already
 * parsed goes straight to the careful reader. In both, a record is described by a table of fields,
 * and overloads of read_into call each other down through lists, optional values and nested
 * records. Adding or changing a field therefore means editing two tables.
 */
#include "gmail/records.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"

namespace gmail {
namespace {

// Marks a Path step as an object member; array steps carry a real index.
constexpr size_t kNoIndex = static_cast<size_t>(-1);

// A key as it appears inside an error text: JSON-escaped, without the quotes.
std::string escaped(std::string_view key) {
  bool plain = true;
  for (char c : key) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == '"' || u == '\\') plain = false;
  }
  // Plain keys skip the JSON round trip. Others are dumped as a JSON string and lose the outer
  // quotes, so a"b becomes a\"b.
  if (plain && base::is_valid_utf8(key)) return std::string(key);
  std::string quoted = base::dump_json(base::Json(key));
  return quoted.substr(1, quoted.size() - 2);
}

void append_key(std::string& path, std::string_view key) {
  // The dot only separates: "messages", then index 2, then "id" builds messages[2].id with no
  // leading dot.
  if (!path.empty()) path += '.';
  path += escaped(key);
}

void append_index(std::string& path, size_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}

// Where a value stands in the document being read; turned into text only for an error.
struct Path {
  // Steps live on the stack of the running read and point up to their callers' steps, so a Path
  // must not be kept after the read that made it. Building one allocates nothing.
  const Path* parent = nullptr;  // none for the document itself
  std::string_view key;
  size_t index = kNoIndex;  // set for an array element, else the member's key counts
  int part_level = 0;       // levels of parts down to the innermost one at or around the value
};

[[noreturn]] void fail(const Path& at, std::string_view problem) {
  std::vector<const Path*> chain;
  // The walk goes from the value up to the document and is then replayed backwards. The document's
  // own step has no parent and is left out, so an error at the top level has no path prefix.
  for (const Path* p = &at; p->parent; p = p->parent) chain.push_back(p);
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->index != kNoIndex) {
      append_index(text, (*it)->index);
    } else {
      append_key(text, (*it)->key);
    }
  }
  if (!text.empty()) text += ": ";
  text += problem;
  throw base::Error(std::move(text));
}

[[noreturn]] void invalid_type(const base::Json& v, std::string_view expected, const Path& at) {
  fail(at, "invalid type: " + base::describe_json(v) + ", expected " + std::string(expected));
}

[[noreturn]] void invalid_value(const base::Json& v, std::string_view expected, const Path& at) {
  fail(at, "invalid value: " + base::describe_json(v) + ", expected " + std::string(expected));
}

// Builds the document from JSON text, failing on a key given twice in one object (the library's
// own parser silently keeps the last one).
class Builder {
 public:
  // Empties the builder, so call it once, after a parse that succeeded.
  base::Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(int64_t value) { return put(value); }
  bool number_unsigned(uint64_t value) { return put(value); }
  bool number_float(double value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(base::Json::binary_t&) { return false; }  // JSON text holds none
  bool start_object(size_t) {
    // The stored pointers stay good because only the innermost open container grows. An array may
    // reallocate its elements on push_back, but by then a child that was open inside it has been
    // closed and popped.
    open_.push_back(&place(base::Json::object()));
    return true;
  }
  bool key(std::string& key) {
    auto& members = open_.back()->get_ref<base::Json::object_t&>();
    // Puts a null placeholder under the key. The next value event overwrites it through slot_,
    // before another key can be added to this object and move its members.
    auto [member, inserted] = members.emplace(key, base::Json());
    if (!inserted) {
      // A second "id" in the first message reads: messages[0]: duplicate field `id`. Returning
      // false makes the parser stop.
      error_ = where() + "duplicate field `" + escaped(key) + "`";
      return false;
    }
    slot_ = &member->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    open_.push_back(&place(base::Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const base::Json::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  base::Json& place(base::Json value) {
    // Nothing is open, so this is the document itself. Otherwise the value is appended to the open
    // array or put in the slot that key() prepared.
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    base::Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<base::Json::array_t&>();
      items.push_back(std::move(value));
      return items.back();
    }
    *slot_ = std::move(value);
    return *slot_;
  }

  bool put(base::Json value) {
    place(std::move(value));
    return true;
  }

  // The path of the innermost open object followed by ": ", or nothing at the top. Each open
  // container's last member is the one still being filled.
  std::string where() const {
    std::string path;
    // Stops before the innermost container, which is the object holding the repeated key. For the
    // object, array, object nesting of a thread's first message, this gives "messages" and then
    // "[0]". Writing i + 1 < size also avoids wrapping below zero when nothing is open.
    for (size_t i = 0; i + 1 < open_.size(); ++i) {
      if (open_[i]->is_array()) {
        append_index(path, open_[i]->size() - 1);
      } else {
        append_key(path, open_[i]->get_ref<const base::Json::object_t&>().back().first);
      }
    }
    return path.empty() ? path : path + ": ";
  }

  base::Json root_;
  std::vector<base::Json*> open_;
  base::Json* slot_ = nullptr;
  std::string error_;
};

base::Json parse_document(std::string_view text) {
  Builder builder;
  if (base::Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    return builder.take();
  }
  // The parser refuses bad UTF-8 itself, so the repair pass runs only after a failure.
  if (!base::is_valid_utf8(text)) {
    std::string repaired = base::utf8_lossy(text);
    // A fresh builder is needed, since the failed one still holds a half-built document and open
    // containers.
    Builder again;
    if (base::Json::sax_parse(repaired.data(), repaired.data() + repaired.size(), &again)) {
      return again.take();
    }
    // This error describes the repaired text, so what is reported is the fault that remains once
    // the bad bytes are replaced.
    throw base::Error(again.error());
  }
  throw base::Error(builder.error());
}

// The field rules, written once over J = const base::Json (the value reader copies out) or
// base::Json (the text reader owns its document and moves strings out).
template <class J, class T>
using Like = std::conditional_t<std::is_const_v<J>, const T, T>;

template <class J>
void read_into(J& v, std::string& out, const Path& at) {
  if (!v.is_string()) invalid_type(v, "a string", at);
  if constexpr (std::is_const_v<J>) {
    out = v.template get_ref<const std::string&>();
  } else {
    // Leaves the document's string moved from, so each value may be read only once. That holds
    // because a field table reads a member into one target and the document is dropped afterwards.
    out = std::move(v.template get_ref<std::string&>());
  }
}

template <class J>
void read_into(J& v, int64_t& out, const Path& at) {
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values.
  // 9223372036854775808 is one above the signed maximum and fails as an invalid value; 1.5 fails
  // as an invalid type.
  if (v.is_number_unsigned()) {
    auto n = v.template get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      invalid_value(v, "i64", at);
    }
    out = static_cast<int64_t>(n);
  } else if (v.is_number_integer()) {
    out = v.template get<int64_t>();
  } else {
    invalid_type(v, "i64", at);
  }
}

template <class J>
void read_into(J& v, uint64_t& out, const Path& at) {
  if (v.is_number_unsigned()) {
    out = v.template get<uint64_t>();
  } else if (v.is_number_integer()) {
    // A value built in code can hold a non-negative number as signed, so 5 is accepted in either
    // form and only a negative one such as -1 is refused.
    auto n = v.template get<int64_t>();
    if (n < 0) invalid_value(v, "u64", at);
    out = static_cast<uint64_t>(n);
  } else {
    invalid_type(v, "u64", at);
  }
}

template <class J, class T>
void read_into(J& v, std::vector<T>& out, const Path& at) {
  // A null is refused here; it passes only where the target is an optional.
  if (!v.is_array()) invalid_type(v, "a sequence", at);
  auto& items = v.template get_ref<Like<J, base::Json::array_t>&>();
  out.clear();
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // The element keeps the list's part level, since only a Part adds one. The temporary Path
    // lives until the call returns, which is as long as the nested reads need it.
    read_into(items[i], out.emplace_back(), Path{&at, {}, i, at.part_level});
  }
}

// An optional value takes null as none.
template <class J, class T>
void read_into(J& v, std::optional<T>& out, const Path& at) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  // The value is built in place and then filled, so a wrong type inside an optional is still an
  // error and does not turn into none.
  read_into(v, out.emplace(), at);
}

constexpr bool kRequired = true;

// One row of a record's table, with the target's type erased so that fields of different types fit
// in one list.
template <class J>
struct Field {
  std::string_view name;
  bool required;
  void* target;                                       // none: the key is known but not read
  void (*read)(J& value, void* target, const Path&);  // reads the value into target
};

template <class J, class T>
Field<J> field(std::string_view name, T& target, bool required = false) {
  // The lambda captures nothing, so it converts to a plain function pointer, and its cast must
  // name the type that target was made from. The row points at the record's member, which has to
  // outlive the table.
  return {name, required, &target,
          [](J& v, void* t, const Path& at) { read_into(v, *static_cast<T*>(t), at); }};
}

// Reads the named fields of an object; other keys are skipped whatever their value.
template <class J>
void read_object(J& v, const Path& at, std::string_view record,
                 std::initializer_list<Field<J>> fields) {
  if (!v.is_object()) invalid_type(v, record, at);
  // One bit for each table row, in table order, so a table can have at most 32 rows.
  uint32_t seen = 0;
  for (auto& [key, value] : v.template get_ref<Like<J, base::Json::object_t>&>()) {
    uint32_t bit = 1;
    for (const auto& f : fields) {
      if (key == f.name) {
        // Passes over a known key that has no reader, but the key still counts as seen.
        if (f.read) f.read(value, f.target, Path{&at, key, kNoIndex, at.part_level});
        seen |= bit;
        break;
      }
      bit <<= 1;
    }
  }
  uint32_t bit = 1;
  for (const auto& f : fields) {
    // For a Label with only "id" and "type", seen is 1 + 4 = 5; "name" has bit 2, 5 & 2 is 0, and
    // the read fails on it. This runs after all members are read, so a wrong type is reported
    // before a missing field.
    if (f.required && !(seen & bit)) fail(at, "missing field `" + std::string(f.name) + "`");
    bit <<= 1;
  }
}

template <class J>
void read_into(J& v, Header& out, const Path& at) {
  read_object<J>(v, at, "struct Header",
                 {field<J>("name", out.name, kRequired), field<J>("value", out.value, kRequired)});
}

template <class J>
void read_into(J& v, Body& out, const Path& at) {
  // No key is required, so an empty object is a valid Body that keeps its default values.
  read_object<J>(v, at, "struct Body",
                 {field<J>("attachmentId", out.attachmentId), field<J>("data", out.data),
                  field<J>("size", out.size)});
}

template <class J>
void read_into(J& v, Part& out, const Path& at) {
  // A copy with the same parent, not a child step, so the raised level adds nothing to the path in
  // error texts.
  Path here = at;
  ++here.part_level;
  // A part at level kMaxPartDepth is read but its "parts" member is not, whatever it holds, so
  // out.parts is left alone and the recursion is bounded. The outermost part has level 1, the same
  // count that the walks over the tree use.
  Field<J> parts = here.part_level < kMaxPartDepth ? field<J>("parts", out.parts)
                                                   : Field<J>{"parts", false, nullptr, nullptr};
  read_object<J>(v, here, "struct Part",
                 {field<J>("mimeType", out.mimeType), field<J>("filename", out.filename),
                  field<J>("headers", out.headers), field<J>("body", out.body), parts});
}

template <class J>
void read_into(J& v, Message& out, const Path& at) {
  // Only the id is required: a message read without "payload" has no part tree, and callers have
  // to check for that.
  read_object<J>(v, at, "struct Message",
                 {field<J>("id", out.id, kRequired), field<J>("labelIds", out.labelIds),
                  field<J>("snippet", out.snippet), field<J>("internalDate", out.internalDate),
                  field<J>("payload", out.payload)});
}

template <class J>
void read_into(J& v, Thread& out, const Path& at) {
  read_object<J>(v, at, "struct Thread",
                 {field<J>("id", out.id, kRequired), field<J>("messages", out.messages)});
}

template <class J>
void read_into(J& v, LabelColor& out, const Path& at) {
  read_object<J>(v, at, "struct LabelColor",
                 {field<J>("backgroundColor", out.backgroundColor, kRequired)});
}

template <class J>
void read_into(J& v, Label& out, const Path& at) {
  // A label without a color reads fine, but a color object that is present must hold its
  // backgroundColor.
  read_object<J>(v, at, "struct Label",
                 {field<J>("id", out.id, kRequired), field<J>("name", out.name, kRequired),
                  field<J>("type", out.type), field<J>("color", out.color)});
}

template <class J>
void read_into(J& v, DraftMessage& out, const Path& at) {
  read_object<J>(
      v, at, "struct DraftMessage",
      {field<J>("id", out.id, kRequired), field<J>("threadId", out.threadId, kRequired)});
}

template <class J>
void read_into(J& v, DraftRef& out, const Path& at) {
  read_object<J>(v, at, "struct DraftRef",
                 {field<J>("id", out.id, kRequired), field<J>("message", out.message, kRequired)});
}

template <class J>
void read_into(J& v, DraftList& out, const Path& at) {
  read_object<J>(v, at, "struct DraftList", {field<J>("drafts", out.drafts)});
}

template <class J>
void read_into(J& v, DraftAnswer& out, const Path& at) {
  read_object<J>(v, at, "struct DraftAnswer", {field<J>("message", out.message, kRequired)});
}

template <class J>
void read_into(J& v, TokenResponse& out, const Path& at) {
  // An answer without "refresh_token" still reads, while a missing access token or lifetime is an
  // error.
  read_object<J>(v, at, "struct TokenResponse",
                 {field<J>("access_token", out.access_token, kRequired),
                  field<J>("expires_in", out.expires_in, kRequired),
                  field<J>("refresh_token", out.refresh_token)});
}

// The fast reader: simdjson's document, read into the same records by the same rules. It only
// ever answers when it is sure; whatever it cannot decide (bad JSON, bad UTF-8, a key given twice,
// a wrong type, a missing key, an integer out of range) sends the text to the reader above, which
// gives the same record or the exact error text.
namespace fast {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Carries no reason, because the careful reader finds the exact one by itself. It is caught in
// fast::read and does not leave this namespace.
struct Unsure {};

// These must come before the templates below. The templates call read_into on types from other
// namespaces, so argument-dependent lookup would not search this one, and a record used inside a
// list, an optional or a field would not be found.
void read_into(element v, Header& out, int level);
void read_into(element v, Body& out, int level);
void read_into(element v, Part& out, int level);
void read_into(element v, Message& out, int level);
void read_into(element v, LabelColor& out, int level);
void read_into(element v, DraftMessage& out, int level);
void read_into(element v, DraftRef& out, int level);

// Whether no object anywhere in the value holds a key twice (the careful reader refuses those).
bool unique_keys(element v) {
  // simdjson keeps both members of a repeated key, and read_object would let the later one win in
  // silence. The check covers the whole document, including members that no table names.
  if (v.type() == element_type::ARRAY) {
    for (element item : simdjson::dom::array(v)) {
      if (!unique_keys(item)) return false;
    }
  } else if (v.type() == element_type::OBJECT) {
    std::vector<std::string_view> keys;
    for (auto member : simdjson::dom::object(v)) {
      if (!unique_keys(member.value)) return false;
      keys.push_back(member.key);
    }
    // Sorting brings equal keys together, so comparing neighbours is enough.
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;
  }
  return true;
}

void read_into(element v, std::string& out, int) {
  std::string_view text;
  // get() answers an error code, and a nonzero one means that the value is no string.
  if (v.get_string().get(text)) throw Unsure{};
  out.assign(text);
}

void read_into(element v, int64_t& out, int) {
  // simdjson reports an error for a number outside the signed range as well as for a wrong type,
  // so neither is stored as a wrapped value.
  if (v.get_int64().get(out)) throw Unsure{};
}

void read_into(element v, uint64_t& out, int) {
  if (v.get_uint64().get(out)) throw Unsure{};
}

template <class T>
void read_into(element v, std::vector<T>& out, int level) {
  simdjson::dom::array items;
  if (v.get_array().get(items)) throw Unsure{};
  out.clear();
  out.reserve(items.size());
  // The level passes through unchanged, so siblings in a list all start from their parent's level.
  for (element item : items) read_into(item, out.emplace_back(), level);
}

template <class T>
void read_into(element v, std::optional<T>& out, int level) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  read_into(v, out.emplace(), level);
}

// The counterpart of the careful Field, with a bare part level in place of a Path, since no error
// text is made here.
struct Field {
  std::string_view name;
  bool required;
  void* target;  // none: the key is known but not read
  void (*read)(element value, void* target, int level);
};

template <class T>
Field field(std::string_view name, T& target, bool required = false) {
  return {name, required, &target,
          [](element v, void* t, int level) { read_into(v, *static_cast<T*>(t), level); }};
}

void read_object(element v, int level, std::initializer_list<Field> fields) {
  simdjson::dom::object members;
  if (v.get_object().get(members)) throw Unsure{};
  uint32_t seen = 0;
  for (auto member : members) {
    uint32_t bit = 1;
    for (const auto& f : fields) {
      if (member.key == f.name) {
        // Unsure may be thrown from inside this call with the record half filled, which is
        // harmless only because fast::read drops that record.
        if (f.read) f.read(member.value, f.target, level);
        seen |= bit;
        break;
      }
      bit <<= 1;
    }
  }
  uint32_t bit = 1;
  for (const auto& f : fields) {
    // Uses the same bit for each row as the careful read_object, but gives up here instead of
    // naming the field.
    if (f.required && !(seen & bit)) throw Unsure{};
    bit <<= 1;
  }
}

void read_into(element v, Header& out, int level) {
  // The tables from here on must match the careful ones in names, targets and required flags. A
  // row missing here would drop the field without an error, because a successful fast read is not
  // checked again.
  read_object(v, level, {field("name", out.name, kRequired), field("value", out.value, kRequired)});
}

void read_into(element v, Body& out, int level) {
  read_object(
      v, level,
      {field("attachmentId", out.attachmentId), field("data", out.data), field("size", out.size)});
}

void read_into(element v, Part& out, int level) {
  ++level;
  // Must cut at the same level as the careful reader, or the same message would yield a deeper or
  // shallower tree depending on which reader answered.
  Field parts =
      level < kMaxPartDepth ? field("parts", out.parts) : Field{"parts", false, nullptr, nullptr};
  read_object(v, level,
              {field("mimeType", out.mimeType), field("filename", out.filename),
               field("headers", out.headers), field("body", out.body), parts});
}

void read_into(element v, Message& out, int level) {
  read_object(v, level,
              {field("id", out.id, kRequired), field("labelIds", out.labelIds),
               field("snippet", out.snippet), field("internalDate", out.internalDate),
               field("payload", out.payload)});
}

void read_into(element v, Thread& out, int level) {
  read_object(v, level, {field("id", out.id, kRequired), field("messages", out.messages)});
}

void read_into(element v, LabelColor& out, int level) {
  read_object(v, level, {field("backgroundColor", out.backgroundColor, kRequired)});
}

void read_into(element v, Label& out, int level) {
  read_object(v, level,
              {field("id", out.id, kRequired), field("name", out.name, kRequired),
               field("type", out.type), field("color", out.color)});
}

void read_into(element v, DraftMessage& out, int level) {
  read_object(v, level,
              {field("id", out.id, kRequired), field("threadId", out.threadId, kRequired)});
}

void read_into(element v, DraftRef& out, int level) {
  read_object(v, level, {field("id", out.id, kRequired), field("message", out.message, kRequired)});
}

void read_into(element v, DraftList& out, int level) {
  read_object(v, level, {field("drafts", out.drafts)});
}

void read_into(element v, DraftAnswer& out, int level) {
  read_object(v, level, {field("message", out.message, kRequired)});
}

void read_into(element v, TokenResponse& out, int level) {
  read_object(
      v, level,
      {field("access_token", out.access_token, kRequired),
       field("expires_in", out.expires_in, kRequired), field("refresh_token", out.refresh_token)});
}

// The record, or none when the careful reader must decide.
template <class T>
std::optional<T> read(std::string_view text) {
  // Reused by later calls on the same thread to save its buffers, without locks between threads.
  // Elements and their strings point into it and die at the next parse, so the records take
  // copies.
  thread_local simdjson::dom::parser parser;
  element root;
  // The order matters: root is set only when the parse succeeded, so the key check may not run
  // before it.
  if (parser.parse(text.data(), text.size()).get(root) || !unique_keys(root)) return std::nullopt;
  try {
    T out;
    read_into(root, out, 0);
    return out;
  } catch (const Unsure&) {
    return std::nullopt;
  }
}

}  // namespace fast

}  // namespace

template <class T>
T read(std::string_view json_text) {
  // A fast result is final. Otherwise the text is parsed from the start, so malformed input costs
  // both passes.
  if (std::optional<T> quick = fast::read<T>(json_text)) return std::move(*quick);
  base::Json document = parse_document(json_text);
  T out;
  // The document is a local that is not const, which selects the overloads that move strings out
  // of it.
  read_into(document, out, Path{});
  return out;
}

template <class T>
T read_value(const base::Json& value) {
  T out;
  // The const value selects the copying overloads, so the caller's document stays intact. Repeated
  // keys need no check, as a parsed object holds each key once.
  read_into(value, out, Path{});
  return out;
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new record needs a line below and a read_into for each of the two readers.
#define GMAIL_READERS(T)                          \
  template T read<T>(std::string_view json_text); \
  template T read_value<T>(const base::Json& value);

GMAIL_READERS(Thread)
GMAIL_READERS(Message)
GMAIL_READERS(Part)
GMAIL_READERS(Header)
GMAIL_READERS(Body)
GMAIL_READERS(Label)
GMAIL_READERS(LabelColor)
GMAIL_READERS(DraftRef)
GMAIL_READERS(DraftMessage)
GMAIL_READERS(DraftList)
GMAIL_READERS(DraftAnswer)
GMAIL_READERS(TokenResponse)

#undef GMAIL_READERS

}  // namespace gmail
