/*
 * Checks how JSON answers become typed records, by turning each outcome, record or error, into one
 * string and comparing it with a table row. A row names a record type and an input; the outcome
 * functions pick the reader, and the dump functions turn the record back into JSON. There are two
 * ways in: straight from text, or through an already parsed value. The first table holds both to
 * the same results, the second covers what only the text reader can detect, and the third uses the
 * value reader as the reference wherever no error text is given.
 */
#include "gmail/records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace {

using base::Json;

// Every field of a record, absent optionals as null, so a table can state a whole result.
Json dump(const std::string& text) { return text; }
// These declarations must stand above the two templates below. An unqualified call inside a
// template finds overloads declared before it, plus those in the namespaces of the argument's
// type. The records live in gmail and these overloads do not, so one declared only further down
// would not be found for, say, a vector of Header.
Json dump(const gmail::Header& h);
Json dump(const gmail::Body& b);
Json dump(const gmail::Part& p);
Json dump(const gmail::Message& m);
Json dump(const gmail::LabelColor& c);
Json dump(const gmail::DraftMessage& m);

// An empty optional becomes JSON null, so an absent field stays distinct from one holding an empty
// string.
template <class T>
Json dump(const std::optional<T>& value) {
  return value ? dump(*value) : Json();
}

template <class T>
Json dump(const std::vector<T>& list) {
  // Starting from an explicit array makes an empty list print as [] and not as null, which is what
  // a default Json would give.
  Json out = Json::array();
  for (const auto& item : list) out.push_back(dump(item));
  return out;
}

Json dump(const gmail::Header& h) { return {{"name", h.name}, {"value", h.value}}; }
Json dump(const gmail::Body& b) {
  return {{"attachmentId", dump(b.attachmentId)}, {"data", dump(b.data)}, {"size", b.size}};
}
// Parts nest: the call for p.parts goes through the vector template and back into this function,
// one level for each level of the message tree.
Json dump(const gmail::Part& p) {
  return {{"mimeType", p.mimeType},
          {"filename", p.filename},
          {"headers", dump(p.headers)},
          {"body", dump(p.body)},
          {"parts", dump(p.parts)}};
}
Json dump(const gmail::Message& m) {
  return {{"id", m.id},
          {"labelIds", dump(m.labelIds)},
          {"snippet", m.snippet},
          {"internalDate", m.internalDate},
          {"payload", dump(m.payload)}};
}
Json dump(const gmail::Thread& t) { return {{"id", t.id}, {"messages", dump(t.messages)}}; }
Json dump(const gmail::LabelColor& c) { return {{"backgroundColor", c.backgroundColor}}; }
Json dump(const gmail::Label& l) {
  return {{"id", l.id}, {"name", l.name}, {"type", l.type}, {"color", dump(l.color)}};
}
Json dump(const gmail::DraftMessage& m) { return {{"id", m.id}, {"threadId", m.threadId}}; }
Json dump(const gmail::DraftRef& d) { return {{"id", d.id}, {"message", dump(d.message)}}; }
Json dump(const gmail::TokenResponse& t) {
  return {{"access_token", t.access_token},
          {"expires_in", t.expires_in},
          {"refresh_token", dump(t.refresh_token)}};
}

// A run-time tag for the record type, so that one table can mix types although the readers are
// templates. A new enumerator also needs a branch in the switch below.
enum class Kind { Thread, Message, Part, Header, Body, Label, DraftRef, TokenResponse };

// The record read from `json` as compact JSON, or "error: " and the error's text.
template <class T>
std::string outcome(std::string_view json, bool from_text) {
  try {
    // Both routes start from the same bytes. The text route hands them to the reader directly; the
    // other parses first, replacing invalid UTF-8, and then reads the finished value. Only the
    // first can notice a repeated key, because the parsed object has already merged it.
    T record =
        from_text ? gmail::read<T>(json) : gmail::read_value<T>(base::parse_json_lossy(json));
    // Dumping the record, instead of comparing fields one by one, means a wrong default in a field
    // the row is not about also fails the row.
    return base::dump_json(dump(record));
  } catch (const base::Error& e) {
    // A dumped record starts with a brace, so the prefix keeps an error from ever matching an
    // expected record. Exceptions of other types are not caught here and fail the test.
    return "error: " + e.text();
  }
}

std::string outcome(Kind kind, std::string_view json, bool from_text) {
  // There is no default branch, which lets compilers that check switches over enums report an
  // enumerator left out here.
  switch (kind) {
    case Kind::Thread:
      return outcome<gmail::Thread>(json, from_text);
    case Kind::Message:
      return outcome<gmail::Message>(json, from_text);
    case Kind::Part:
      return outcome<gmail::Part>(json, from_text);
    case Kind::Header:
      return outcome<gmail::Header>(json, from_text);
    case Kind::Body:
      return outcome<gmail::Body>(json, from_text);
    case Kind::Label:
      return outcome<gmail::Label>(json, from_text);
    case Kind::DraftRef:
      return outcome<gmail::DraftRef>(json, from_text);
    case Kind::TokenResponse:
      return outcome<gmail::TokenResponse>(json, from_text);
  }
  // Reached only if kind holds a value outside the enumerators; the empty string then matches
  // neither a record nor an error.
  return {};
}

struct Case {
  Kind kind;
  const char* json;
  // Exactly one of the two pointers is set in each row. If both were null, the expected text would
  // be built from a null pointer, which is undefined behaviour.
  const char* record;  // the expected dump; nullptr: `error` is expected
  const char* error;
};

std::string expected(const Case& c) {
  // The expected record is parsed and dumped again, so rows may be spread over several lines and
  // indented without affecting the comparison. An expected error is taken literally, down to its
  // punctuation.
  return c.record ? base::dump_json(base::parse_json(c.record)) : std::string("error: ") + c.error;
}

constexpr const char* kEmptyBody = R"({"attachmentId":null,"data":null,"size":0})";

TEST(Records, BothReadersApplyTheSameFieldRules) {
  // What {} reads as: absent strings are empty, absent lists are empty, and the absent body is
  // null.
  const std::string empty_part =
      std::string(R"({"mimeType":"","filename":"","headers":[],"body":null,"parts":[]})");
  // The child comes from {"body":{}}. A body that is present but empty is a real Body with size 0,
  // unlike the null body of its parent, which has none in the input.
  const std::string part_with_child =
      std::string(R"({"mimeType":"","filename":"","headers":[{"name":"A","value":"1"}],)") +
      R"("body":null,"parts":[{"mimeType":"","filename":"","headers":[],"body":)" + kEmptyBody +
      R"(,"parts":[]}]})";
  // The input for this record also carries historyId, threadId, sizeEstimate and partId. None of
  // them appears here, because the records have no such fields and the readers skip them.
  const std::string full_thread_record =
      std::string(R"({"id":"t1","messages":[{"id":"m1","labelIds":["INBOX","UNREAD"],)") +
      R"("snippet":"Hi there","internalDate":"1700000000000","payload":{)" +
      R"("mimeType":"multipart/alternative","filename":"","headers":[{"name":"Subject",)" +
      R"("value":"Hello"}],"body":)" + kEmptyBody +
      R"(,"parts":[{"mimeType":"text/plain","filename":"","headers":[],"body":)" +
      R"({"attachmentId":null,"data":"aGk","size":2},"parts":[]}]}}]})";
  // The rows fix these rules. A required field such as id must be present. An optional one such as
  // payload may be absent or null, with the same result. A defaulted one such as snippet may be
  // absent, but null is an error. Errors start with the path to the object that lacks a field, or
  // to the value of the wrong type: messages[1] for a second message without an id, labelIds[1]
  // for a number among the labels. At the top level there is no path. Some rows point into the
  // strings above, which must outlive the table.
  const Case cases[] = {
      // Threads and messages.
      {Kind::Thread,
       R"({"id":"t1","historyId":"99","messages":[{"id":"m1","threadId":"t1",
           "labelIds":["INBOX","UNREAD"],"snippet":"Hi there","internalDate":"1700000000000",
           "sizeEstimate":120,"payload":{"partId":"","mimeType":"multipart/alternative",
           "filename":"","headers":[{"name":"Subject","value":"Hello"}],"body":{"size":0},
           "parts":[{"partId":"0","mimeType":"text/plain","filename":"","headers":[],
           "body":{"size":2,"data":"aGk"}}]}}]})",
       full_thread_record.c_str(), nullptr},
      {Kind::Thread, R"({"id":"t1"})", R"({"id":"t1","messages":[]})", nullptr},
      {Kind::Thread, R"({"messages":[]})", nullptr, "missing field `id`"},
      {Kind::Thread, R"({"id":null})", nullptr, "id: invalid type: null, expected a string"},
      {Kind::Thread, R"({"id":"t","messages":null})", nullptr,
       "messages: invalid type: null, expected a sequence"},
      {Kind::Thread, R"({"id":"t","messages":{}})", nullptr,
       "messages: invalid type: map, expected a sequence"},
      {Kind::Thread, R"(["t"])", nullptr, "invalid type: sequence, expected struct Thread"},
      {Kind::Thread, R"({"id":"t","messages":[{"id":"m"},{"threadId":"t"}]})", nullptr,
       "messages[1]: missing field `id`"},
      {Kind::Thread, R"({"id":"t","messages":[{"id":"m","payload":{"headers":[{"name":"To"}]}}]})",
       nullptr, "messages[0].payload.headers[0]: missing field `value`"},
      {Kind::Thread, R"({"ID":"t","Id":"u"})", nullptr, "missing field `id`"},
      // Unknown keys are skipped whatever they hold.
      {Kind::Thread, R"({"x":{"deep":[1,{"id":7}]},"id":"t","y":[[null]],"z":-1.5,"w":true})",
       R"({"id":"t","messages":[]})", nullptr},
      // Bytes that are not UTF-8 read as U+FFFD.
      {Kind::Thread,
       "{\"id\":\"a\xff"
       "b\"}",
       "{\"id\":\"a\xEF\xBF\xBD"
       "b\",\"messages\":[]}",
       nullptr},
      {Kind::Message, R"({"id":"m","labelIds":["A"],"snippet":"s","internalDate":"5"})",
       R"({"id":"m","labelIds":["A"],"snippet":"s","internalDate":"5","payload":null})", nullptr},
      {Kind::Message, R"({"id":"m","payload":null})",
       R"({"id":"m","labelIds":[],"snippet":"","internalDate":"","payload":null})", nullptr},
      {Kind::Message, R"({"id":"m","labelIds":["A",1]})", nullptr,
       "labelIds[1]: invalid type: integer `1`, expected a string"},
      {Kind::Message, R"({"id":"m","snippet":null})", nullptr,
       "snippet: invalid type: null, expected a string"},
      {Kind::Message, R"({"id":"m","labelIds":null})", nullptr,
       "labelIds: invalid type: null, expected a sequence"},
      {Kind::Message, R"({"id":"m","internalDate":1700000000000})", nullptr,
       "internalDate: invalid type: integer `1700000000000`, expected a string"},
      {Kind::Message, R"({"id":"m","payload":"x"})", nullptr,
       "payload: invalid type: string \"x\", expected struct Part"},
      // Parts, headers and bodies.
      {Kind::Part, R"({})", empty_part.c_str(), nullptr},
      {Kind::Part, R"({"body":null})", empty_part.c_str(), nullptr},
      {Kind::Part, R"({"parts":"x"})", nullptr,
       "parts: invalid type: string \"x\", expected a sequence"},
      {Kind::Part, R"({"headers":[{"name":"A","value":"1","extra":0}],"parts":[{"body":{}}]})",
       part_with_child.c_str(), nullptr},
      {Kind::Part, R"({"parts":[{},{"filename":false}]})", nullptr,
       "parts[1].filename: invalid type: boolean `false`, expected a string"},
      {Kind::Header, R"({"name":"A","value":""})", R"({"name":"A","value":""})", nullptr},
      {Kind::Header, R"({"value":"v"})", nullptr, "missing field `name`"},
      {Kind::Header, R"({"name":"A","value":["v"]})", nullptr,
       "value: invalid type: sequence, expected a string"},
      {Kind::Body, R"({})", kEmptyBody, nullptr},
      {Kind::Body, R"({"attachmentId":null,"data":null,"size":0})", kEmptyBody, nullptr},
      {Kind::Body, R"({"attachmentId":"A1","size":9223372036854775807})",
       R"({"attachmentId":"A1","data":null,"size":9223372036854775807})", nullptr},
      {Kind::Body, R"({"size":-9223372036854775808})",
       R"({"attachmentId":null,"data":null,"size":-9223372036854775808})", nullptr},
      {Kind::Body, R"({"size":12.0})", nullptr,
       "size: invalid type: floating point `12.0`, expected i64"},
      {Kind::Body, R"({"size":1e2})", nullptr,
       "size: invalid type: floating point `100.0`, expected i64"},
      {Kind::Body, R"({"size":"12"})", nullptr, "size: invalid type: string \"12\", expected i64"},
      {Kind::Body, R"({"size":9223372036854775808})", nullptr,
       "size: invalid value: integer `9223372036854775808`, expected i64"},
      {Kind::Body, R"({"size":null})", nullptr, "size: invalid type: null, expected i64"},
      {Kind::Body, R"({"data":5})", nullptr, "data: invalid type: integer `5`, expected a string"},
      // Labels.
      {Kind::Label,
       R"({"id":"Label_1","name":"Work","type":"user","messageListVisibility":"show",
           "color":{"textColor":"#000000","backgroundColor":"#ffffff"}})",
       R"({"id":"Label_1","name":"Work","type":"user","color":{"backgroundColor":"#ffffff"}})",
       nullptr},
      {Kind::Label, R"({"id":"INBOX","name":"INBOX","color":null})",
       R"({"id":"INBOX","name":"INBOX","type":"","color":null})", nullptr},
      {Kind::Label, R"({"id":"L","name":"n","color":{"textColor":"#000000"}})", nullptr,
       "color: missing field `backgroundColor`"},
      {Kind::Label, R"({"id":"L"})", nullptr, "missing field `name`"},
      {Kind::Label, R"({"id":"L","name":"n","type":null})", nullptr,
       "type: invalid type: null, expected a string"},
      // Drafts.
      {Kind::DraftRef, R"({"id":"d","message":{"id":"m","threadId":"t","labelIds":["DRAFT"]}})",
       R"({"id":"d","message":{"id":"m","threadId":"t"}})", nullptr},
      {Kind::DraftRef, R"({"id":"d"})", nullptr, "missing field `message`"},
      {Kind::DraftRef, R"({"id":"d","message":{"id":"m"}})", nullptr,
       "message: missing field `threadId`"},
      {Kind::DraftRef, R"({"id":"d","message":null})", nullptr,
       "message: invalid type: null, expected struct DraftMessage"},
      // Token answers.
      {Kind::TokenResponse,
       R"({"access_token":"a","expires_in":3599,"scope":"s","token_type":"Bearer"})",
       R"({"access_token":"a","expires_in":3599,"refresh_token":null})", nullptr},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":0,"refresh_token":null})",
       R"({"access_token":"a","expires_in":0,"refresh_token":null})", nullptr},
      {Kind::TokenResponse,
       R"({"access_token":"a","expires_in":18446744073709551615,"refresh_token":"r"})",
       R"({"access_token":"a","expires_in":18446744073709551615,"refresh_token":"r"})", nullptr},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":-1})", nullptr,
       "expires_in: invalid value: integer `-1`, expected u64"},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":18446744073709551616})", nullptr,
       "expires_in: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":"3599"})", nullptr,
       "expires_in: invalid type: string \"3599\", expected u64"},
      {Kind::TokenResponse, R"({"access_token":"a"})", nullptr, "missing field `expires_in`"},
      {Kind::TokenResponse, R"({"expires_in":1})", nullptr, "missing field `access_token`"},
  };
  for (const auto& c : cases) {
    // The same expectation serves both readers, and the "text" or "value" label in the failure
    // output tells which of them departed from it.
    EXPECT_EQ(outcome(c.kind, c.json, true), expected(c)) << "text: " << c.json;
    EXPECT_EQ(outcome(c.kind, c.json, false), expected(c)) << "value: " << c.json;
  }
}

// A parsed value cannot hold a key twice, and bad syntax never reaches the value reader.
TEST(Records, TextReaderRejectsRepeatedKeysAndBadSyntax) {
  // Repeated keys are refused even inside values that are otherwise skipped, as in x[1]. Keys are
  // tracked per object: id may occur in the thread, in the skipped ids object and in each message.
  // Names are compared after unescaping and printed escaped again, so a key with a line break
  // shows as a\nb in the error. Syntax errors keep the JSON library's own text and position:
  // {"id":"t" is nine characters long, so the missing brace is reported at column 10.
  const Case cases[] = {
      {Kind::Thread, R"({"id":"a","id":"b"})", nullptr, "duplicate field `id`"},
      {Kind::Thread, R"({"id":"t","messages":[{"id":"m","payload":{"body":{"size":1,"size":1}}}]})",
       nullptr, "messages[0].payload.body: duplicate field `size`"},
      {Kind::Thread, R"({"id":"t","x":[0,{"k":1,"k":1}]})", nullptr, "x[1]: duplicate field `k`"},
      {Kind::Thread, "{\"id\":\"t\",\"a\\nb\":1,\"a\\nb\":2}", nullptr, "duplicate field `a\\nb`"},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":1,"expires_in":1})", nullptr,
       "duplicate field `expires_in`"},
      {Kind::Thread, R"({"id":"a","ids":{"id":1},"messages":[{"id":"m"},{"id":"n"}]})",
       R"({"id":"a","messages":[{"id":"m","labelIds":[],"snippet":"","internalDate":"",
           "payload":null},{"id":"n","labelIds":[],"snippet":"","internalDate":"",
           "payload":null}]})",
       nullptr},
      {Kind::Thread, R"({"id":"t")", nullptr,
       "[json.exception.parse_error.101] parse error at line 1, column 10: syntax error while "
       "parsing object - unexpected end of input; expected '}'"},
      {Kind::Thread, R"({"id":"t"} x)", nullptr,
       "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error while "
       "parsing value - invalid literal; last read: '\"t\"} x'; expected end of input"},
      {Kind::Thread, "", nullptr,
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    // Only the text route runs here. For a repeated key the value route would give a record, not
    // an error, so the two cannot share these expectations.
    EXPECT_EQ(outcome(c.kind, c.json, true), expected(c)) << c.json;
  }
}

// Texts where a fast JSON parser could decide differently from the careful one: the answer must
// be the careful reader's, record or error text. Without an error given, the record must be the
// one the value reader reads from the same text.
TEST(Records, TextReaderGivesTheCarefulAnswerOnEdgeCases) {
  // 2000 nested arrays sit under a key the record does not have. Skipping an unknown value must
  // therefore cope with deep nesting, and the record is still expected to be read.
  const std::string deep =
      std::string(R"({"id":"t","x":)") + std::string(2000, '[') + std::string(2000, ']') + "}";
  std::string deep_parts = R"({"mimeType":"leaf"})";
  // Each turn wraps the part in one more object and one more array, so the 70 turns give 71 nested
  // parts and 141 levels of JSON. Unlike the arrays above, these levels are all read into records.
  for (int i = 0; i < 70; ++i) deep_parts = R"({"parts":[)" + deep_parts + "]}";
  // The number is pasted in without quotes, so the parser sees its exact spelling: -0, 1E2 and 1.0
  // would lose their form if they passed through a C++ number first. It sits deep in the thread to
  // exercise the error path as well.
  auto size = [](const std::string& number) {
    return R"({"id":"t","messages":[{"id":"m","payload":{"body":{"size":)" + number + "}}}]}";
  };
  const std::string at_size = "messages[0].payload.body.size: ";
  struct Edge {
    Kind kind;
    // Owned strings, not pointers as in Case, because many of these inputs and errors are put
    // together at run time.
    std::string json;
    std::string error;  // empty: a record, the value reader's
  };
  // Integer limits are tried at and just past the edge. For the signed size, 9223372036854775807
  // is read and one more is still an integer but an invalid value. For the unsigned expires_in,
  // 18446744073709551615 is read, while one more no longer fits any integer type, is parsed as
  // floating point and so fails as an invalid type. 1E2 and 1.0 fail too, although their values
  // are whole. In the surrogate row, column 50 is the closing quote, the first character that
  // cannot continue the pair.
  const Edge cases[] = {
      {Kind::Thread, R"({"id":"t","messages":[{"id":"m","snippet":"\ud800"}]})",
       "[json.exception.parse_error.101] parse error at line 1, column 50: syntax error while "
       "parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {Kind::Thread, R"({"id":"\u00e9\ud83d\ude00 a\u0000b"})", ""},
      {Kind::Thread, "{\"id\":\"t\xff\"}", ""},
      {Kind::Thread, "\xEF\xBB\xBF{\"id\":\"t\"}", ""},
      {Kind::Thread, "{\"id\":\"t\"} \n\t", ""},
      {Kind::Thread, R"({"id":"t","x":{"a":[{"b":1,"b":2}]}})", "x.a[0]: duplicate field `b`"},
      {Kind::Thread, R"({"id":"t","messages":[{"id":"m","labelIds":null}]})",
       "messages[0].labelIds: invalid type: null, expected a sequence"},
      {Kind::Thread, size("-0"), ""},
      {Kind::Thread, size("1E2"), at_size + "invalid type: floating point `100.0`, expected i64"},
      {Kind::Thread, size("1.0"), at_size + "invalid type: floating point `1.0`, expected i64"},
      {Kind::Thread, size("9223372036854775807"), ""},
      {Kind::Thread, size("9223372036854775808"),
       at_size + "invalid value: integer `9223372036854775808`, expected i64"},
      {Kind::Thread, size("-9223372036854775808"), ""},
      {Kind::Thread, size("123456789012345678901234567890"),
       at_size + "invalid type: floating point `1.2345678901234568e+29`, expected i64"},
      {Kind::Thread, deep, ""},
      {Kind::Part, deep_parts, ""},
      {Kind::Thread, "[]", "invalid type: sequence, expected struct Thread"},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":18446744073709551615})", ""},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":18446744073709551616})",
       "expires_in: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {Kind::TokenResponse, R"({"access_token":"a","expires_in":-1})",
       "expires_in: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    // With an empty error the wanted text comes from the value reader at run time, so such a row
    // checks that the two readers agree and does not spell out the record.
    std::string want = c.error.empty() ? outcome(c.kind, c.json, false) : "error: " + c.error;
    // The failure message shows only the first 80 bytes, since the deep input is over 4000
    // characters long.
    EXPECT_EQ(outcome(c.kind, c.json, true), want) << c.json.substr(0, 80);
  }
}

}  // namespace
