// zarvo-fakes: the tests' fake Gmail and fake AI provider as one program, for the page's tests in
// a browser that run the real core outside demo mode (zarvo-harness --gmail ... --ai ...).
//
//   zarvo-fakes --mail FILE
//
// FILE holds the mailboxes: {"<address>": {"labels": [{"id", "name"}], "threads": [{"id",
// "labels", "date", "from", "subject", and optionally "to", "cc", "message_id", "in_reply_to",
// "references", "text", "html", "attachments": [{"filename", "mime", "data" (the bytes in
// base64), and "content_id" for an inline one}], and "draft": a second message of the thread,
// from the address and listed in its drafts, with the same optional keys, the draft's "id" and
// its "bcc"}]}}. Once both listen the program prints "gmail <URL>" and "ai <URL>" on lines of
// their own, and it runs until it gets SIGTERM or SIGINT. The Gmail server also answers the
// tests' scripting:
//
//   POST /control/ai/reply?gate=G    the body is the model's text for the next request, held
//                                    at the gate G when one is named
//   POST /control/ai/release?gate=G  lets the answer held at G go
//   GET  /control/ai/count           {"count": n}: the requests the model got
//   GET  /control/ai/last            {"model", "path", "key"}: the last request's model, its
//                                    path and the API key it carried (null when none)
//   GET  /control/gmail/labels?account=A&thread=T
//                                    {"labels": [...]}: the thread's labels on the server
//   GET  /control/gmail/sent?account=A
//                                    {"sent": [{"raw", "thread_id", "draft_id"}]}: the mail A
//                                    sent, oldest first, its raw bytes in base64, the draft id
//                                    when it went by drafts.send
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "base/json.h"
#include "fakes/fake_ai.h"
#include "fakes/fake_gmail.h"

namespace {

// Sets the header, or adds it when the message has none of that name.
void set_header(fakes::FakeMessage& m, const std::string& name, const std::string& value) {
  for (auto& [k, v] : m.headers) {
    if (k == name) {
      v = value;
      return;
    }
  }
  m.headers.emplace_back(name, value);
}

// One message of the file: its headers, bodies and attachments.
fakes::FakeMessage message_of(const base::Json& in, std::string id, std::vector<std::string> labels,
                              int64_t date) {
  auto m = fakes::message(std::move(id), std::move(labels), date,
                          in.value("from", "Ann <ann@example.com>"), in.value("subject", "Hello"));
  for (const auto& [key, name] : {std::pair{"to", "To"},
                                  {"cc", "Cc"},
                                  {"message_id", "Message-ID"},
                                  {"in_reply_to", "In-Reply-To"},
                                  {"references", "References"}}) {
    if (in.contains(key)) set_header(m, name, in.at(key).get<std::string>());
  }
  if (in.contains("text")) m.text = in.at("text").get<std::string>();
  if (in.contains("html")) m.html = in.at("html").get<std::string>();
  for (const auto& file : in.value("attachments", base::Json::array())) {
    std::optional<std::string> cid;
    if (file.contains("content_id")) cid = file.at("content_id").get<std::string>();
    m.attachments.push_back(
        {file.at("filename").get<std::string>(), file.at("mime").get<std::string>(),
         base::base64_decode(file.at("data").get<std::string>()), std::move(cid)});
  }
  return m;
}

// The raw message of a seeded draft, whose headers drafts.get answers: the message's and its Bcc.
std::string draft_raw(const fakes::FakeMessage& m, const std::string& bcc) {
  std::string raw;
  for (const auto& [name, value] : m.headers) raw += name + ": " + value + "\r\n";
  if (!bcc.empty()) raw += "Bcc: " + bcc + "\r\n";
  return raw + "\r\n" + m.text;
}

void seed(fakes::FakeGmail& gmail, const base::Json& mail) {
  for (const auto& [address, box] : mail.items()) {
    auto mailbox = gmail.mailbox(address);
    for (const auto& label : box.value("labels", base::Json::array())) {
      mailbox.add_label({label.at("id").get<std::string>(), label.at("name").get<std::string>()});
    }
    for (const auto& thread : box.value("threads", base::Json::array())) {
      const auto id = thread.at("id").get<std::string>();
      const int64_t date = thread.at("date").get<int64_t>();
      fakes::FakeThread seeded{
          id,
          {message_of(thread, id + "-m1", thread.at("labels").get<std::vector<std::string>>(),
                      date)}};
      if (thread.contains("draft")) {
        const auto& in = thread.at("draft");
        auto draft = message_of(in, id + "-m2", {"DRAFT"}, date + 1);
        set_header(draft, "From", address);
        seeded.messages.push_back(draft);
        mailbox.add_draft(
            {in.at("id").get<std::string>(), draft.id, id, draft_raw(draft, in.value("bcc", ""))});
      }
      mailbox.add_thread(seeded);
    }
  }
}

fakes::Answer json(const base::Json& value) { return fakes::Answer::json(base::dump_json(value)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--mail") {
    std::fprintf(stderr, "usage: zarvo-fakes --mail FILE\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakes::FakeGmail gmail;
  fakes::FakeAi ai;
  try {
    seed(gmail, base::parse_json(base::read_file(argv[2])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarvo-fakes: can't read %s: %s\n", argv[2], e.what());
    return 2;
  }
  gmail.server().on("POST", "/control/ai/reply", [&ai](const fakes::Request& request) {
    fakes::Reply reply = fakes::Reply::of(request.body);
    reply.gate = request.param("gate").value_or("");
    ai.reply(std::move(reply));
    return fakes::Answer::json("null");
  });
  gmail.server().on("POST", "/control/ai/release", [&ai](const fakes::Request& request) {
    ai.server().release(request.param("gate").value_or(""));
    return fakes::Answer::json("null");
  });
  gmail.server().on("GET", "/control/ai/count", [&ai](const fakes::Request&) {
    return json({{"count", ai.count()}});
  });
  gmail.server().on("GET", "/control/ai/last", [&ai](const fakes::Request&) {
    const auto requests = ai.requests();
    if (requests.empty()) return json(nullptr);
    const auto& last = requests.back();
    std::optional<std::string> key = last.http.header("x-api-key");
    if (auto bearer = last.http.header("Authorization"); bearer && bearer->rfind("Bearer ", 0) == 0)
      key = bearer->substr(7);
    return json({{"model", last.model},
                 {"path", last.http.path},
                 {"key", key ? base::Json(*key) : base::Json()}});
  });
  gmail.server().on("GET", "/control/gmail/labels", [&gmail](const fakes::Request& request) {
    auto box = gmail.mailbox(request.param("account").value_or(""));
    return json({{"labels", box.labels_of(request.param("thread").value_or(""))}});
  });

  gmail.server().on("GET", "/control/gmail/sent", [&gmail](const fakes::Request& request) {
    auto sent = base::Json::array();
    for (const auto& mail : gmail.mailbox(request.param("account").value_or("")).sent()) {
      sent.push_back({{"raw", base::base64_encode(mail.raw)},
                      {"thread_id", mail.thread_id ? base::Json(*mail.thread_id) : base::Json()},
                      {"draft_id", mail.draft_id ? base::Json(*mail.draft_id) : base::Json()}});
    }
    return json({{"sent", sent}});
  });

  std::cout << "gmail " << gmail.endpoints().gmail_base << "\nai " << ai.base_url() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
