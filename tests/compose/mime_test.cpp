// The MIME writer: golden bytes under a fixed clock and random source, Python's strict parser as
// an independent reader, header injection, and the attachment limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/base64.h"
#include "base/error.h"
#include "base/text.h"
#include "compose/compose.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// 26 Dec 2026 15:05:15 UTC, and random bytes counting up from 0.
MessageSources fixed_sources() {
  MessageSources s;
  s.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798297515)); };
  // The counter is shared through a pointer because copying the function must not restart it. A
  // build draws 16 bytes for the message id, 00 to 0f, and then 12 for each boundary: 10 to 1b for
  // the outer one and 1c to 27 for an inner one.
  auto next = std::make_shared<unsigned char>(0);
  s.random = [next](size_t n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>((*next)++);
    return bytes;
  };
  return s;
}

Draft draft(const char* json) { return read_draft(base::parse_json(json)); }

// Takes new sources for each call, so the bytes count from 0 again and two builds of one draft are
// equal.
std::string build(const Draft& d, std::string_view account = "me@example.com") {
  return build_message(account, d, fixed_sources());
}

// Puts a CR before each LF. The input must hold bare LF line ends, since an existing CR LF would
// become CR CR LF.
std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Returns the error text, or "(built)" when no error came, which no expected text equals.
std::string build_error(const Draft& d) {
  try {
    build(d);
  } catch (const base::Error& e) {
    return e.text();
  }
  return "(built)";
}

// The top-level header lines, unfolded.
std::vector<std::pair<std::string, std::string>> top_headers(const std::string& message) {
  // The added 2 keeps the line end of the last header, so the loop below finds a CR LF after each
  // line and needs no case for the end.
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    start = end + 2;
    // A line that starts with a blank continues the header before it. The blank is kept and only
    // the line break goes, which is how unfolding works. The first line must be a real header, or
    // there would be nothing to append to.
    if (line[0] == ' ' || line[0] == '\t') {
      out.back().second += line;
      continue;
    }
    const size_t colon = line.find(':');
    // Skips the colon and the one space the writer puts after it. Any further blanks belong to the
    // value.
    out.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return out;
}

// Keeps order and duplicates, so a second Bcc or a header in the wrong place changes the list.
std::vector<std::string> header_names(const std::string& message) {
  std::vector<std::string> names;
  for (const auto& h : top_headers(message)) names.push_back(h.first);
  return names;
}

struct Golden {
  const char* name;
  const char* json;
  const char* message;  // with LF line ends; the writer's are CR LF
};

// The line end before a boundary belongs to the boundary, not to the part. "Two files." is
// therefore followed directly by its boundary line, while a body of "Grüße" with its own line end
// shows one blank line first. A change in the number or order of random draws alters the ids here
// even when the structure is the same.
const Golden kGolden[] = {
    {"text only", R"({"to":"ann@x.org","subject":"Hello","body":"Hi Ann,\nsee you.\n"})",
     R"(Message-ID: <000102030405060708090a0b0c0d0e0f@example.com>
From: me@example.com
Subject: Hello
To: ann@x.org
Date: Sat, 26 Dec 2026 15:05:15 +0000
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Hi Ann,
see you.
)"},
    {"HTML only", R"({"to":"Ann <ann@x.org>","subject":"Hello","body":"",
        "html":"<p>Hi <b>Ann</b></p>","from_name":"  Me  "})",
     R"(Message-ID: <000102030405060708090a0b0c0d0e0f@example.com>
From: Me <me@example.com>
Subject: Hello
To: Ann <ann@x.org>
Date: Sat, 26 Dec 2026 15:05:15 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="=_101112131415161718191a1b"

--=_101112131415161718191a1b
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable


--=_101112131415161718191a1b
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

<p>Hi <b>Ann</b></p>
--=_101112131415161718191a1b--
)"},
    {"text with attachments", R"({"to":"ann@x.org","cc":"Bob <bob@x.org>","bcc":"carl@x.org",
        "subject":"Files","body":"Two files.","thread_id":"t1","in_reply_to":"<m1@x.org>",
        "references":"<m0@x.org>","attachments":[
          {"name":"a.txt","mime":"text/plain","data":"aGVsbG8="},
          {"name":"b.bin","mime":"","data":""}]})",
     R"(Message-ID: <000102030405060708090a0b0c0d0e0f@example.com>
From: me@example.com
Subject: Files
To: ann@x.org
Cc: Bob <bob@x.org>
Bcc: carl@x.org
In-Reply-To: <m1@x.org>
References: <m0@x.org> <m1@x.org>
Date: Sat, 26 Dec 2026 15:05:15 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_101112131415161718191a1b"

--=_101112131415161718191a1b
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Two files.
--=_101112131415161718191a1b
Content-Type: text/plain
Content-Disposition: attachment; filename="a.txt"
Content-Transfer-Encoding: base64

aGVsbG8=
--=_101112131415161718191a1b
Content-Type: application/octet-stream
Content-Disposition: attachment; filename="b.bin"
Content-Transfer-Encoding: base64


--=_101112131415161718191a1b--
)"},
    {"HTML with an image attachment", R"({"to":"ann@x.org","subject":"Photo","body":"Look.",
        "html":"<p>Look.</p>",
        "attachments":[{"name":"cat.png","mime":"image/png","data":"iVBORw0KGgo="}]})",
     R"(Message-ID: <000102030405060708090a0b0c0d0e0f@example.com>
From: me@example.com
Subject: Photo
To: ann@x.org
Date: Sat, 26 Dec 2026 15:05:15 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_101112131415161718191a1b"

--=_101112131415161718191a1b
Content-Type: multipart/alternative; boundary="=_1c1d1e1f2021222324252627"

--=_1c1d1e1f2021222324252627
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Look.
--=_1c1d1e1f2021222324252627
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

<p>Look.</p>
--=_1c1d1e1f2021222324252627--

--=_101112131415161718191a1b
Content-Type: image/png
Content-Disposition: attachment; filename="cat.png"
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--=_101112131415161718191a1b--
)"},
    {"non-ASCII subject, names and file name",
     R"({"to":"Jürgen Groß <j@x.org>, \"Doe, John\" <d@x.org>","subject":"Grüße — ünïcødé",
        "body":"Grüße\n","from_name":"Zoë Ålund",
        "attachments":[{"name":"Überweisung März.pdf","mime":"application/pdf","data":"JVBERg=="}]})",
     R"(Message-ID: <000102030405060708090a0b0c0d0e0f@example.com>
From: =?utf-8?b?Wm/DqyDDhWx1bmQ=?= <me@example.com>
Subject: =?utf-8?b?R3LDvMOfZSDigJQgw7xuw69jw7hkw6k=?=
To: =?utf-8?b?SsO8cmdlbiBHcm/Dnw==?= <j@x.org>, "Doe, John" <d@x.org>
Date: Sat, 26 Dec 2026 15:05:15 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_101112131415161718191a1b"

--=_101112131415161718191a1b
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Gr=C3=BC=C3=9Fe

--=_101112131415161718191a1b
Content-Type: application/pdf
Content-Disposition: attachment;
 filename*=utf-8''%C3%9Cberweisung%20M%C3%A4rz.pdf
Content-Transfer-Encoding: base64

JVBERg==
--=_101112131415161718191a1b--
)"},
};

TEST(BuildMessage, WritesTheGoldenBytesOfEachNesting) {
  for (const auto& g : kGolden) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(build(draft(g.json)), crlf(g.message));
  }
}

TEST(BuildMessage, DrawsANewIdAndTakesTheTimeAtEachBuild) {
  const Draft d = draft(R"({"to":"a@x.org","subject":"s","body":"b"})");
  // Called without sources, so the real clock and random source are used, unlike in the build
  // helper.
  const std::string a = build_message("me@x.org", d), b = build_message("me@x.org", d);
  const auto id = [](const std::string& m) { return top_headers(m)[0].second; };
  EXPECT_NE(id(a), id(b));
  // An opening bracket, 16 random bytes as 32 hexadecimal digits, "@", the five characters of
  // "x.org" and a closing bracket.
  EXPECT_EQ(id(a).size(), 1 + 32 + 1 + 5 + 1u);
}

TEST(BuildMessage, HeaderRules) {
  struct Case {
    const char* name;
    const char* account;
    const char* json;
    std::vector<std::pair<std::string, std::string>> headers;  // after Message-ID
  };
  const char* const date = "Sat, 26 Dec 2026 15:05:15 +0000";
  // The reply ids are rewritten as bracketed ids with single spaces between them. Without
  // references, References repeats In-Reply-To, and with no usable reply id both headers are left
  // out, even when references are given. An empty Subject is still written, but To and Cc go when
  // no address remains. Text that looks like an encoded word, such as "=?x?=", is itself encoded,
  // or a mail reader would decode it.
  const Case cases[] = {
      {"the domain after the last @",
       "a@b@host.org",
       R"({"to":"","subject":"","body":""})",
       {{"From", "a@b@host.org"}, {"Subject", ""}, {"Date", date}, {"MIME-Version", "1.0"}}},
      {"blank sender name, ids without references",
       "me@x.org",
       R"({"to":"x@y.org","subject":"s","body":"","from_name":" \t ",
           "in_reply_to":"<a@x> \n b@x","html":" \n "})",
       {{"From", "me@x.org"},
        {"Subject", "s"},
        {"To", "x@y.org"},
        {"In-Reply-To", "<a@x> <b@x>"},
        {"References", "<a@x> <b@x>"},
        {"Date", date},
        {"MIME-Version", "1.0"}}},
      {"references alone, or ids of brackets only; names without addresses",
       "me@x.org",
       R"({"to":"nobody, <>, Ann <>","subject":"s","body":"","references":"<r@x>",
           "in_reply_to":"<> <<>>"})",
       {{"From", "me@x.org"}, {"Subject", "s"}, {"Date", date}, {"MIME-Version", "1.0"}}},
      {"a name without an address, first or between others, is left out",
       "me@x.org",
       R"({"to":"<>, a@x.org, Ann <>, b@x.org","cc":"<>","subject":"s","body":""})",
       {{"From", "me@x.org"},
        {"Subject", "s"},
        {"To", "a@x.org, b@x.org"},
        {"Date", date},
        {"MIME-Version", "1.0"}}},
      {"names quoted or encoded as they need",
       "me@x.org",
       R"({"to":"J. R. <j@x.org>, Bob \"the\" Builder <b@x.org>, \"=?x?=\" <c@x.org>",
           "subject":"=?utf-8?q?x?=",
           "body":"","from_name":"Ann Lee"})",
       {{"From", "Ann Lee <me@x.org>"},
        {"Subject", "=?utf-8?b?PT91dGYtOD9xP3g/PQ==?="},
        {"To",
         R"("J. R." <j@x.org>, "Bob \"the\" Builder" <b@x.org>, =?utf-8?b?PT94Pz0=?= <c@x.org>)"},
        {"Date", date},
        {"MIME-Version", "1.0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = top_headers(build(draft(c.json), c.account));
    // The Message-ID comes first and has its own tests.
    headers.erase(headers.begin());
    // The two removals rely on a message that is a single text part. The case with an html of
    // blanks depends on this too: if blanks counted as HTML, the message would be multipart
    // without a transfer encoding, and the second removal would take MIME-Version.
    headers.pop_back();  // Content-Type
    headers.pop_back();  // Content-Transfer-Encoding
    EXPECT_EQ(headers, c.headers);
  }
}

// Folded lines stay within 78 columns; nothing is longer than 998.
TEST(BuildMessage, FoldsLongHeadersAndBodies) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  Draft d;
  d.subject = words + "end";
  d.to = "";
  for (int i = 0; i < 12; ++i)
    d.to += "Person Number" + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>, ";
  // Both lines need soft breaks. An "=" is written as three characters, "=3D", so the second line
  // grows from 200 to 600, and a break must not fall inside such a group.
  d.body = std::string(500, 'x') + "\n" + std::string(200, '=');
  // The file name is 154 characters long, more than a line may hold, so it has to be split over
  // several lines as well.
  d.attachments.push_back({std::string(150, 'n') + ".txt", "text/plain", "AAAA"});
  const std::string m = build(d);
  size_t start = 0, longest = 0;
  while (start < m.size()) {
    size_t end = m.find("\r\n", start);
    // A last piece without a line end is measured too.
    if (end == std::string::npos) end = m.size();
    longest = std::max(longest, end - start);
    start = end + 2;
  }
  EXPECT_LE(longest, 78u);
  auto headers = top_headers(m);
  // Message-ID and From come before it, so the subject has index 2 and To has index 3.
  EXPECT_EQ(headers[2].second, d.subject);  // unfolding gives the text back
  // The loop above ends the list with a comma and a space, and the written header does not keep
  // those two characters.
  EXPECT_EQ(headers[3].second, d.to.substr(0, d.to.size() - 2));
}

// The display name of "=?utf-8?b?...?= =?utf-8?b?...?= <address>", decoded; the blanks between
// encoded words are no part of it. "(not encoded)" for anything else.
std::string encoded_name(const std::string& value) {
  std::string name;
  // The last " <" starts the address. An earlier one could be part of a name.
  const size_t end = value.rfind(" <");
  for (std::string_view word : base::split_white_space(std::string_view(value).substr(0, end))) {
    if (!word.starts_with("=?utf-8?b?") || !word.ends_with("?=")) return "(not encoded)";
    // The prefix has 10 characters and the "?=" at the end has 2, hence the 12. Each word is
    // decoded by itself because it carries its own Base64 padding, and joining the words before
    // decoding would put padding in the middle.
    name += base::base64_decode(word.substr(10, word.size() - 12));
  }
  return name;
}

// A fold inside a run of blanks would leave a line of white space only, which a header may not
// hold: the fold waits for text.
TEST(BuildMessage, NoFoldedHeaderLineIsBlank) {
  const std::string a70(70, 'a'), b100(100, 'b');
  // The runs of blanks stand where a line would become full, or are longer than a whole line, as
  // the 200 blanks are. A fold at the column limit alone would leave a line with nothing but
  // blanks.
  const std::string subjects[] = {
      a70 + std::string(10, ' ') + b100,
      a70 + " " + std::string(90, ' ') + "end",
      "x " + std::string(200, ' ') + "y",
  };
  for (const auto& subject : subjects) {
    SCOPED_TRACE(subject);
    Draft d;
    d.subject = subject;
    const std::string m = build(d);
    const std::string head = m.substr(0, m.find("\r\n\r\n") + 2);
    // The head ends in CR LF, so the loop sees the last line too. It looks at raw lines, not
    // unfolded values, because a blank line is visible only before unfolding.
    for (size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string line = head.substr(start, end - start);
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "blank line at " << start;
    }
    // Waiting for text must not cost any blanks: unfolded, the subject has to match to the last
    // space.
    EXPECT_EQ(top_headers(m)[2].second, subject);
  }
}

TEST(BuildMessage, RefusesAWordLongerThanALineInAnAddress) {
  Draft d;
  // An address offers no place to fold and cannot be written as an encoded word, so more than 998
  // characters without a break has to be an error.
  d.to = std::string(1200, 'a') + "@x.org";
  EXPECT_EQ(build_error(d), "The To header is too long to send");
  // A name that long is split into encoded words instead, also one that escaping makes too long.
  for (const std::string& name :
       {std::string(1200, 'n'), "a" + std::string(600, '"') + "b", std::string(500, '\\') + " x"}) {
    // The 600 quotes fit on a line as they are, but each takes a backslash when quoted, which
    // makes 1200 characters. The 500 backslashes double in the same way, so the length has to be
    // judged after escaping.
    d.to = name + " <a@x.org>";
    d.from_name = name;
    const auto headers = top_headers(build(d));
    // Index 1 is From and index 3 is To. The same name goes into both, as the sender's name and as
    // a recipient's.
    for (size_t i : {1, 3}) {
      SCOPED_TRACE(headers[i].first);
      EXPECT_EQ(encoded_name(headers[i].second), name);
    }
  }
}

// No text from the draft can end a header line or add one; Bcc stays as written.
TEST(BuildMessage, NoHeaderCanBeSplitOrForged) {
  const std::vector<std::string> breaks = {"\r", "\n", "\r\n", std::string(1, '\0')};
  const std::vector<std::string> expected = {"Message-ID",   "From",        "Subject",    "To",
                                             "Bcc",          "In-Reply-To", "References", "Date",
                                             "MIME-Version", "Content-Type"};
  for (const auto& br : breaks) {
    // A break on both sides would make the text a complete header line of its own if it were
    // written unchanged.
    const std::string evil = br + "Bcc: spy@evil.org" + br;
    SCOPED_TRACE(base::base64_encode(br));
    Draft d;
    d.to = "Ann" + evil + " <ann@x.org>";
    d.bcc = "secret@x.org";
    d.subject = "Hi" + evil;
    d.from_name = "Me" + evil;
    d.in_reply_to = "<a@x>" + evil;
    // Here the break is inside the brackets of an id, a place that trimming at the ends does not
    // reach.
    d.references = "<r@x" + br + ">";
    d.attachments.push_back({"f" + evil + ".txt", "text/plain" + evil, "AAAA"});
    const std::string m = build(d);
    // The whole list is compared, so an added header fails the test wherever it lands, and a lost
    // one does too.
    EXPECT_EQ(header_names(m), expected);
    for (const auto& [name, value] : top_headers(m)) {
      // The length has to be given, because a string made from the literal alone would end before
      // the NUL and the search would miss it.
      EXPECT_EQ(value.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << name;
      if (name == "Bcc") {
        EXPECT_EQ(value, "secret@x.org");
      }
    }
    // The attachment part keeps its three headers, with the type replaced.
    EXPECT_NE(m.find("\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                     "attachment; filename=\"fBcc: spy@evil.org.txt\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\nAAAA"),
              std::string::npos);
    // An address that holds the break is refused before anything is written.
    for (auto field : {&Draft::to, &Draft::cc, &Draft::bcc}) {
      // Each address field is tried by itself in an otherwise empty draft, so the error can come
      // from that field alone.
      Draft bad;
      bad.*field = "ann@x.org" + evil;
      // The error quotes the address after trimming. The break in the middle is still there, and
      // it is what makes the address invalid.
      EXPECT_EQ(build_error(bad),
                "Not a valid address: " + std::string(base::trim_white_space("ann@x.org" + evil)));
    }
  }
  Draft blank;
  // A plain space inside an address is refused like a line break, while blanks around the address
  // are trimmed by the parser.
  blank.to = "Ann <ann @x.org>";
  EXPECT_EQ(build_error(blank), "Not a valid address: ann @x.org");
}

TEST(BuildMessage, MediaTypeMustBeTypeSlashSubtype) {
  struct Case {
    const char* mime;
    const char* written;
  };
  // A type with parameters is replaced as a whole, not cut at the semicolon. So are a missing
  // subtype, a second slash and a letter beyond ASCII.
  const Case cases[] = {
      {"image/png", "image/png"},
      {"application/vnd.ms-excel", "application/vnd.ms-excel"},
      {"", "application/octet-stream"},
      {"text", "application/octet-stream"},
      {"text/plain; charset=utf-8", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {"té/xt", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    Draft d;
    d.attachments.push_back({"f", c.mime, ""});
    // The text part has a Content-Type as well. Matching on into Content-Disposition makes sure
    // that the attachment's type is the one found.
    EXPECT_NE(
        build(d).find(std::string("\r\nContent-Type: ") + c.written + "\r\nContent-Disposition"),
        std::string::npos);
  }
}

// Attachments of n decoded bytes each.
Draft with_files(std::vector<size_t> sizes, std::string bad_at = "") {
  Draft d;
  d.to = "a@x.org";
  for (size_t n : sizes)
    d.attachments.push_back({"f", "", base::base64_encode(std::string(n, 'z'))});
  // Despite its name, bad_at is not a position: it is the data text of one more attachment, which
  // goes last and is not encoded here, so it can be invalid.
  if (!bad_at.empty()) d.attachments.push_back({"bad", "", bad_at});
  return d;
}

TEST(BuildMessage, AttachmentLimitAndErrorOrder) {
  const size_t half = ATTACHMENT_LIMIT / 2;
  // Two halves add up to exactly the limit and pass. One byte more, in the next line, fails.
  EXPECT_NO_THROW(build(with_files({half, half})));
  EXPECT_EQ(build_error(with_files({half, half + 1})), "Attachments are over Gmail's 25 MB limit");
  // A bad attachment wins over the limit, wherever it stands.
  EXPECT_EQ(build_error(with_files({half, half + 1}, "AAA")), "Invalid padding");
  Draft first = with_files({half, half + 1});
  first.attachments.insert(first.attachments.begin(), {"bad", "", "A=AA"});
  // Symbol 61 is the character "=", found at offset 1 of "A=AA". The bad file stands first here
  // and last in the check before, and its error wins both times, so all files are decoded before
  // the sum is judged.
  EXPECT_EQ(build_error(first), "Invalid symbol 61, offset 1.");
  // Reading is strict. "AB==" leaves bits that are not zero, the second has a line end, "QUJ"
  // lacks its padding, "QUJD=" has too much of it, and "QU-D" uses the URL-safe alphabet.
  for (const char* bad : {"AB==", "QUJD\n", "QUJ", "QUJD=", "QU-D"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(build_error(with_files({}, bad)), "(built)");
  }
  // The random source fails first of all.
  MessageSources broken = fixed_sources();
  broken.random = [](size_t) -> std::string { throw base::Error("no entropy"); };
  EXPECT_THROW(
      {
        try {
          // This draft is over the limit and has a bad file too. Getting the random source's error
          // shows that the id is drawn before the attachments are looked at.
          build_message("me@x.org", with_files({half, half + 1}, "AAA"), broken);
        } catch (const base::Error& e) {
          EXPECT_EQ(e.text(), "no entropy");
          // Thrown again so that the outer check sees it. That check is what fails if nothing is
          // thrown, since the comparison above would then not run.
          throw;
        }
      },
      base::Error);
}

// Python's email package, under its strict policy, reads back what we wrote.
class Oracle : public ::testing::Test {
 protected:
  base::Json parse(const std::string& message) {
    testing_support::write_text(dir / "m.eml", message);
    // Error output is merged into the same pipe, so a Python traceback appears in the failure
    // message. It also means that a warning printed on success would spoil the JSON.
    const std::string command = std::string(ZARVO_PYTHON3) + " " + ZARVO_TEST_DATA + "/oracle.py " +
                                (dir / "m.eml").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The output is read to its end before this call, so the child is not cut off while still
    // writing. A status other than zero fails the test and shows what was printed.
    EXPECT_EQ(pclose(pipe), 0) << out;
    return base::parse_json(out);
  }
  TempDir dir;
};

// Turns CR LF and a lone CR into one LF each: "a", CR LF, "b", CR, "c" becomes three lines. Text
// goes through this before it is compared, because the reader does not give back the original kind
// of line end.
std::string lf(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST_F(Oracle, EveryHeaderPartAndByteRoundTrips) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  std::string long_line;
  // Each piece holds what quoted-printable finds hard: an "=", a tab, a space that may end up at a
  // line break, and a two-byte letter that must survive a soft break. The same text serves as
  // subject, where the letter forces encoded words.
  for (int i = 0; i < 30; ++i) long_line += "Zeile " + std::to_string(i) + " mit Ümlaut =\t ";
  std::vector<Draft> drafts;
  for (const auto& g : kGolden) drafts.push_back(draft(g.json));
  Draft big;
  big.to = R"("Doe, John" <d@x.org>, Ann <a@x.org>, b@x.org, "=?odd?=" <o@x.org>)";
  big.cc = "Jürgen Groß <j@x.org>";
  big.bcc = "Hidden <h@x.org>";
  big.subject = "  " + long_line + "  ";
  big.from_name = "Ann \"The Boss\" O'Neil\\";
  // Trailing blanks and tabs have to be encoded to survive, the 300 characters need a soft break,
  // and the body ends in a line with a lone dot.
  big.body = long_line + "\r\n\r\ntrailing space \n\ttab\t\n" + std::string(300, 'y') + "\n.";
  big.html = "<p>" + long_line + "</p>\n";
  big.in_reply_to = "<m2@x.org>";
  big.references = "<m0@x.org> <m1@x.org>";
  big.attachments = {
      {"all bytes.bin", "application/octet-stream", base::base64_encode(all_bytes)},
      {"日本語のとても長いファイル名のテストファイル、添付ファイル名前の折り返しテスト.txt",
       "text/plain", base::base64_encode("x")},
      {std::string(90, 'L') + ".log", "", base::base64_encode(std::string(1000, '\n'))},
      {"quote\"and\\slash.txt", "text/plain", base::base64_encode("q")},
      {"=?utf-8?b?SGk=?=.txt", "text/plain", base::base64_encode("not Hi.txt")},
  };
  drafts.push_back(big);
  for (const auto& d : drafts) {
    SCOPED_TRACE(d.subject);
    const std::string message = build(d);
    const base::Json read = parse(message);
    std::map<std::string, std::string> h;
    // A repeated header would overwrite the earlier one here, so this map does not show
    // duplicates.
    for (const auto& pair : read["headers"]) h[pair[0]] = pair[1];
    std::string subject = d.subject;  // control characters, a tab among them, became spaces
    std::replace(subject.begin(), subject.end(), '\t', ' ');
    EXPECT_EQ(h["Subject"], subject);
    const std::string from_name = d.from_name ? *d.from_name : "";
    base::Json from = base::Json::array();
    // The sender's name is trimmed when written, as the draft with "  Me  " shows, so the expected
    // name is trimmed too.
    from.push_back({std::string(base::trim_white_space(from_name)), "me@example.com"});
    EXPECT_EQ(read["addresses"]["From"], from);
    for (const auto& [name, field] : {std::pair{"To", &d.to}, {"Cc", &d.cc}, {"Bcc", &d.bcc}}) {
      // The expected pairs come from the program's own parser. The test therefore shows that the
      // written header means the same as that parse, not that the parse is right.
      const auto want = parse_addresses(*field);
      if (want.empty()) {
        EXPECT_FALSE(read["addresses"].contains(name)) << name;
        continue;
      }
      base::Json pairs = base::Json::array();
      for (const auto& [n, a] : want) pairs.push_back(base::Json::array({n, a}));
      EXPECT_EQ(read["addresses"][name], pairs) << name;
    }
    const auto& parts = read["parts"];
    std::vector<base::Json> leaves;
    for (const auto& p : parts) {
      // Containers are dropped, which leaves the parts with content in their written order
      // whatever the nesting.
      if (!p.contains("multipart")) leaves.push_back(p);
    }
    // Has to stop the test on failure, because the lines below index the list: the text first,
    // then the HTML if there is any, then one leaf per attachment.
    ASSERT_EQ(leaves.size(), 1 + (d.html ? 1 : 0) + d.attachments.size());
    EXPECT_EQ(leaves[0]["type"], "text/plain");
    EXPECT_EQ(leaves[0]["charset"], "utf-8");
    EXPECT_EQ(leaves[0]["text"], lf(d.body));
    size_t next = 1;
    if (d.html) {
      EXPECT_EQ(leaves[1]["type"], "text/html");
      EXPECT_EQ(leaves[1]["text"], lf(*d.html));
      next = 2;
    }
    for (const auto& f : d.attachments) {
      const auto& leaf = leaves[next++];
      EXPECT_EQ(leaf["filename"], f.name);
      EXPECT_EQ(leaf["disposition"], "attachment");
      // Text attachments come back as decoded text, so their data is decoded and its line ends
      // made equal. For other types the Base64 has to match exactly, which covers all 256 byte
      // values.
      if (leaf.contains("bytes")) {
        EXPECT_EQ(leaf["bytes"], f.data);
      } else {
        EXPECT_EQ(leaf["text"], lf(base::base64_decode(f.data)));
      }
    }
  }
}

// A forwarded message goes as it is, 7bit or 8bit; one whose lines do not allow that goes as
// plain bytes under the same name, never as a Base64 message.
TEST_F(Oracle, MessagePartsGoAsTheyAreOrAsPlainBytes) {
  const std::string inner = "From: Ann <ann@x.org>\r\nSubject: Inner\r\n\r\nHello\r\n";
  const std::string utf8 =
      "From: Ann <ann@x.org>\r\nSubject: Inner\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nHello, Grüße\r\n";
  struct Case {
    const char* name;
    std::string mime;
    std::string bytes;
    const char* encoding;  // empty: sent as application/octet-stream
  };
  // The first two keep CR LF line ends and lines of at most 998 bytes, and the first letter beyond
  // ASCII changes 7bit to 8bit. Each of the others breaks one condition: bare LFs, a line of 999
  // characters, a NUL, and a CR without its LF.
  const Case cases[] = {
      {"ASCII", "message/rfc822", inner, "7bit"},
      {"UTF-8, type in capitals", "MESSAGE/RFC822", utf8, "8bit"},
      {"line feeds alone", "message/rfc822", lf(inner), ""},
      {"a line too long", "message/rfc822", inner + std::string(999, 'x') + "\r\n", ""},
      {"NUL", "message/rfc822", inner + std::string(1, '\0') + "\r\n", ""},
      {"a bare carriage return", "message/rfc822", inner + "a\rb\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draft d;
    d.to = "a@x.org";
    d.attachments.push_back({"forward.eml", c.mime, base::base64_encode(c.bytes)});
    const std::string message = build(d);
    const base::Json parts = parse(message)["parts"];
    if (*c.encoding) {
      // The inner message has to stand unchanged between the blank line and the next boundary. The
      // CR LF before the dashes belongs to that boundary, so the message keeps its own final line
      // end.
      EXPECT_NE(message.find(std::string("\r\nContent-Transfer-Encoding: ") + c.encoding +
                             "\r\n\r\n" + c.bytes + "\r\n--"),
                std::string::npos);
      // The outer container, the body text, the forwarded message as a container, and the text
      // inside it. As plain bytes the message has nothing inside to list, which is why the other
      // branch expects three.
      ASSERT_EQ(parts.size(), 4u) << parts.dump();
      EXPECT_EQ(parts[2]["multipart"], "message/rfc822");
      EXPECT_EQ(parts[2]["filename"], "forward.eml");
      EXPECT_EQ(parts[3]["text"], lf(c.bytes.substr(c.bytes.find("Hello"))));
    } else {
      ASSERT_EQ(parts.size(), 3u) << parts.dump();
      EXPECT_EQ(parts[2]["type"], "application/octet-stream");
      EXPECT_EQ(parts[2]["filename"], "forward.eml");
      // The fallback changes the type and not the content: the bytes come back whole, bare line
      // ends and NUL included.
      EXPECT_EQ(parts[2]["bytes"], base::base64_encode(c.bytes));
    }
  }
}

}  // namespace
