// Reading the page's draft record, with the JSON reader's rules and texts: members are read in
// the order the object holds them, so a wrongly typed one is reported before a missing one.
#include <string>

#include "base/error.h"
#include "compose/compose.h"

namespace {

// An error inside an attachment carries its place: with at "attachments[1]" the text becomes
// "attachments[1]: missing field `data`". An empty at stands for the draft itself and adds no
// prefix.
[[noreturn]] void fail(const std::string& at, const std::string& problem) {
  throw base::Error(at.empty() ? problem : at + ": " + problem);
}

[[noreturn]] void invalid_type(const std::string& at, const base::Json& v, const char* expected) {
  fail(at, "invalid type: " + base::describe_json(v) + ", expected " + expected);
}

std::string member_path(const std::string& at, const std::string& key) {
  return at.empty() ? key : at + "." + key;
}

// A missing key throws for required and leaves the target untouched for defaulted and optional.
// Null is accepted for optional alone, so a null cc is an error although cc may be left out.
enum class Kind { required, defaulted, optional };

// Each entry sets exactly one of text and maybe, and read_record chooses its branch by maybe, not
// by kind. An optional field therefore passes nullptr for text ahead of its target.
struct TextField {
  const char* key;
  Kind kind;
  std::string* text = nullptr;                  // required and defaulted fields
  std::optional<std::string>* maybe = nullptr;  // optional fields (null reads as none)
};

// Reads the listed text fields of an object; `rest` sees every other member by key.
template <class Rest>
void read_record(const base::Json& v, const std::string& at, const char* kind,
                 std::initializer_list<TextField> fields, Rest&& rest) {
  if (!v.is_object()) invalid_type(at, v, kind);
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : v.items()) {
    size_t i = 0;
    for (const auto& f : fields) {
      if (key == f.key) break;
      ++i;
    }
    if (i == fields.size()) {
      rest(key, value);
      continue;
    }
    const TextField& f = fields.begin()[i];
    seen[i] = true;
    if (f.maybe && value.is_null()) {
      f.maybe->reset();
      continue;
    }
    if (!value.is_string()) invalid_type(member_path(at, key), value, "a string");
    if (f.maybe) {
      *f.maybe = value.template get<std::string>();
    } else {
      *f.text = value.template get<std::string>();
    }
  }
  // Missing fields are looked for once all members have been read, in the order of the list:
  // {"cc": 5} fails on the type of cc although `to` is absent too, while {} fails on `to`.
  size_t i = 0;
  for (const auto& f : fields) {
    if (f.kind == Kind::required && !seen[i]) {
      fail(at, std::string("missing field `") + f.key + "`");
    }
    ++i;
  }
}

// All three members are required, so a file without a known type has to carry an empty mime rather
// than omit it.
OutgoingFile read_file(const base::Json& v, const std::string& at) {
  OutgoingFile f;
  read_record(v, at, "struct OutgoingFile",
              {{"name", Kind::required, &f.name},
               {"mime", Kind::required, &f.mime},
               {"data", Kind::required, &f.data}},
              [](const std::string&, const base::Json&) {});
  return f;
}

}  // namespace

Draft read_draft(const base::Json& value) {
  Draft d;
  read_record(
      value, "", "struct Draft",
      {{"to", Kind::required, &d.to},
       {"cc", Kind::defaulted, &d.cc},
       {"bcc", Kind::defaulted, &d.bcc},
       {"subject", Kind::required, &d.subject},
       {"body", Kind::required, &d.body},
       {"thread_id", Kind::optional, nullptr, &d.thread_id},
       {"in_reply_to", Kind::optional, nullptr, &d.in_reply_to},
       {"references", Kind::optional, nullptr, &d.references},
       {"from_name", Kind::optional, nullptr, &d.from_name},
       {"html", Kind::optional, nullptr, &d.html}},
      [&](const std::string& key, const base::Json& files) {
        if (key != "attachments") return;
        // Leaving the key out gives no attachments, but null is refused like any other value that
        // isn't an array.
        if (!files.is_array()) invalid_type(key, files, "a sequence");
        d.attachments.clear();
        d.attachments.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
          // The index goes into the path, so a number as the second file's name is reported at
          // "attachments[1].name". The first bad file ends the whole read.
          d.attachments.push_back(read_file(files[i], "attachments[" + std::to_string(i) + "]"));
        }
      });
  return d;
}
