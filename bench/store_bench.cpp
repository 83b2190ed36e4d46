// The local store at the size of a large mailbox: 100,000 threads with 300,000 messages by
// default (`--threads N` or ZARVO_BENCH_THREADS for another size), built once per run in a
// temporary file (nothing is kept between runs). Ends with a table of each figure beside its goal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "db/db.h"
#include "gmail/records.h"

namespace {

// Ids, dates and the range of threads that the re-storing benchmarks pick all derive from this
// count, so it has to stay fixed once the store is built. If it changed afterwards, make_thread
// would give the same `n` another id, and a re-store would no longer hit the row it is meant to
// hit.
int g_threads = 100'000;         // set from --threads or ZARVO_BENCH_THREADS before anything runs
// Stays 0 until the Store constructor has finished its loop; print_goals takes 0 to mean there is
// no build to report.
double g_build_rate = 0;         // threads/s of building the store, once it is built
// Lets main skip the rebuild timing when the benchmarks that were run did not need the store;
// calling store() there would otherwise build it just for that.
bool g_built = false;            // whether the store was built in this run
constexpr int kLongThread = 20;  // messages of the thread that is read
// Milliseconds since the epoch, the date of the last message of thread 0; every other message is
// dated back from here.
constexpr int64_t kNewest = 1'700'000'000'000;
// The syllables in Words contain no "z", so generated text cannot hold this word by accident and
// the share of hits is set by make_thread alone.
constexpr const char* kRareWord = "zephyrine";  // in the subjects of about 1% of threads
// One of Label_1 to Label_20, which half of the threads draw from. The labels that fill up a
// thread start at Label_21, so they do not add to this one's share.
constexpr const char* kUserLabel = "Label_7";

// Words of a made-up language, so that bodies and subjects look like text to SQLite's LIKE.
class Words {
 public:
  // The seed is fixed, so every run gets the same 4,000 words and figures from different runs can
  // be compared. Words may repeat in the list.
  Words() {
    const char* syllables[] = {"ka",  "lo", "mi",  "ser", "ta", "ven", "do", "ri", "pa", "nu",
                               "gel", "sa", "tor", "fi",  "be", "mon", "le", "ju", "xa", "co"};
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      // The countdown includes 0, so a word has one syllable more than the starting value: a start
      // of 1 to 3 gives 2 to 4 syllables.
      for (int n = 1 + static_cast<int>(rng() % 3); n >= 0; --n) w += syllables[rng() % 20];
      words_.push_back(w);
    }
  }
  // Advances the caller's generator by one draw. The reference stays valid because the list does
  // not change after construction.
  const std::string& pick(std::mt19937_64& rng) const { return words_[rng() % words_.size()]; }
  // Stops at the first word that reaches `bytes`, so the result is at least that long and can run
  // over by part of a word and its separator. Asking for 0 gives an empty string.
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

// Built on first use and shared by the store and the benchmarks. make_thread has to draw from the
// same list each time for a thread made again to match the one already stored.
const Words& words() {
  static const Words w;
  return w;
}

// Sixteen hex digits, padded with zeros, plus the terminating null fill the 17 bytes exactly. The
// fixed width makes ids sort as text in the same order as their numbers.
std::string hex_id(uint64_t n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(n));
  return buf;
}

// The size is that of the raw bytes, not of the longer base64url text stored next to it.
gmail::Body inline_body(const std::string& bytes) {
  return gmail::Body{std::nullopt, base::base64url_encode(bytes),
                     static_cast<int64_t>(bytes.size())};
}

// Thread number `n` (0 newest) as Gmail's full format gives it: 1 to 5 messages (3 on
// average), each a multipart/alternative of 2-10 KB of text and HTML, four labels per thread.
gmail::Thread make_thread(const Words& words, int n, int messages) {
  // Seeded from `n` alone, so the same `n` and message count give the same content again. All the
  // draws below share this generator: adding, removing or reordering one changes everything drawn
  // after it.
  std::mt19937_64 rng(static_cast<uint64_t>(n) * 7919 + 1);
  // `k % 500` limits the senders to 500 domains. The largest, 499, is 1f3 in hex, so the last
  // three of the 16 digits, from position 13 on, are enough to tell them apart.
  auto person = [&](uint64_t k) {
    std::string first = words.pick(rng), last = words.pick(rng);
    return first + " " + last + " <" + first + "." + last + "@" + hex_id(k % 500).substr(13) +
           ".example.com>";
  };
  std::string subject;
  // Counts down from 3 to 8, giving a subject of that many words, each followed by a space; the
  // rare word can therefore be appended without a separator.
  for (int i = 3 + static_cast<int>(rng() % 6); i > 0; --i) subject += words.pick(rng) + " ";
  if (rng() % 100 == 0) subject += kRareWord;

  static const char* categories[] = {"CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL",
                                     "CATEGORY_UPDATES", "CATEGORY_FORUMS"};
  std::vector<std::string> labels = {categories[rng() % 5]};
  // Ignores a label that is already there or would be a fifth. Earlier calls therefore take
  // precedence, and the filling loop at the end simply draws again after a duplicate until there
  // are exactly four.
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
  // Newer threads get higher ids, 4096 apart, which leaves room for the message ids in between.
  // With 100,000 threads the oldest, n = 99,999, gets 18a0000000001000 and its first message
  // 18a0000000001001.
  t.id = hex_id(0x18a0000000000000ull + static_cast<uint64_t>(g_threads - n) * 4096);
  std::string other = person(rng()), me = "Me Myself <me@example.com>";
  for (int m = 0; m < messages; ++m) {
    gmail::Message msg;
    msg.id = hex_id(0x18a0000000000000ull + static_cast<uint64_t>(g_threads - n) * 4096 +
                    static_cast<uint64_t>(m) + 1);
    msg.labelIds = labels;
    // Threads are five minutes apart by their last message, and messages within a thread one
    // minute. For n = 1 with two messages, the last is 300,000 ms before kNewest and the first
    // 360,000 ms.
    int64_t date = kNewest - static_cast<int64_t>(n) * 300'000 - (messages - 1 - m) * 60'000;
    msg.internalDate = std::to_string(date);
    // 1,000 to 4,999 bytes, used once for the plain text and once for the HTML, so the two
    // together make up the 2 to 10 KB.
    size_t text_size = 1000 + rng() % 4000;
    std::string text = words.text(rng, text_size);
    msg.snippet = text.substr(0, 120);
    std::string html = "<div dir=\"ltr\"><p>" + words.text(rng, text_size) + "</p></div>";
    // The correspondents take turns, the other person writing first, so replies at odd positions
    // come from the account's own address.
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

// Thread 5000 is the one long thread; the others cycle through 1 to 5 messages, which averages 3.
int messages_of(int n) { return n == 5000 ? kLongThread : 1 + n % 5; }

// Stores the threads as a synchronisation does, in batches of at most 20 ms each.
void store_all(db::Connection& conn, std::span<const gmail::Thread> threads) {
  // The entries hold pointers into `threads`, so the caller's threads must stay in place until
  // this function returns.
  std::vector<db::ThreadWrite> batch;
  for (const gmail::Thread& t : threads) batch.push_back({&t, true});
  std::vector<db::BatchFailure> failures;
  // Each call reports how many entries it got through within its time budget, and the next call
  // starts from there, so a batch that needs more than 20 ms is spread over several calls.
  for (size_t done = 0; done < batch.size();) {
    done += db::upsert_threads(conn, std::span(batch).subspan(done), std::chrono::milliseconds(20),
                               failures);
  }
  // A thread that could not be stored ends the benchmark with its error, as figures from an
  // incomplete store would mean little.
  if (!failures.empty()) throw failures.front().error;
}

// Owns the temporary folder, the database in it and the open connection. The constructor does the
// whole build, so creating one is slow; the benchmarks share a single instance through store().
class Store {
 public:
  Store() {
    // mkdtemp writes the chosen name over the X characters in place, which is why it needs a
    // modifiable string, and the path is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    conn_ = db::open((dir_ / "mail.db").string());
    // Connection settings to try against the store's own, e.g. "PRAGMA cache_size = -65536".
    if (const char* pragmas = std::getenv("ZARVO_BENCH_PRAGMAS")) conn_->execute_batch(pragmas);
    db::set_meta(*conn_, "email", "me@example.com");
    db::set_meta(*conn_, "inbox_unread_extra", "0");
    std::vector<gmail::Label> labels;
    for (const char* id : {"INBOX", "UNREAD", "STARRED", "IMPORTANT", "SENT", "DRAFT", "TRASH",
                           "SPAM", "CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_SOCIAL",
                           "CATEGORY_UPDATES", "CATEGORY_FORUMS", "CHAT"}) {
      labels.push_back({id, id, "system", std::nullopt});
    }
    // Covers every user label make_thread can hand out: 1 to 20 from the random draw and 21 to 40
    // from the filling.
    for (int i = 1; i <= 40; ++i) {
      labels.push_back(
          {"Label_" + std::to_string(i), words().pick(rng_), "user", gmail::LabelColor{"#4a86e8"}});
    }
    db::replace_labels(*conn_, labels);

    // Newest first, as a first full synchronisation stores them: batches of whatever its fetch
    // lanes have brought in, each batch one hold of the account's mutex.
    double seconds = 0;  // in the store only, not making up the mail
    constexpr int kBatch = 64;
    std::vector<gmail::Thread> fetched;
    // Generating a thread stays outside the clock; only store_all is timed. The second condition
    // below flushes the last, shorter batch: 100,000 threads make 1,562 batches of 64 and one of
    // 32.
    for (int n = 0; n < g_threads; ++n) {
      fetched.push_back(make_thread(words(), n, messages_of(n)));
      messages_ += static_cast<int64_t>(fetched.back().messages.size());
      // Remembered for BM_ReadThread, which reads this thread by its id.
      if (n == 5000) long_thread_ = fetched.back().id;
      if (fetched.size() == kBatch || n + 1 == g_threads) {
        auto start = std::chrono::steady_clock::now();
        store_all(*conn_, fetched);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        fetched.clear();
      }
    }
    g_build_rate = g_threads / seconds;
    g_built = true;
    std::fprintf(stderr, "built %d threads, %lld messages in %.1f s (%.0f threads/s), %.0f MB\n",
                 g_threads, static_cast<long long>(messages_), seconds, g_build_rate,
                 static_cast<double>(std::filesystem::file_size(dir_ / "mail.db")) / 1e6);
  }
  ~Store() {
    // The connection is closed before its files are removed. The removal takes an error code, so a
    // failure to delete does not throw out of the destructor.
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  db::Connection& conn() { return *conn_; }

  // Opens the file again as after a start of an older release (which sets the version back to
  // 2): the seconds the rebuild of the fast tables takes.
  double reopen_after_older_release() {
    conn_->execute_batch("PRAGMA user_version = 2");
    // Closing comes before the clock starts, so only the opening is measured, and the old
    // connection is gone before the file is opened again. A reference obtained earlier from conn()
    // is dangling after this.
    conn_.reset();
    auto start = std::chrono::steady_clock::now();
    conn_ = db::open((dir_ / "mail.db").string());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const std::string& long_thread() const { return long_thread_; }

 private:
  std::filesystem::path dir_;
  // Used only for the names of the user labels; the threads have generators of their own.
  std::mt19937_64 rng_{11};
  std::unique_ptr<db::Connection> conn_;
  int64_t messages_ = 0;
  std::string long_thread_;
};

// The build happens on the first call. Benchmarks call this before their timing loop, so the build
// is not part of their time, and a run filtered down to benchmarks that don't call it skips the
// build altogether. The folder is removed when the static is destroyed at exit.
Store& store() {
  static Store s;
  return s;
}

// Re-storing threads that are already there, as every synchronisation does.
void BM_StoreThreads(benchmark::State& state) {
  Store& s = store();
  std::vector<gmail::Thread> batch;
  // Takes threads from a fifth of the way into the mailbox. At the default size that is 20,000 to
  // 20,499, and as 20,000 is a multiple of 5, messages_of(n) gives the same message counts as at
  // the build, so the threads are the same as those stored.
  for (int n = 0; n < 500; ++n)
    batch.push_back(make_thread(words(), g_threads / 5 + n, messages_of(n)));
  size_t i = 0;
  for (auto _ : state) {
    db::upsert_thread(s.conn(), batch[i++ % batch.size()], true);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["threads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreThreads)->Unit(benchmark::kMicrosecond);

// The same, 64 threads a batch, as a synchronisation stores what it fetched.
void BM_StoreBatches(benchmark::State& state) {
  Store& s = store();
  std::vector<gmail::Thread> threads;
  // 512 threads are 8 groups of 64, matching the `% 8` in the loop below: the last group starts at
  // 448 and ends exactly at 512.
  for (int n = 0; n < 512; ++n) {
    threads.push_back(make_thread(words(), g_threads / 5 + n, messages_of(n)));
  }
  size_t i = 0;
  for (auto _ : state) {
    store_all(s.conn(), std::span(threads).subspan((i++ % 8) * 64, 64));
  }
  // One iteration stores 64 threads, so iterations are multiplied by 64 to count threads, not
  // batches.
  state.counters["threads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 64), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreBatches)->Unit(benchmark::kMillisecond);

// A missing label lists all mail. The row count goes into a counter so that a list that is
// unexpectedly short shows up beside its time.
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
// No syllable in Words contains a "q", so the generated words cannot match, and this measures a
// search that finds nothing to stop at.
BENCHMARK_CAPTURE(BM_SearchLocal, NoHit, std::string("qqqxyzzy"))->Unit(benchmark::kMillisecond);

void BM_ReadThread(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto messages = db::messages(s.conn(), s.long_thread());
    // Guards against timing the wrong read: a missing or truncated thread marks the benchmark as
    // failed.
    if (messages.size() != kLongThread) state.SkipWithError("wrong thread");
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_ReadThread)->Unit(benchmark::kMicrosecond);

// The thread as Gmail's REST API writes it in the full format.
base::Json part_json(const gmail::Part& part, const std::string& id) {
  // Calls itself for nested parts and builds their ids from the path: the root has an empty id,
  // its children are "0" and "1", and a child of "1" would be "1.0".
  base::Json j = {{"partId", id}, {"mimeType", part.mimeType}, {"filename", part.filename}};
  j["headers"] = base::Json::array();
  for (const auto& h : part.headers) j["headers"].push_back({{"name", h.name}, {"value", h.value}});
  // A part without a body still gets a size of 0, while "data" is left out unless there is some.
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

// Dereferences each message's payload, so it must be set, as it is for every message from
// make_thread.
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
  // The JSON is written before timing starts and does not touch the store. With n below 200, these
  // are ordinary threads of 1 to 5 messages.
  for (int n = 0; n < 200; ++n)
    texts.push_back(thread_json(make_thread(words(), n, messages_of(n))));
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % texts.size()];
    benchmark::DoNotOptimize(gmail::read<gmail::Thread>(text));
    // The texts differ in length, so the bytes are added up as they are parsed; the throughput
    // then holds however many iterations are run.
    bytes += static_cast<int64_t>(text.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseThread)->Unit(benchmark::kMicrosecond);

// One row of the closing table: a benchmark's median beside its goal at 100,000 and at 1,000,000
// threads (0: no goal at that size).
struct Goal {
  // Must equal the registered name, including the part after the slash for captured arguments; a
  // name that doesn't match is treated as filtered out and its row disappears without a message.
  const char* benchmark;  // the median's name without "_median"; "" for the store's build
  const char* measure;
  const char* unit;  // "ms", "threads/s" or "MB/s"
  double at_100k;
  double at_1m;
};

// Rows are printed in this order. The unit also decides how a figure is judged: "ms" must stay at
// or below the goal, the others must reach it.
constexpr Goal kGoals[] = {
    {"", "storing a thread, first full sync (wall)", "threads/s", 5000, 5000},
    {"BM_StoreThreads", "re-storing a thread, one call each (wall)", "threads/s", 0, 0},
    {"BM_StoreBatches", "re-storing a thread, 64 a batch (wall)", "threads/s", 5000, 5000},
    {"BM_Threads/Inbox", "Inbox list, first 1,000", "ms", 5, 8},
    {"BM_Threads/UserLabel", "rare user label list (2.5%)", "ms", 5, 10},
    {"BM_Threads/AllMail", "All Mail list, first 1,000", "ms", 0, 0},
    {"BM_Labels", "labels with unread counts", "ms", 1, 1},
    {"BM_SearchLocal/OnePercent", "local search, word in 1%", "ms", 10, 20},
    {"BM_SearchLocal/NoHit", "local search, word in none", "ms", 5, 5},
    {"BM_ReadThread", "thread read (20 messages)", "ms", 0, 0},
    {"BM_ParseThread", "parsing Gmail thread JSON", "MB/s", 1000, 0},
};

// Keeps the medians while the console shows every run.
class Medians : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Medians exist only when a benchmark is repeated. With a single repetition nothing is kept
      // here, and the closing table shows at most the row for the build.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      std::string name = r.run_name.str();
      // The reported time is in the benchmark's own unit. Those here use microseconds or
      // milliseconds, so 250 µs becomes 0.25 and milliseconds stay as they are.
      double ms = r.GetAdjustedRealTime() / (r.time_unit == benchmark::kMicrosecond ? 1e3 : 1);
      auto rate = r.counters.find("threads/s");
      auto bytes = r.counters.find("bytes_per_second");
      // A threads/s counter takes precedence over bytes per second, and the time is used only when
      // there is neither. The value kept must be in the unit that the matching row of kGoals
      // names.
      if (rate != r.counters.end()) {
        values_[name] = rate->second.value;
      } else if (bytes != r.counters.end()) {
        values_[name] = bytes->second.value / 1e6;
      } else {
        values_[name] = ms;
      }
    }
  }

  void print_goals() const {
    bool big = g_threads >= 1'000'000;
    std::printf("\n%d threads, medians (storing at first sync: one build)\n", g_threads);
    std::printf("%-44s %14s %14s  %s\n", "measure", "figure", "goal", "");
    for (const Goal& g : kGoals) {
      double value = g_build_rate;
      if (!*g.benchmark && value == 0) continue;  // the store was never built
      if (*g.benchmark) {
        auto it = values_.find(g.benchmark);
        if (it == values_.end()) continue;  // filtered out
        value = it->second;
      }
      double goal = big ? g.at_1m : g.at_100k;
      bool higher = std::strcmp(g.unit, "ms") != 0;
      char figure[32], target[32];
      std::snprintf(figure, sizeof figure, higher ? "%.0f %s" : "%.2f %s", value, g.unit);
      // A goal of 0 prints as "-" and leaves the verdict empty, so the figure is shown without
      // being judged.
      std::snprintf(target, sizeof target, goal == 0 ? "-" : higher ? ">= %.0f" : "<= %.0f", goal);
      const char* verdict = goal == 0                                  ? ""
                            : (higher ? value >= goal : value <= goal) ? "met"
                                                                       : "missed";
      std::printf("%-44s %14s %14s  %s\n", g.measure, figure, target, verdict);
    }
  }

 private:
  std::map<std::string, double> values_;
};

// Takes `--threads N` out of the arguments (the environment's ZARVO_BENCH_THREADS otherwise).
void take_size(int& argc, char** argv) {
  // Text that is not a number becomes 0 and is turned away by the minimum below. An argument on
  // the command line is read later and replaces this value.
  if (const char* env = std::getenv("ZARVO_BENCH_THREADS")) g_threads = std::atoi(env);
  // The arguments that are kept are moved down over those taken out, starting after the program
  // name. A final `--threads` without a value is kept too, and main then stops on it as
  // unrecognized.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      g_threads = std::atoi(argv[++i]);
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  // Thread 5000 has to exist for the thread read. The re-stored threads fit as well: at 6,000 they
  // run from 1,200 to at most 1,711.
  if (g_threads < 6000) {
    std::fprintf(stderr, "--threads must be at least 6000\n");
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  take_size(argc, argv);
  // Medians of three unless told otherwise.
  std::vector<char*> args(argv, argv + argc);
  // `args` holds pointers into these two strings, so they have to live as long as it does.
  std::string repetitions = "--benchmark_repetitions=3";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  bool told = false;
  // The 23 characters are the flag's name without its value, so `--benchmark_repetitions=5` counts
  // as told.
  for (int i = 1; i < argc; ++i) told |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!told) {
    // Both go right after the program name, ahead of the user's own flags. begin() is taken afresh
    // for the second insertion because the first may have moved the elements.
    args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 2, aggregates.data());
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  Medians reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_goals();
  if (g_built) {
    // The median of three; the goal holds at 100,000 threads (1,000,000 only reports it).
    std::vector<double> rebuilds;
    // Each call sets the version back before reopening, so all three go through the rebuild. After
    // sorting, index 1 is the median.
    for (int i = 0; i < 3; ++i) rebuilds.push_back(store().reopen_after_older_release());
    std::sort(rebuilds.begin(), rebuilds.end());
    constexpr double kRebuildGoal = 4.0;
    bool big = g_threads >= 1'000'000;
    std::printf("%-44s %12.1f s %11s  %s\n", "opening after an older release (rebuild)",
                rebuilds[1], big ? "-" : "<= 4 s",
                big                           ? ""
                : rebuilds[1] <= kRebuildGoal ? "met"
                                              : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
