// The local store at the size of a large mailbox: 100,000 threads with 300,000 messages, built
// once per run in a temporary file (nothing is kept between runs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "db/db.h"
#include "gmail/records.h"

namespace {

constexpr int kThreads = 100'000;
constexpr int kLongThread = 20;  // messages of the thread that is read
constexpr int64_t kNewest = 1'700'000'000'000;
constexpr const char* kRareWord = "zephyrine";  // in the subjects of about 1% of threads
constexpr const char* kUserLabel = "Label_7";

// Words of a made-up language, so that bodies and subjects look like text to SQLite's LIKE.
class Words {
 public:
  Words() {
    const char* syllables[] = {"ka",  "lo", "mi",  "ser", "ta", "ven", "do", "ri", "pa", "nu",
                               "gel", "sa", "tor", "fi",  "be", "mon", "le", "ju", "xa", "co"};
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      for (int n = 1 + static_cast<int>(rng() % 3); n >= 0; --n) w += syllables[rng() % 20];
      words_.push_back(w);
    }
  }
  const std::string& pick(std::mt19937_64& rng) const { return words_[rng() % words_.size()]; }
  std::string text(std::mt19937_64& rng, size_t bytes) const {
    std::string out;
    while (out.size() < bytes) {
      out += pick(rng);
      out += (rng() % 12 == 0) ? ".\n" : " ";
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
};

const Words& words() {
  static const Words w;
  return w;
}

std::string hex_id(uint64_t n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(n));
  return buf;
}

gmail::Body inline_body(const std::string& bytes) {
  return gmail::Body{std::nullopt, base::base64url_encode(bytes),
                     static_cast<int64_t>(bytes.size())};
}

// Thread number `n` (0 newest) as Gmail's full format gives it: 1 to 5 messages (3 on
// average), each a multipart/alternative of 2-10 KB of text and HTML, four labels per thread.
gmail::Thread make_thread(const Words& words, int n, int messages) {
  std::mt19937_64 rng(static_cast<uint64_t>(n) * 7919 + 1);
  auto person = [&](uint64_t k) {
    std::string first = words.pick(rng), last = words.pick(rng);
    return first + " " + last + " <" + first + "." + last + "@" + hex_id(k % 500).substr(13) +
           ".example.com>";
  };
  std::string subject;
  for (int i = 3 + static_cast<int>(rng() % 6); i > 0; --i) subject += words.pick(rng) + " ";
  if (rng() % 100 == 0) subject += kRareWord;

  static const char* categories[] = {"CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL",
                                     "CATEGORY_UPDATES", "CATEGORY_FORUMS"};
  std::vector<std::string> labels = {categories[rng() % 5]};
  auto add = [&](std::string id) {
    if (labels.size() < 4 && std::find(labels.begin(), labels.end(), id) == labels.end()) {
      labels.push_back(std::move(id));
    }
  };
  if (rng() % 10 < 4) add("INBOX");
  if (rng() % 10 < 3) add("UNREAD");
  if (rng() % 20 == 0) add("STARRED");
  if (rng() % 2 == 0) add("Label_" + std::to_string(1 + rng() % 20));  // each about 2.5%
  for (const char* more : {"IMPORTANT", "SENT", "CHAT"}) {
    if (rng() % 2 == 0) add(more);
  }
  while (labels.size() < 4) add("Label_" + std::to_string(21 + rng() % 20));

  gmail::Thread t;
  t.id = hex_id(0x18a0000000000000ull + static_cast<uint64_t>(kThreads - n) * 4096);
  std::string other = person(rng()), me = "Me Myself <me@example.com>";
  for (int m = 0; m < messages; ++m) {
    gmail::Message msg;
    msg.id = hex_id(0x18a0000000000000ull + static_cast<uint64_t>(kThreads - n) * 4096 +
                    static_cast<uint64_t>(m) + 1);
    msg.labelIds = labels;
    int64_t date = kNewest - static_cast<int64_t>(n) * 300'000 - (messages - 1 - m) * 60'000;
    msg.internalDate = std::to_string(date);
    size_t text_size = 1000 + rng() % 4000;
    std::string text = words.text(rng, text_size);
    msg.snippet = text.substr(0, 120);
    std::string html = "<div dir=\"ltr\"><p>" + words.text(rng, text_size) + "</p></div>";
    std::string from = (m % 2 == 0) ? other : me, to = (m % 2 == 0) ? me : other;
    gmail::Part payload;
    payload.mimeType = "multipart/alternative";
    payload.headers = {{"From", from},
                       {"To", to},
                       {"Cc", ""},
                       {"Subject", (m ? "Re: " : "") + subject},
                       {"Message-ID", "<" + msg.id + "@mail.example.com>"},
                       {"References", m ? "<" + t.id + "@mail.example.com>" : ""},
                       {"Date", "Tue, 14 Nov 2023 22:13:20 +0000"},
                       {"Content-Type", "multipart/alternative; boundary=\"b1\""}};
    payload.parts = {gmail::Part{"text/plain",
                                 "",
                                 {{"Content-Type", "text/plain; charset=\"UTF-8\""}},
                                 inline_body(text),
                                 {}},
                     gmail::Part{"text/html",
                                 "",
                                 {{"Content-Type", "text/html; charset=\"UTF-8\""}},
                                 inline_body(html),
                                 {}}};
    msg.payload = std::move(payload);
    t.messages.push_back(std::move(msg));
  }
  return t;
}

int messages_of(int n) { return n == 5000 ? kLongThread : 1 + n % 5; }

class Store {
 public:
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    conn_ = db::open((dir_ / "mail.db").string());
    db::set_meta(*conn_, "email", "me@example.com");
    db::set_meta(*conn_, "inbox_unread_extra", "0");
    std::vector<gmail::Label> labels;
    for (const char* id : {"INBOX", "UNREAD", "STARRED", "IMPORTANT", "SENT", "DRAFT", "TRASH",
                           "SPAM", "CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL",
                           "CATEGORY_UPDATES", "CATEGORY_FORUMS", "CHAT"}) {
      labels.push_back({id, id, "system", std::nullopt});
    }
    for (int i = 1; i <= 40; ++i) {
      labels.push_back(
          {"Label_" + std::to_string(i), words().pick(rng_), "user", gmail::LabelColor{"#4a86e8"}});
    }
    db::replace_labels(*conn_, labels);

    // Newest first, as a first full synchronisation stores them.
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kThreads; ++n) {
      gmail::Thread t = make_thread(words(), n, messages_of(n));
      messages_ += static_cast<int64_t>(t.messages.size());
      if (n == 5000) long_thread_ = t.id;
      db::upsert_thread(*conn_, t, true);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "built %d threads, %lld messages in %.1f s (%.0f threads/s), %.0f MB\n",
                 kThreads, static_cast<long long>(messages_), seconds, kThreads / seconds,
                 static_cast<double>(std::filesystem::file_size(dir_ / "mail.db")) / 1e6);
  }
  ~Store() {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  db::Connection& conn() { return *conn_; }
  const std::string& long_thread() const { return long_thread_; }

 private:
  std::filesystem::path dir_;
  std::mt19937_64 rng_{11};
  std::unique_ptr<db::Connection> conn_;
  int64_t messages_ = 0;
  std::string long_thread_;
};

Store& store() {
  static Store s;
  return s;
}

// Re-storing threads that are already there, as every synchronisation does.
void BM_StoreThreads(benchmark::State& state) {
  Store& s = store();
  std::vector<gmail::Thread> batch;
  for (int n = 0; n < 500; ++n) batch.push_back(make_thread(words(), 20000 + n, messages_of(n)));
  size_t i = 0;
  for (auto _ : state) {
    db::upsert_thread(s.conn(), batch[i++ % batch.size()], true);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["threads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreThreads)->Unit(benchmark::kMicrosecond);

void BM_Threads(benchmark::State& state, std::optional<std::string> label) {
  Store& s = store();
  size_t rows = 0;
  for (auto _ : state) {
    auto list = db::threads(s.conn(), label);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_Threads, Inbox, std::string("INBOX"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threads, UserLabel, std::string(kUserLabel))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Threads, AllMail, std::nullopt)->Unit(benchmark::kMillisecond);

void BM_Labels(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) benchmark::DoNotOptimize(db::labels(s.conn()));
}
BENCHMARK(BM_Labels)->Unit(benchmark::kMillisecond);

void BM_SearchLocal(benchmark::State& state, std::string query) {
  Store& s = store();
  size_t rows = 0;
  for (auto _ : state) {
    auto list = db::search_local(s.conn(), query);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_SearchLocal, OnePercent, std::string(kRareWord))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchLocal, NoHit, std::string("qqqxyzzy"))->Unit(benchmark::kMillisecond);

void BM_ReadThread(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto messages = db::messages(s.conn(), s.long_thread());
    if (messages.size() != kLongThread) state.SkipWithError("wrong thread");
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_ReadThread)->Unit(benchmark::kMicrosecond);

// The thread as Gmail's REST API writes it in the full format.
base::Json part_json(const gmail::Part& part, const std::string& id) {
  base::Json j = {{"partId", id}, {"mimeType", part.mimeType}, {"filename", part.filename}};
  j["headers"] = base::Json::array();
  for (const auto& h : part.headers) j["headers"].push_back({{"name", h.name}, {"value", h.value}});
  base::Json body = {{"size", part.body ? part.body->size : 0}};
  if (part.body && part.body->data) body["data"] = *part.body->data;
  j["body"] = body;
  if (!part.parts.empty()) {
    j["parts"] = base::Json::array();
    for (size_t i = 0; i < part.parts.size(); ++i) {
      j["parts"].push_back(
          part_json(part.parts[i], (id.empty() ? "" : id + ".") + std::to_string(i)));
    }
  }
  return j;
}

std::string thread_json(const gmail::Thread& t) {
  base::Json messages = base::Json::array();
  for (const auto& m : t.messages) {
    messages.push_back({{"id", m.id},
                        {"threadId", t.id},
                        {"labelIds", m.labelIds},
                        {"snippet", m.snippet},
                        {"payload", part_json(*m.payload, "")},
                        {"sizeEstimate", 12000},
                        {"historyId", "4213377"},
                        {"internalDate", m.internalDate}});
  }
  return base::dump_json(
      base::Json{{"id", t.id}, {"historyId", "4213377"}, {"messages", messages}});
}

void BM_ParseThread(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int n = 0; n < 200; ++n)
    texts.push_back(thread_json(make_thread(words(), n, messages_of(n))));
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % texts.size()];
    benchmark::DoNotOptimize(gmail::read<gmail::Thread>(text));
    bytes += static_cast<int64_t>(text.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseThread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
