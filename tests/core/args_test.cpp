/*
 * Checks how Args turns a command's JSON arguments into typed values, and the exact error text
 * when a value is missing or has the wrong type. A table pairs a reader kind and argument JSON
 * with either the compact JSON of the result or the error's reason. Rows go through read, which
 * calls the matching Args method and folds what it returns back into JSON, so one text comparison
 * serves every return type. A second test pins down which argument is blamed when two are bad.
 */
#include "core/args.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

// Picks the Args method a table row exercises. A new kind also needs a case in read; without one,
// read falls out of its switch and yields null.
enum class Kind {
  string,
  optional_string,
  boolean,
  integer,
  optional_integer,
  strings,
  optional_strings,
  value,
  record
};

// A record reader in the way compose reads a Draft: its own error text.
base::Json read_named(const base::Json& v) {
  if (!v.is_object() || !v.contains("n")) throw base::Error("missing field `n`");
  return v["n"];
}

// An empty optional becomes JSON null, which the table writes as "null". Errors thrown by Args
// pass through untouched so that the test can inspect their text.
base::Json read(const Args& a, Kind kind, const char* key) {
  switch (kind) {
    case Kind::string:
      return a.string(key);
    case Kind::optional_string: {
      auto v = a.optional_string(key);
      return v ? base::Json(*v) : base::Json();
    }
    case Kind::boolean:
      return a.boolean(key);
    case Kind::integer:
      return a.integer(key);
    case Kind::optional_integer: {
      auto v = a.optional_integer(key);
      return v ? base::Json(*v) : base::Json();
    }
    case Kind::strings:
      return a.strings(key);
    case Kind::optional_strings: {
      auto v = a.optional_strings(key);
      return v ? base::Json(*v) : base::Json();
    }
    case Kind::value:
      return a.value(key);
    case Kind::record:
      // The callback converts the value found at the key, and its own error text lands behind the
      // same prefix as the built-in ones. A missing key is reported before the callback's check
      // matters.
      return a.record(key, read_named);
  }
  return {};
}

TEST(ArgsReader, ValuesAndExactErrorTexts) {
  struct Case {
    Kind kind;
    const char* args;
    const char* result;  // compact JSON of the value read, or nullptr for an error
    const char* reason;  // after "invalid args `k` for command `cmd`: "
  };
  // The integer rows probe the limits: 9223372036854775807 reads back whole, one more is an
  // "invalid value" rather than an "invalid type", and 1.0 is refused as floating point although
  // it is whole. Arguments that are an array report a missing key, not a wrong type.
  const Case cases[] = {
      {Kind::string, R"({"k":"x"})", R"("x")", nullptr},
      {Kind::string, R"({})", nullptr, "command cmd missing required key k"},
      {Kind::string, R"({"k":null})", nullptr, "invalid type: null, expected a string"},
      {Kind::string, R"({"k":5})", nullptr, "invalid type: integer `5`, expected a string"},
      {Kind::string, R"({"k":-1.5})", nullptr,
       "invalid type: floating point `-1.5`, expected a string"},
      {Kind::string, R"({"k":true})", nullptr, "invalid type: boolean `true`, expected a string"},
      {Kind::string, R"({"k":[]})", nullptr, "invalid type: sequence, expected a string"},
      {Kind::string, R"({"k":{}})", nullptr, "invalid type: map, expected a string"},
      {Kind::optional_string, R"({})", "null", nullptr},
      {Kind::optional_string, R"({"k":null})", "null", nullptr},
      {Kind::optional_string, R"({"k":1})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {Kind::boolean, R"({"k":false})", "false", nullptr},
      {Kind::boolean, R"({"k":"true"})", nullptr,
       R"(invalid type: string "true", expected a boolean)"},
      {Kind::boolean, R"({"k":0})", nullptr, "invalid type: integer `0`, expected a boolean"},
      {Kind::integer, R"({"k":-9223372036854775808})", "-9223372036854775808", nullptr},
      {Kind::integer, R"({"k":9223372036854775807})", "9223372036854775807", nullptr},
      {Kind::integer, R"({"k":9223372036854775808})", nullptr,
       "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
      {Kind::integer, R"({"k":1.0})", nullptr,
       "invalid type: floating point `1.0`, expected a signed 64-bit integer"},
      {Kind::integer, R"({"k":"1"})", nullptr,
       R"(invalid type: string "1", expected a signed 64-bit integer)"},
      {Kind::optional_integer, R"({"k":null})", "null", nullptr},
      {Kind::optional_integer, R"({"k":3})", "3", nullptr},
      {Kind::strings, R"({"k":["a","b"]})", R"(["a","b"])", nullptr},
      {Kind::strings, R"({"k":[]})", "[]", nullptr},
      {Kind::strings, R"({"k":"a"})", nullptr, R"(invalid type: string "a", expected a sequence)"},
      {Kind::strings, R"({"k":["a",2]})", nullptr, "invalid type: integer `2`, expected a string"},
      {Kind::strings, R"({"k":null})", nullptr, "invalid type: null, expected a sequence"},
      {Kind::optional_strings, R"({"k":null})", "null", nullptr},
      {Kind::optional_strings, R"({})", "null", nullptr},
      {Kind::optional_strings, R"({"k":[null]})", nullptr, "invalid type: null, expected a string"},
      {Kind::value, R"({"k":null})", "null", nullptr},
      {Kind::value, R"({"k":{"z":1,"a":2}})", R"({"z":1,"a":2})", nullptr},
      {Kind::value, R"({})", nullptr, "command cmd missing required key k"},
      {Kind::string, R"([1,2])", nullptr, "command cmd missing required key k"},
      {Kind::record, R"({"k":{"n":"x"}})", R"("x")", nullptr},
      {Kind::record, R"({"k":{}})", nullptr, "missing field `n`"},
      {Kind::record, R"({"k":null})", nullptr, "missing field `n`"},
      {Kind::record, R"({})", nullptr, "command cmd missing required key k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto json = base::parse_json(c.args);
    Args args("cmd", json);
    // A row without a result must carry a reason, because the reason is appended to a std::string
    // below.
    if (c.result) {
      // Comparing text also checks key order: {"z":1,"a":2} must not come back sorted.
      EXPECT_EQ(base::dump_json(read(args, c.kind, "k")), c.result);
    } else {
      try {
        read(args, c.kind, "k");
        // Unlike FAIL, this records the failure and goes on to the remaining rows.
        ADD_FAILURE() << "read succeeded";
      } catch (const base::Error& e) {
        EXPECT_EQ(e.text(), std::string("invalid args `k` for command `cmd`: ") + c.reason);
      }
    }
  }
}

// Both values are bad for a string reader, 5 and null alike. Each read checks its own key at once,
// so the order of the calls decides that `account` is named and `id` is not reached.
TEST(ArgsReader, TheFirstArgumentReadDecidesTheError) {
  auto json = base::parse_json(R"({"account":5,"id":null})");
  Args args("thread", json);
  try {
    args.string("account");
    args.string("id");
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(),
              "invalid args `account` for command `thread`: invalid type: integer `5`, expected a "
              "string");
  }
}

}  // namespace
