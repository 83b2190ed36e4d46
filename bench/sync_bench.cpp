// A first synchronisation of a 500-thread account from the fake Gmail on loopback: wall time and
// our CPU time per stored thread.
//
// The fake runs in a child process forked before this process starts any thread, so the CPU time
// this process reports (CLOCK_PROCESS_CPUTIME_ID, all its threads: the run's task, the four fetch
// lanes, libcurl, SQLite) is ours alone; the child's time is read apart from it at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "base/json.h"
#include "core/app.h"
#include "db/db.h"
#include "fakes/fake_gmail.h"
#include "gmail/records.h"
#include "platform/memory_keychain.h"
#include "settings/settings.h"
#include "sync/sync.h"

namespace {

constexpr int kThreads = 500;
constexpr int kMessages = 5;
constexpr int kRepetitions = 5;
constexpr int64_t kNewest = 1'700'000'000'000;
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kService = "org.zarvo.bench";

// Text that looks like mail: words of a made-up language in sentences and paragraphs.
std::string prose(std::mt19937_64& rng, size_t bytes) {
  static const char* syllables[] = {"ka",  "lo", "mi",  "ser", "ta", "ven", "do", "ri", "pa", "nu",
                                    "gel", "sa", "tor", "fi",  "be", "mon", "le", "ju", "xa", "co"};
  std::string out;
  while (out.size() < bytes) {
    for (int n = 1 + static_cast<int>(rng() % 3); n >= 0; --n) out += syllables[rng() % 20];
    out += rng() % 40 == 0 ? ".\n\n" : rng() % 10 == 0 ? ". " : " ";
  }
  return out;
}

// 500 Inbox threads of 5 messages: 1-4 KB of text each with an HTML part about twice as long,
// replies carrying the usual headers.
void fill(fakes::FakeGmail::Mailbox box) {
  std::mt19937_64 rng(11);
  for (int t = 0; t < kThreads; ++t) {
    fakes::FakeThread thread;
    thread.id = "thread" + std::to_string(t);
    const std::string subject = prose(rng, 20 + rng() % 40);
    std::string references;
    for (int m = 0; m < kMessages; ++m) {
      const std::string id = thread.id + "-" + std::to_string(m);
      const std::string sender = "Sender " + std::to_string(rng() % 200);
      std::vector<std::string> labels = {"INBOX"};
      if (m == kMessages - 1 && t % 3 == 0) labels.push_back("UNREAD");
      if (t % 4 == 0) labels.push_back("CATEGORY_UPDATES");
      auto message = fakes::message(
          id, labels, kNewest - (kThreads - t) * 3'600'000 + m * 60'000,
          "\"" + sender + "\" <sender" + std::to_string(rng() % 200) + "@example.org>",
          (m ? "Re: " : "") + subject);
      const std::string message_id = "<" + id + "@mail.example.org>";
      message.headers.emplace_back("Cc", "Team <team@example.org>, Other <other@example.org>");
      message.headers.emplace_back("Message-ID", message_id);
      if (m) message.headers.emplace_back("References", references);
      references += (references.empty() ? "" : " ") + message_id;
      message.text = prose(rng, 1'000 + rng() % 3'000);
      message.html =
          "<html><body><div style=\"font-family: Arial, sans-serif; font-size: 14px\"><p>" +
          prose(rng, 2'000 + rng() % 6'000) + "</p></div></body></html>";
      message.snippet = message.text.substr(0, 150);
      thread.messages.push_back(std::move(message));
    }
    box.add_thread(thread);
  }
}

// The child: serves the mailbox until the parent closes its end of `commands`.
[[noreturn]] void serve(int commands, int answers) {
  {
    fakes::FakeGmail gmail;
    fill(gmail.mailbox(kEmail));
    auto e = gmail.endpoints();
    std::string line = base::dump_json(base::Json{
                           {"endpoints", {e.gmail_base, e.authorization, e.token, e.revocation}},
                           {"refresh", gmail.refresh_token(kEmail)}}) +
                       "\n";
    if (write(answers, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    char c;
    while (read(commands, &c, 1) > 0) {
    }
  }
  _exit(0);
}

double seconds_of(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

// CPU seconds of the process (CLOCK_PROCESS_CPUTIME_ID) or of the calling thread.
double cpu(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return seconds_of(t);
}

double wall() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  double wall = 0;
  double cpu = 0;
};

struct Setup {
  gmail::Endpoints endpoints;
  std::string refresh;
};

// An account with an empty store on disk in a new folder, its App pointed at the fake.
struct Bench {
  Bench(const Setup& setup, base::Runtime& runtime) {
    char pattern[] = "/tmp/zarvo-sync-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    dir = pattern;
    std::filesystem::create_directories(dir / "accounts");
    settings::save(dir, {{"general", {{"syncSeconds", 3600}}}});
    auth::store_refresh(keychain, kService, kEmail, setup.refresh);
    auto conn = db::open(db_path(dir, kEmail).string());
    db::set_meta(*conn, "email", kEmail);
    account = Account::create(kEmail, std::move(conn));
    auto client = std::make_shared<base::HttpClient>(base::HttpClient::Options{});
    auto state = std::make_shared<State>(dir, std::vector<std::string>{}, client, client,
                                         std::vector<AccountRef>{account}, false);
    Services services;
    services.endpoints = setup.endpoints;
    services.keychain = &keychain;
    services.identifier = kService;
    app = std::make_unique<App>(state, runtime, nullptr, std::move(services));
  }
  ~Bench() {
    app.reset();
    account.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  platform::MemoryKeychain keychain;
  AccountRef account;
  std::unique_ptr<App> app;
};

// One first synchronisation: the run that lists the mailbox and fetches every thread as metadata
// (the budget of a 3,600-second interval holds all 500), then the run that fetches every Inbox
// thread in full.
std::pair<Figures, Figures> first_sync(const Setup& setup, base::Runtime& runtime) {
  Bench b(setup, runtime);
  std::pair<Figures, Figures> out;
  for (Figures* f : {&out.first, &out.second}) {
    const double w = wall(), c = cpu(CLOCK_PROCESS_CPUTIME_ID);
    sync_account(*b.app, *b.account);
    f->wall = wall() - w;
    f->cpu = cpu(CLOCK_PROCESS_CPUTIME_ID) - c;
  }
  auto db = b.account->db();
  auto stmt = db->prepare("SELECT count(*), sum(full) FROM threads");
  stmt.step();
  if (stmt.int64(0) != kThreads || stmt.int64(1) != kThreads) {
    std::fprintf(stderr, "stored %lld threads, %lld in full\n",
                 static_cast<long long>(stmt.int64(0)), static_cast<long long>(stmt.int64(1)));
    std::exit(1);
  }
  return out;
}

struct Parts {
  double parse = 0;     // ms per thread
  double store = 0;     // ms per thread
  double mb_per_s = 0;  // of parsing
};

// Where one thread's CPU goes, on this thread alone: reading the answer of GET /threads/{id}
// into a gmail::Thread, and storing it as a synchronisation does, in batches of 20 ms at most.
Parts parts(const Setup& setup, base::Runtime& runtime, bool full) {
  Bench b(setup, runtime);
  gmail::Query query = {{"format", full ? "full" : "metadata"}};
  if (!full) {
    for (const char* h : {"Subject", "From", "To", "Cc", "Reply-To", "Message-ID", "References"}) {
      query.emplace_back("metadataHeaders", h);
    }
  }
  const std::string text = base::dump_json(b.app->gmail(*b.account).get("/threads/thread0", query));
  double c = cpu(CLOCK_THREAD_CPUTIME_ID);
  std::vector<gmail::Thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(gmail::read<gmail::Thread>(text));
  const double parse = cpu(CLOCK_THREAD_CPUTIME_ID) - c;
  for (int i = 0; i < kThreads; ++i) {
    threads[i].id += "-" + std::to_string(i);
    for (auto& m : threads[i].messages) m.id += "-" + std::to_string(i);
  }
  std::vector<db::ThreadWrite> batch;
  for (const auto& t : threads) batch.push_back({&t, full});
  std::vector<db::BatchFailure> failures;
  c = cpu(CLOCK_THREAD_CPUTIME_ID);
  for (size_t done = 0; done < batch.size();) {
    auto db = b.account->db();
    done += db::upsert_threads(*db, std::span(batch).subspan(done), std::chrono::milliseconds(20),
                               failures);
  }
  const double store = cpu(CLOCK_THREAD_CPUTIME_ID) - c;
  if (!failures.empty()) std::exit(1);
  return {parse * 1e3 / kThreads, store * 1e3 / kThreads,
          static_cast<double>(text.size()) * kThreads / parse / 1e6};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  int commands[2], answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(commands[1]);
    close(answers[0]);
    serve(commands[0], answers[1]);
  }
  close(commands[0]);
  close(answers[1]);
  std::string line;
  char c;
  while (read(answers[0], &c, 1) == 1 && c != '\n') line += c;
  base::Json hello = base::parse_json(line);
  Setup setup{
      {hello["endpoints"][0], hello["endpoints"][1], hello["endpoints"][2], hello["endpoints"][3]},
      hello["refresh"]};
  setenv("GOOGLE_CLIENT_ID", "bench-client.apps.googleusercontent.com", 1);
  setenv("GOOGLE_CLIENT_SECRET", "bench-client-secret", 1);

  std::vector<double> walls[3], cpus[3];
  Parts metadata_parts, full_parts;
  {
    base::Runtime runtime;
    metadata_parts = parts(setup, runtime, false);
    full_parts = parts(setup, runtime, true);
    for (int r = 0; r < kRepetitions; ++r) {
      auto [listing, bodies] = first_sync(setup, runtime);
      walls[0].push_back(listing.wall);
      cpus[0].push_back(listing.cpu);
      walls[1].push_back(bodies.wall);
      cpus[1].push_back(bodies.cpu);
      walls[2].push_back(listing.wall + bodies.wall);
      cpus[2].push_back(listing.cpu + bodies.cpu);
    }
  }
  close(commands[1]);
  waitpid(child, nullptr, 0);
  rusage fake;
  getrusage(RUSAGE_CHILDREN, &fake);
  const double fake_cpu = seconds_of({fake.ru_utime.tv_sec, fake.ru_utime.tv_usec * 1000}) +
                          seconds_of({fake.ru_stime.tv_sec, fake.ru_stime.tv_usec * 1000});

  std::printf("first synchronisation of %d threads of %d messages, median of %d runs\n", kThreads,
              kMessages, kRepetitions);
  const char* names[] = {"run 1: list + all as metadata", "run 2: all Inbox threads in full",
                         "both runs"};
  std::printf("%-34s %10s %12s %16s\n", "", "wall ms", "our CPU ms", "our CPU/thread");
  for (int i = 0; i < 3; ++i) {
    std::printf("%-34s %10.1f %12.1f %13.3f ms\n", names[i], median(walls[i]) * 1e3,
                median(cpus[i]) * 1e3, median(cpus[i]) * 1e3 / kThreads);
  }
  std::printf(
      "one thread on one core: parse %.3f ms, store %.3f ms as metadata; "
      "parse %.3f ms, store %.3f ms in full\n",
      metadata_parts.parse, metadata_parts.store, full_parts.parse, full_parts.store);
  std::printf("the fake's CPU, all %d runs and its set-up: %.1f ms\n", kRepetitions,
              fake_cpu * 1e3);

  const double bodies = median(cpus[1]) * 1e3 / kThreads;
  std::printf("\n%-44s %14s %14s\n", "measure", "figure", "goal");
  std::printf("%-44s %11.3f ms %14s  %s\n", "sync, full run (bodies), our CPU per thread", bodies,
              "<= 0.8 ms", bodies <= 0.8 ? "met" : "missed");
  std::printf("%-44s %9.0f MB/s %14s  %s\n", "parsing Gmail thread JSON (full format)",
              full_parts.mb_per_s, ">= 1000 MB/s", full_parts.mb_per_s >= 1000 ? "met" : "missed");
  return 0;
}
