/*
 * Checks how message content is read from a Gmail payload: dates, base64 data, charset labels,
 * body choice, attachments, text bodies held apart and the limit on nesting. Most tests are tables
 * of inputs with expected results, where a null pointer stands for no result as opposed to an
 * empty one. The depth tests build the same tree both as JSON and directly in code, because the
 * readers and the walks each have to keep the limit by themselves.
 */
#include "gmail/content.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "base/json.h"
#include "gmail/records.h"

namespace {

using gmail::Part;

Part part(const char* json) { return gmail::read<Part>(json); }

TEST(Content, DateMsReadsSignedDecimalOrGivesZero) {
  struct Case {
    const char* text;
    int64_t ms;
  };
  // The whole text must be one number with at most one sign. The two ends of the int64_t range
  // read exactly, and one step beyond either gives 0 instead of wrapping or clamping.
  const Case cases[] = {
      {"1700000000000", 1700000000000},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"", 0},
      {" 5", 0},
      {"5 ", 0},
      {"5a", 0},
      {"5.0", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"-+5", 0},
      {"++5", 0},
  };
  for (const auto& c : cases) {
    gmail::Message m;
    m.internalDate = c.text;
    EXPECT_EQ(gmail::date_ms(m), c.ms) << '"' << c.text << '"';
  }
}

TEST(Content, DecodeDataTakesUrlSafeBase64WithOptionalPadding) {
  struct Case {
    const char* data;
    const char* bytes;  // nullptr: none
  };
  // Padding may be missing or short but not in excess: "Zg", "Zg=" and "Zg==" give "f", "Zg==="
  // gives none. "aGVsb" leaves a single character over, whose 6 bits cannot make a byte. "Zh" has
  // a bit set after its only full byte, so it is refused although "Zg" is accepted.
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"Zg==", "f"},
      {"Zg=", "f"},
      {"Zg", "f"},
      {"-_-_", "\xfb\xff\xbf"},
      {"", ""},
      {"Zg===", nullptr},
      {"aGVsbG8==", nullptr},
      {"Zg==Zg", nullptr},
      {"aGVs\nbG8", nullptr},
      {"aGVsbG8\r\n", nullptr},
      {"aGV sbG8", nullptr},
      {"+_-_", nullptr},
      {"-/-_", nullptr},
      {"aGVsb", nullptr},
      {"Zh", nullptr},
  };
  for (const auto& c : cases) {
    auto bytes = gmail::decode_data(c.data);
    // An empty input decodes to an empty string, which must stay distinct from a failure.
    if (c.bytes) {
      EXPECT_EQ(bytes, std::optional<std::string>(c.bytes)) << c.data;
    } else {
      EXPECT_EQ(bytes, std::nullopt) << c.data;
    }
  }
}

TEST(Content, CharsetIsTheParameterOfTheFirstContentType) {
  struct Case {
    std::vector<gmail::Header> headers;
    const char* charset;  // nullptr: none
  };
  // Header names match in any case, and only the first Content-Type counts, even if it has no
  // charset. Blanks around the value go, including U+00A0 and U+3000, but blanks inside double
  // quotes stay, so a quoted " Big5 " keeps its spaces. Single quotes are part of the value.
  // "charset=" gives an empty string, while "charset" without "=" gives none.
  const Case cases[] = {
      {{{"Content-Type", "text/plain; charset=\"UTF-8\""}}, "UTF-8"},
      {{{"content-type", "text/plain; Charset = 'latin1'"}}, "'latin1'"},
      {{{"Subject", "a; charset=koi8-r"}, {"CONTENT-TYPE", "text/html;charset=ISO-8859-1;x=y"}},
       "ISO-8859-1"},
      {{{"Content-Type", "text/plain; format=flowed; charset=\" Big5 \" "}}, " Big5 "},
      {{{"Content-Type", "text/plain; charset=\"\"utf-8\"\""}}, "utf-8"},
      {{{"Content-Type", "text/plain;\u00a0charset=utf-8\u3000"}}, "utf-8"},
      {{{"Content-Type", "text/plain; charset="}}, ""},
      {{{"Content-Type", "text/plain; charset=a=b"}}, "a=b"},
      {{{"Content-Type", "charset=utf-8"}}, "utf-8"},
      {{{"Content-Type", "text/plain"}, {"Content-Type", "text/plain; charset=utf-8"}}, nullptr},
      {{{"Content-Type", "text/plain; charset"}}, nullptr},
      {{{"Content-Type", "text/plain; xcharset=utf-8"}}, nullptr},
      {{{"Content-Types", "text/plain; charset=utf-8"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = gmail::charset(c.headers);
    if (c.charset) {
      EXPECT_EQ(got, std::optional<std::string>(c.charset)) << c.headers.back().value;
    } else {
      // back() on an empty list is undefined, and the last case has no headers, hence the test for
      // empty.
      EXPECT_EQ(got, std::nullopt) << (c.headers.empty() ? "" : c.headers.back().value);
    }
  }
}

struct WalkCase {
  const char* payload;
  const char* wanted;
  const char* text;  // nullptr: none
};

// Reads a fresh tree for each case, so no case can affect the next; the message prints the payload
// because many cases share a wanted type.
void expect_bodies(const std::vector<WalkCase>& cases) {
  for (const auto& c : cases) {
    auto text = gmail::body_walk(part(c.payload), c.wanted);
    if (c.text) {
      EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.wanted << " in " << c.payload;
    } else {
      EXPECT_EQ(text, std::nullopt) << c.wanted << " in " << c.payload;
    }
  }
}

// The HTML data contains "-" and has no padding, so it reads correctly only with the URL-safe
// alphabet and optional padding.
constexpr const char* kAlternative =
    R"({"mimeType":"multipart/alternative","parts":[
        {"mimeType":"text/plain","body":{"data":"cGxhaW4="}},
        {"mimeType":"text/html","body":{"data":"PGI-aHRtbDwvYj4"}}]})";

TEST(Content, BodyWalkFindsTheFirstUsableBodyOfTheWantedType) {
  // Types compare exactly, so "Text/Plain" and a type with parameters both miss. Empty data is a
  // usable body and gives "". In the last case the first Content-Type has no charset and the
  // second is ignored, so the lone byte 0xE9 is read as UTF-8 and becomes U+FFFD.
  expect_bodies({
      {kAlternative, "text/html", "<b>html</b>"},
      {kAlternative, "text/plain", "plain"},
      {kAlternative, "text/calendar", nullptr},
      {R"({"mimeType":"multipart/mixed","parts":[{"mimeType":"multipart/alternative","parts":[
          {"mimeType":"text/html","body":{"data":"aGVsbG8"}}]}]})",
       "text/html", "hello"},
      // A part with a file name is an attachment, not the body.
      {R"({"mimeType":"multipart/mixed","parts":[
          {"mimeType":"text/plain","filename":"notes.txt","body":{"data":"bm90ZXM="}},
          {"mimeType":"text/plain","body":{"data":"c2Vjb25k"}}]})",
       "text/plain", "second"},
      // A match without usable content gives way to its next sibling.
      {R"({"mimeType":"multipart/alternative","parts":[
          {"mimeType":"text/plain","body":{"data":"cGxh\naW4"}},
          {"mimeType":"text/plain","body":{"data":"c2Vjb25k"}}]})",
       "text/plain", "second"},
      {R"({"mimeType":"multipart/alternative","parts":[{"mimeType":"text/plain"},
          {"mimeType":"text/plain","body":{"attachmentId":"A","size":6}},
          {"mimeType":"text/plain","body":{"data":"c2Vjb25k"}}]})",
       "text/plain", "second"},
      // The children of a matching part are never searched.
      {R"({"mimeType":"text/plain","parts":[{"mimeType":"text/plain","body":{"data":"cGxhaW4"}}]})",
       "text/plain", nullptr},
      {R"({"mimeType":"text/plain","body":{"data":""}})", "text/plain", ""},
      {R"({"mimeType":"Text/Plain","body":{"data":"cGxhaW4"}})", "text/plain", nullptr},
      {R"({"mimeType":"text/plain; charset=utf-8","body":{"data":"cGxhaW4"}})", "text/plain",
       nullptr},
      // Unknown labels and malformed bytes decode as UTF-8 with U+FFFD.
      {R"({"mimeType":"text/plain","headers":[{"name":"Content-Type",
          "value":"text/plain; Charset = 'latin1'"}],"body":{"data":"w6k"}})",
       "text/plain", "\u00e9"},
      {R"({"mimeType":"text/plain","body":{"data":"_w"}})", "text/plain", "\ufffd"},
      {R"({"mimeType":"text/plain","headers":[{"name":"Content-Type","value":"text/plain"},
          {"name":"Content-Type","value":"text/plain; charset=iso-8859-1"}],
          "body":{"data":"6Q"}})",
       "text/plain", "\ufffd"},
  });
}

TEST(Content, BodyWalkDecodesByTheCharsetLabel) {
  // "gOk" holds the bytes 80 E9. The ISO-8859-1 label is read as windows-1252, as the WHATWG
  // encoding standard has it, so 80 becomes the euro sign. The quoted " us-ascii " still resolves
  // despite its spaces. "__5oAGkA" begins with FF FE, so the rest is UTF-16LE whatever the label
  // says.
  expect_bodies({
      {R"({"mimeType":"text/plain","headers":[{"name":"Content-Type",
          "value":"text/plain; charset=ISO-8859-1"}],"body":{"data":"gOk"}})",
       "text/plain", "\u20ac\u00e9"},
      {R"({"mimeType":"text/plain","headers":[{"name":"content-type",
          "value":"text/plain; charset=\" us-ascii \""}],"body":{"data":"6Q"}})",
       "text/plain", "\u00e9"},
      // A byte-order mark wins over the label and is dropped.
      {R"({"mimeType":"text/plain","headers":[{"name":"Content-Type",
          "value":"text/plain; charset=iso-8859-1"}],"body":{"data":"__5oAGkA"}})",
       "text/plain", "hi"},
      {R"({"mimeType":"text/plain","headers":[{"name":"Content-Type",
          "value":"text/plain; charset=iso-8859-1"}],"body":{"data":"77u_w6k"}})",
       "text/plain", "\u00e9"},
  });
}

// Writes a missing optional as null, which keeps it apart from an empty string, and lets one
// comparison cover the whole list.
base::Json dump(const std::vector<gmail::Attachment>& list) {
  auto opt = [](const std::optional<std::string>& s) { return s ? base::Json(*s) : base::Json(); };
  base::Json out = base::Json::array();
  for (const auto& a : list) {
    out.push_back({{"filename", a.filename},
                   {"mime", a.mime},
                   {"attachment_id", opt(a.attachment_id)},
                   {"content_id", opt(a.content_id)},
                   {"data", opt(a.data)},
                   {"size", a.size}});
  }
  return out;
}

TEST(Content, AttachmentsWalkCollectsFilesAndInlineNonTextParts) {
  // Each part tests one rule. "bundle" is a multipart container and is not listed despite its
  // name, yet "Multipart/Mixed" is, because the type compares by case; "Text/html" with a
  // Content-ID is listed for the same reason. The GIF's id " <> " is empty once blanks and
  // brackets are gone, and it has no file name, so it is left out. The forwarded message is listed
  // and its children are searched too.
  Part payload = part(R"({"mimeType":"multipart/mixed","filename":"bundle","parts":[
      {"mimeType":"multipart/alternative","parts":[
        {"mimeType":"text/plain","body":{"data":"cGxhaW4"}},
        {"mimeType":"text/html","headers":[{"name":"Content-ID","value":"<body@x>"}],
         "body":{"data":"aGVsbG8"}}]},
      {"mimeType":"image/png","headers":[{"name":"content-id","value":" <logo@x> "},
        {"name":"Content-ID","value":"<other@x>"}],"body":{"attachmentId":"A1","size":10}},
      {"mimeType":"text/plain","filename":"notes.txt","body":{"data":"bm90ZXM","size":5}},
      {"mimeType":"application/pdf","filename":"a.pdf"},
      {"mimeType":"application/octet-stream","filename":"bad.bin","body":{"data":"a b","size":3}},
      {"mimeType":"image/gif","headers":[{"name":"Content-ID","value":" <> "}],
        "body":{"attachmentId":"A9","size":1}},
      {"mimeType":"message/rfc822","filename":"fwd.eml","body":{"attachmentId":"A2","size":99},
        "parts":[{"mimeType":"multipart/mixed","parts":[
          {"mimeType":"text/plain","body":{"data":"c2Vjb25k"}},
          {"mimeType":"image/jpeg","filename":"inner.jpg","body":{"attachmentId":"A3","size":7}}]}]},
      {"mimeType":"Text/html","headers":[{"name":"Content-Id","value":"<c>"}]},
      {"mimeType":"Multipart/Mixed","filename":"odd"}]})");
  std::vector<gmail::Attachment> out;
  gmail::attachments_walk(payload, out);
  // The order of the list is part of the check: a parent comes before its children and siblings
  // stay in sequence. "bad.bin" keeps its size of 3 although its data cannot be decoded.
  EXPECT_EQ(base::dump_json(dump(out)), base::dump_json(base::parse_json(R"([
      {"filename":"","mime":"image/png","attachment_id":"A1","content_id":"logo@x","data":null,
       "size":10},
      {"filename":"notes.txt","mime":"text/plain","attachment_id":null,"content_id":null,
       "data":"notes","size":5},
      {"filename":"a.pdf","mime":"application/pdf","attachment_id":null,"content_id":null,
       "data":null,"size":0},
      {"filename":"bad.bin","mime":"application/octet-stream","attachment_id":null,
       "content_id":null,"data":null,"size":3},
      {"filename":"fwd.eml","mime":"message/rfc822","attachment_id":"A2","content_id":null,
       "data":null,"size":99},
      {"filename":"inner.jpg","mime":"image/jpeg","attachment_id":"A3","content_id":null,
       "data":null,"size":7},
      {"filename":"","mime":"Text/html","attachment_id":null,"content_id":"c","data":null,
       "size":0},
      {"filename":"odd","mime":"Multipart/Mixed","attachment_id":null,"content_id":null,
       "data":null,"size":0}])")));
}

TEST(Content, StoredTextListsTextBodiesHeldApartAndTheirDataThenReads) {
  // S2 is left out because it already has data, S3 because it has a file name, S4 because it is an
  // image and S7 because its type is not in lower case. S5 counts in spite of its Content-ID, and
  // its child S6 is found as well, although body_walk does not search the children of a match.
  Part payload = part(R"({"mimeType":"multipart/mixed","parts":[
      {"mimeType":"multipart/alternative","parts":[
        {"mimeType":"text/plain","body":{"attachmentId":"S1","size":5}},
        {"mimeType":"text/html","body":{"attachmentId":"S2","data":"aGVsbG8"}}]},
      {"mimeType":"text/plain","filename":"f.txt","body":{"attachmentId":"S3"}},
      {"mimeType":"image/png","body":{"attachmentId":"S4"}},
      {"mimeType":"text/html","headers":[{"name":"Content-ID","value":"<c>"}],
        "body":{"attachmentId":"S5"},
        "parts":[{"mimeType":"text/plain","body":{"attachmentId":"S6"}}]},
      {"mimeType":"TEXT/plain","body":{"attachmentId":"S7"}},
      {"mimeType":"text/calendar"}]})");
  // These point into payload, so the tree must outlive them and its part lists must not be changed
  // while they are in use.
  std::vector<gmail::Body*> bodies;
  gmail::stored_text(payload, bodies);
  std::vector<std::string> ids;
  for (auto* body : bodies) ids.push_back(body->attachmentId.value_or("?"));
  EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S5", "S6"}));

  // S1 matches but has no data yet, and S6 lies under a matching type's sibling that is text/html
  // without being usable as plain text itself.
  EXPECT_EQ(gmail::body_walk(payload, "text/plain"), std::nullopt);
  // Writing through the pointer fills in the body inside payload, so the same walk now finds the
  // text.
  bodies[0]->data = "cGxhaW4";
  EXPECT_EQ(gmail::body_walk(payload, "text/plain"), std::optional<std::string>("plain"));
}

// Runs `f` on a thread with a small stack, where recursion as deep as a hostile tree crashes.
void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // std::thread offers no way to set a stack size, so this uses pthreads directly.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer that pthread_create takes; the
  // function to run comes in through arg.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // On failure ASSERT leaves this helper, not the calling test, and f does not run. The const_cast
  // only gets the pointer through void*, and run() makes it const again.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  // The thread uses f by address, so it has to end before this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A message whose payload is `levels` parts deep, each a multipart/mixed with one child, the
// deepest a text/plain body that is also held apart and carries a file.
std::string nested_message(int levels) {
  // Needs at least 2 levels, since the three leaves must sit inside a parts array. With 2, both
  // loops run once and give one multipart holding the leaves.
  std::string json = R"({"id":"m","payload":)";
  for (int i = 1; i < levels; ++i) json += R"({"mimeType":"multipart/mixed","parts":[)";
  json += R"({"mimeType":"text/plain","body":{"data":"cGxhaW4"}},)"
          R"({"mimeType":"text/plain","body":{"attachmentId":"S"}},)"
          R"({"mimeType":"image/png","filename":"deep.png"})";
  for (int i = 1; i < levels; ++i) json += "]}";
  return json + "}";
}

// The same tree built in code, where nothing bounds its depth.
Part nested_part(int levels) {
  Part tree;
  tree.mimeType = "multipart/mixed";
  tree.parts.resize(3);
  tree.parts[0].mimeType = "text/plain";
  // Fields go in the order attachment id, data, size: this leaf has its data in place, and the
  // next one has just the id "S".
  tree.parts[0].body = gmail::Body{std::nullopt, "cGxhaW4", 0};
  tree.parts[1].mimeType = "text/plain";
  tree.parts[1].body = gmail::Body{"S", std::nullopt, 0};
  tree.parts[2].mimeType = "image/png";
  tree.parts[2].filename = "deep.png";
  // Starts at 2 because the container and its leaves already make two levels. Each round wraps the
  // tree once more, from the inside out.
  for (int i = 2; i < levels; ++i) {
    Part outer;
    outer.mimeType = "multipart/mixed";
    // Moved, not copied; copying would duplicate the whole tree at every level.
    outer.parts.push_back(std::move(tree));
    tree = std::move(outer);
  }
  return tree;
}

// Follows first children only, which is enough because the test trees nest through their first
// part. A loop instead of recursion lets it measure very deep trees on a small stack. A lone part
// counts as 1.
int depth(const Part& p) {
  int levels = 1;
  for (const Part* at = &p; !at->parts.empty(); at = &at->parts.front()) ++levels;
  return levels;
}

// What the walks find in a tree: its body, how many attachments and text bodies held apart.
std::string findings(Part& payload) {
  std::vector<gmail::Attachment> attachments;
  gmail::attachments_walk(payload, attachments);
  std::vector<gmail::Body*> stored;
  gmail::stored_text(payload, stored);
  // Gives, for example, "plain 1 1": the text found, one attachment and one text body held apart.
  return gmail::body_walk(payload, "text/plain").value_or("none") + " " +
         std::to_string(attachments.size()) + " " + std::to_string(stored.size());
}

TEST(Content, ReadersAndWalksStopAtTheDepthLimit) {
  struct Case {
    int levels;
    int kept;
    const char* found;
  };
  // The leaves sit on the deepest level. At the limit they are still found; one level more and
  // they are cut off, so all three results vanish together.
  const Case cases[] = {
      {gmail::kMaxPartDepth - 1, gmail::kMaxPartDepth - 1, "plain 1 1"},
      {gmail::kMaxPartDepth, gmail::kMaxPartDepth, "plain 1 1"},
      {gmail::kMaxPartDepth + 1, gmail::kMaxPartDepth, "none 0 0"},
  };
  for (const auto& c : cases) {
    std::string json = nested_message(c.levels);
    // The same JSON goes through both readers, from text and from a parsed value, and each must
    // stop at the limit.
    gmail::Message from_text = gmail::read<gmail::Message>(json);
    gmail::Message from_value = gmail::read_value<gmail::Message>(base::parse_json(json));
    EXPECT_EQ(depth(*from_text.payload), c.kept) << c.levels;
    EXPECT_EQ(depth(*from_value.payload), c.kept) << c.levels;
    EXPECT_EQ(findings(*from_text.payload), c.found) << c.levels;
    Part built = nested_part(c.levels);
    // A tree built in code keeps its full depth, so the result below shows that the walks stop by
    // themselves.
    EXPECT_EQ(depth(built), c.levels);
    EXPECT_EQ(findings(built), c.found) << c.levels;
  }
}

TEST(Content, AHostilelyDeepTreeNeitherCrashesNorRecursesWithoutBound) {
  const int levels = 10000;
  const std::string json = nested_message(levels);
  // Built and destroyed on the test's own thread; the small stack runs just the readers, the walks
  // and the checks.
  Part built = nested_part(levels);
  on_small_stack([&] {
    // Wraps the message in a thread record to show that the limit also holds for a payload inside
    // a larger one.
    auto from_text = gmail::read<gmail::Thread>(R"({"id":"t","messages":[)" + json + "]}");
    auto from_value = gmail::read_value<gmail::Message>(base::parse_json(json));
    EXPECT_EQ(depth(*from_text.messages.at(0).payload), gmail::kMaxPartDepth);
    EXPECT_EQ(depth(*from_value.payload), gmail::kMaxPartDepth);
    // The leaves lie at level 10000, far past the limit, so the walks return without finding them.
    EXPECT_EQ(findings(*from_value.payload), "none 0 0");
    EXPECT_EQ(findings(built), "none 0 0");
  });
}

}  // namespace
