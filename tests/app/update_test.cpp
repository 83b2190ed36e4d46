// Updates: versions, minisign signatures, and installing from a loopback feed.
#include "app/update.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <future>

#include "base/base64.h"
#include "base/file.h"
#include "fakes/fake_server.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestApp;

TEST(Versions, SemanticPrecedence) {
  // Each is newer than the one before it.
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.1+build.5", "1.2.0",         "1.10.0",
                           "2.0.0"};
  // Compares each neighbouring pair both ways, so the order must be strict. Numbers count as
  // numbers: beta.2 comes before beta.11 and 1.2.0 before 1.10.0, where comparing text would turn
  // both round. A pre-release such as 1.0.0-rc.1 comes before 1.0.0 itself.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_version(ordered[i + 1]), b = parse_version(ordered[i]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_TRUE(newer(*a, *b)) << ordered[i + 1] << " > " << ordered[i];
    EXPECT_FALSE(newer(*b, *a)) << ordered[i] << " < " << ordered[i + 1];
  }
  // Build metadata after the plus sign carries no weight, so b is not newer than a.
  EXPECT_FALSE(newer(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")));
  // Besides a wrong count of parts, these cover leading zeros (01.2.3 and 1.2.3-01), empty
  // pre-release identifiers (1.2.3- and a..b), a v prefix and a minus sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-",
                          "1.2.3-a..b", "1.2.3-01", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// Makes keys and signatures as minisign does.
class Signer {
 public:
  Signer() {
    // sodium_init gives 0 the first time and 1 when the library is already set up; only a negative
    // result is a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk_, sk_);
    // The random key id tells signers apart: a signature carries its signer's id, to be compared
    // with the one in the public key.
    randombytes_buf(id_, sizeof id_);
  }
  std::string pubkey() const {
    // The key is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key. It is encoded once as the
    // second line of a key file, and then the whole file is encoded again, the form the updater is
    // configured with.
    std::string key = "Ed" + raw(id_, 8) + raw(pk_, 32);
    return base::base64_encode("untrusted comment: minisign public key\n" +
                               base::base64_encode(key) + "\n");
  }
  // The signature file's text.
  std::string sign(const std::string& data, const std::string& alg = "ED",
                   const std::string& comment = "timestamp:1700000000\tfile:zarvo") const {
    unsigned char hash[64];
    // libsodium's generic hash is BLAKE2b, here without a key and 64 bytes long.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    unsigned char sig[64];
    // "ED" signs the hash of the data; any other value signs the data itself. The tests pass "Ed"
    // to get a valid signature of the kind that must be refused.
    if (alg == "ED") {
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk_);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk_);
    }
    // The second signature covers the first one together with the trusted comment, so neither can
    // be exchanged without breaking it.
    std::string global_message = raw(sig, 64) + comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk_);
    // Four lines: a free comment, the encoded algorithm, key id and signature (2 + 8 + 64 = 74
    // bytes), the trusted comment, and the encoded second signature.
    return "untrusted comment: signature from minisign secret key\n" +
           base::base64_encode(alg + raw(id_, 8) + raw(sig, 64)) + "\ntrusted comment: " + comment +
           "\n" + base::base64_encode(raw(global, 64)) + "\n";
  }

 private:
  static std::string raw(const unsigned char* p, size_t n) {
    // The length is passed because keys and signatures may contain zero bytes, where a C string
    // would end.
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char id_[8];
};

TEST(Minisign, VerifiesPrehashedSignaturesAndTheirTrustedComment) {
  Signer signer, other;
  const std::string data = "new zarvo executable";
  std::string good = signer.sign(data);
  // On success the trusted comment is returned, which lets a caller rely on what it says.
  EXPECT_EQ(verify_minisign(data, good, signer.pubkey()), "timestamp:1700000000\tfile:zarvo");

  // Both signatures stay as they were and just the comment differs, so the first signature still
  // matches the data and the second has to catch the change.
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("file:zarvo"), 10, "file:other");
  struct Case {
    const char* name;
    std::string data, signature, pubkey, error;
  };
  // Each case spoils one thing and expects its own message. The wrong signer is told by key id,
  // which gives a different error from a signature that doesn't match. In the last case AAAA
  // decodes to 3 bytes, too few for a key.
  const Case cases[] = {
      {"other data", data + "!", good, signer.pubkey(), "the update's signature doesn't match"},
      {"other key", data, other.sign(data), signer.pubkey(),
       "the update was signed with another key"},
      {"trusted comment changed", data, tampered_comment, signer.pubkey(),
       "the update's trusted comment doesn't match its signature"},
      {"without the prehash", data, signer.sign(data, "Ed"), signer.pubkey(),
       "the update's signature doesn't use the BLAKE2b prehash"},
      {"not a signature", data, "hello", signer.pubkey(),
       "the update's signature isn't a minisign signature"},
      {"not a key", data, good, base::base64_encode("untrusted comment: x\nAAAA\n"),
       "the update key isn't a minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      verify_minisign(c.data, c.signature, c.pubkey);
      // Reached only when nothing was thrown, so a wrongly accepted signature fails the test.
      ADD_FAILURE() << "verified";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
}

// Public because the cases below prepare the feed through lambdas that take the fixture.
class Updates : public ::testing::Test {
 public:
  Updates() {
    fs::create_directories(dir());
    testing_support::write_text(executable(), "old zarvo");
    new_feed();
  }
  // A feed with no routes yet, and the App pointed at it.
  void new_feed() {
    // A new server starts with no routes and no recorded requests, so counts begin at zero. It
    // gets its own address, so the App must be rebuilt to point at it. State, events and the
    // executable on disk carry over.
    feed_ = std::make_unique<fakes::FakeServer>();
    Services services = t.app->services();
    services.executable = executable();
    // In order: the manifest's address, the key to verify with, the running version, and the
    // folder where the package manager's lists are looked up.
    services.updater = {feed().base_url() + "/updates/latest.json", signer.pubkey(), "1.0.0",
                        packages()};
    t.app = std::make_unique<App>(t.state, t.runtime, t.events.emitter(), services);
  }
  fs::path dir() const { return t.dir / "opt zarvo"; }
  fs::path executable() const { return dir() / "zarvo"; }
  fs::path packages() const { return t.dir / "dpkg-info"; }

  // A manifest offering `version` whose archive is `data` signed as `signature`; the download
  // is answered with `download` when given.
  void offer(const std::string& version, const std::string& data, const std::string& signature,
             std::optional<fakes::Answer> download = std::nullopt) {
    // The manifest carries the signature file's whole text encoded once more, hence the encoding
    // here on top of what `sign` returns.
    base::Json manifest = {{"version", version},
                           {"notes", "Fixes"},
                           {"pub_date", "2026-12-01T00:00:00Z"},
                           {"platforms",
                            {{kUpdateTarget,
                              {{"url", feed().base_url() + "/download/zarvo"},
                               {"signature", base::base64_encode(signature)}}}}}};
    feed().on("GET", "/updates/latest.json", fakes::Answer::json(manifest.dump()));
    feed().on(
        "GET", "/download/zarvo",
        download.value_or(fakes::Answer{.body = data, .content_type = "application/octet-stream"}));
  }
  // A signature whose trusted comment names the version and the target, as releases are signed.
  std::string signed_for(const std::string& data, const std::string& version,
                         const std::string& target = kUpdateTarget) const {
    // The version and target stand in the signed comment, so an old but genuine build can't be
    // passed off under a newer number.
    return signer.sign(
        data, "ED", "timestamp:1700000000\tfile:zarvo\tversion:" + version + "\ttarget:" + target);
  }
  size_t downloads() const {
    size_t n = 0;
    // Counts requests for this path alone. The manifest and a redirect's destination are left out,
    // so a redirected download still counts as 1.
    for (const auto& r : feed().requests()) n += r.path == "/download/zarvo";
    return n;
  }
  // Lists everything beside the executable, so that leftovers of a failed or finished install show
  // up.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
    return names;
  }
  // Tells three outcomes apart: a version when one was installed, nullopt with `error` untouched
  // when nothing newer is offered, and nullopt with the message when the install failed.
  std::optional<std::string> install(std::string& error) {
    try {
      return install_update(*t.app);
    } catch (const base::Error& e) {
      error = e.text();
      return std::nullopt;
    }
  }

  TestApp t{{.accounts = {}}};
  Signer signer;
  fakes::FakeServer& feed() const { return *feed_; }
  std::unique_ptr<fakes::FakeServer> feed_;
};

TEST_F(Updates, InstallsOnlyANewerVerifiedVersion) {
  const std::string next = "new zarvo";
  Signer stranger;
  struct Case {
    const char* name;
    std::function<void(Updates&)> prepare;
    std::optional<std::string> answer;
    std::string error;
    size_t downloads;
  };
  // The last number shows how far each case gets: 0 when the manifest alone settles it, 1 when the
  // archive had to be requested first. The signature cases need the download because its bytes are
  // what gets verified.
  const Case cases[] = {
      {"same version", [&](Updates& u) { u.offer("1.0.0", next, u.signed_for(next, "1.0.0")); },
       std::nullopt, "", 0},
      {"older version", [&](Updates& u) { u.offer("0.9.0", next, u.signed_for(next, "0.9.0")); },
       std::nullopt, "", 0},
      {"signed by someone else", [&](Updates& u) { u.offer("1.1.0", next, stranger.sign(next)); },
       std::nullopt, "the update was signed with another key", 1},
      {"signature of other bytes",
       [&](Updates& u) { u.offer("1.1.0", next, u.signer.sign("other bytes")); }, std::nullopt,
       "the update's signature doesn't match", 1},
      {"download refused",
       [&](Updates& u) {
         u.offer("1.1.0", next, u.signed_for(next, "1.1.0"), fakes::Answer::text("gone", 404));
       },
       std::nullopt, "Download request failed with status: 404", 1},
      {"no entry for this platform",
       [&](Updates& u) {
         u.feed().on(
             "GET", "/updates/latest.json",
             fakes::Answer::json(R"({"version":"1.1.0","platforms":{"darwin-aarch64":{}}})"));
       },
       std::nullopt, std::string("the update manifest has no entry for ") + kUpdateTarget, 0},
      {"an entry without url and signature",
       [&](Updates& u) {
         // The target is listed, but its url is a number and the signature is absent; this must
         // read as no entry at all.
         u.feed().on("GET", "/updates/latest.json",
                     fakes::Answer::json(std::string(R"({"version":"1.1.0","platforms":{")") +
                                         kUpdateTarget + R"(":{"url":7}}})"));
       },
       std::nullopt, std::string("the update manifest has no entry for ") + kUpdateTarget, 0},
      {"manifest unreachable",
       [&](Updates& u) {
         u.feed().on("GET", "/updates/latest.json", fakes::Answer::text("", 503));
       },
       std::nullopt, "the update manifest answered HTTP 503", 0},
      {"a signed older build offered as the newer version",
       [&](Updates& u) { u.offer("1.1.0", next, u.signed_for(next, "0.9.0")); }, std::nullopt,
       std::string("the update's signature isn't for version 1.1.0 on ") + kUpdateTarget, 1},
      {"another target's build",
       [&](Updates& u) { u.offer("1.1.0", next, u.signed_for(next, "1.1.0", "linux-riscv64")); },
       std::nullopt,
       std::string("the update's signature isn't for version 1.1.0 on ") + kUpdateTarget, 1},
      {"a signature naming no version",
       [&](Updates& u) { u.offer("1.1.0", next, u.signer.sign(next)); }, std::nullopt,
       std::string("the update's signature isn't for version 1.1.0 on ") + kUpdateTarget, 1},
      {"a manifest too long to be one",
       [&](Updates& u) {
         // 300 * 1024 = 307200 characters of notes, above the limit of 262144 bytes for a
         // manifest.
         u.feed().on("GET", "/updates/latest.json",
                     fakes::Answer::json(R"({"version":"1.1.0","notes":")" +
                                         std::string(300 * 1024, 'x') + R"("})"));
       },
       std::nullopt, "the answer is longer than 262144 bytes", 0},
      {"newer and verified",
       [&](Updates& u) { u.offer("1.1.0", next, u.signed_for(next, "1.1.0")); }, "1.1.0", "", 1},
      {"the download redirected to another server",
       [&](Updates& u) {
         fakes::Answer moved = fakes::Answer::text("", 302);
         // The new location is another path on the same fake server.
         moved.headers = {{"Location", u.feed().base_url() + "/cdn/zarvo"}};
         u.offer("1.1.0", next, u.signed_for(next, "1.1.0"), moved);
         u.feed().on("GET", "/cdn/zarvo",
                     fakes::Answer{.body = next, .content_type = "application/octet-stream"});
       },
       "1.1.0", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The executable isn't reset here. Failing cases expect "old zarvo" on disk, so the cases that
    // install must stay at the end of the table. The App still calls itself 1.0.0 after an
    // install, so 1.1.0 is newer again for the last case.
    new_feed();
    c.prepare(*this);

    std::string error;
    auto answer = install(error);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(downloads(), c.downloads);
    EXPECT_EQ(folder(), std::vector<std::string>{"zarvo"}) << "staging left behind";
    EXPECT_EQ(base::read_file(executable()), c.answer ? next : "old zarvo");
  }
  struct stat st {};
  ASSERT_EQ(stat(executable().c_str(), &st), 0);
  // The installed file must be executable for everyone and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // These are the requests of the last case, so the final one is the redirected fetch: the accept
  // header must survive the redirect.
  auto requests = feed().requests();
  EXPECT_EQ(requests.back().header("accept"), "application/octet-stream");
}

TEST_F(Updates, AFolderThatCannotTakeTheUpdateFailsBeforeTheDownload) {
  const std::string next = "new zarvo";
  offer("1.1.0", next, signed_for(next, "1.1.0"));
  Services services = t.app->services();
  services.executable = "/proc/zarvo";  // no one may create files there, root included
  t.app = std::make_unique<App>(t.state, t.runtime, t.events.emitter(), services);
  std::string error;
  EXPECT_FALSE(install(error));
  // rfind from position 0 is a test for a prefix; the rest of the message isn't compared.
  EXPECT_EQ(error.rfind("couldn't make a folder for the update: ", 0), 0u) << error;
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(Updates, TheMenuCheckTellsThePage) {
  // The first check offers the running version, the second gets an HTTP error, the third installs
  // 1.2.0. `new_feed` swaps the App in between, but events gather in `t`, so all three are read
  // together at the end.
  offer("1.0.0", "x", signed_for("x", "1.0.0"));
  check_for_updates_now(*t.app);
  new_feed();
  feed().on("GET", "/updates/latest.json", fakes::Answer::text("", 500));
  check_for_updates_now(*t.app);
  new_feed();
  offer("1.2.0", "new", signed_for("new", "1.2.0"));
  check_for_updates_now(*t.app);
  auto events = t.events.all();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "app-toast");
  EXPECT_EQ(events[0].second, "You're up to date (Zarvo 1.0.0)");
  EXPECT_EQ(events[1].first, "app-toast");
  EXPECT_EQ(events[1].second, "Couldn't check for updates: the update manifest answered HTTP 500");
  EXPECT_EQ(events[2].first, "update-ready");
  EXPECT_EQ(events[2].second, "1.2.0");
}

TEST_F(Updates, TheBackgroundCheckAnnouncesAnInstalledUpdate) {
  offer("1.2.0", "new", signed_for("new", "1.2.0"));
  spawn_update_checks(*t.app);
  // The check runs in the background, so this polls for at most 100 * 20 ms = 2 seconds.
  for (int i = 0; i < 100 && t.events.count("update-ready") == 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(t.events.count("update-ready"), 1u);
  EXPECT_EQ(base::read_file(executable()), "new");
}

TEST_F(Updates, DemoModeNeverAsksTheFeed) {
  TestApp demo({.accounts = {}, .demo = true});
  // Takes the services with the working feed, so demo mode is the one reason left not to ask it.
  Services services = t.app->services();
  demo.app = std::make_unique<App>(demo.state, demo.runtime, demo.events.emitter(), services);
  spawn_update_checks(*demo.app);
  // Shut down before counting, so that background work has had its end and can't add a request
  // after the check.
  demo.runtime.shutdown();
  EXPECT_EQ(feed().request_count(), 0u);
}

TEST_F(Updates, TwoInstallsNeverRunAtOnce) {
  // The gate holds each download at the server until it is released, which keeps an install in
  // progress for as long as the test needs.
  offer(
      "1.1.0", "new", signed_for("new", "1.1.0"),
      fakes::Answer{.body = "new", .content_type = "application/octet-stream", .gate = "download"});
  std::string e1, e2;
  auto first = std::async(std::launch::async, [&] { return install(e1); });
  ASSERT_TRUE(feed().wait_held("download", 1));
  auto second = std::async(std::launch::async, [&] { return install(e2); });
  std::this_thread::sleep_for(200ms);
  // Two requests are the first install's manifest and its download. A second install running
  // alongside would have fetched the manifest as a third.
  EXPECT_EQ(feed().request_count(), 2u) << "the second check ran during the first install";
  feed().release("download");
  // With the first install done, the second goes through its own manifest and download, so the
  // gate has to be released again. It reports 1.1.0 too, because the App's version is unchanged.
  ASSERT_TRUE(feed().wait_held("download", 1));
  feed().release("download");
  EXPECT_EQ(first.get(), "1.1.0");
  EXPECT_EQ(second.get(), "1.1.0");
  EXPECT_EQ(feed().peak_in_flight(), 1u);
}

TEST_F(Updates, ACopyThePackageManagerInstalledIsNeverReplaced) {
  const std::string next = "new zarvo";
  offer("1.1.0", next, signer.sign(next));
  fs::create_directories(packages());
  testing_support::write_text(packages() / "other.list", "/.\n/usr/bin/other\n");
  // Names the executable's path, but in a file that isn't a .list, so it must not count.
  testing_support::write_text(packages() / "zarvo.md5sums", executable().string() + "\n");
  EXPECT_FALSE(installed_by_package_manager(executable(), packages()))
      << "another package's list, or a file that is no list";

  testing_support::write_text(packages() / "zarvo.list",
                              "/.\n" + dir().string() + "\n" + executable().string() + "\n");
  EXPECT_TRUE(installed_by_package_manager(executable(), packages()));
  // The same file spelled with an extra "." must still be recognised.
  EXPECT_TRUE(installed_by_package_manager(dir() / "." / "zarvo", packages()));
  std::string error;
  EXPECT_FALSE(install(error));
  EXPECT_EQ(error, "This copy of Zarvo is updated by the system's package manager");
  check_for_updates_now(*t.app);
  // One event, from the menu check: the direct install above reports through its exception and
  // tells the page nothing.
  ASSERT_EQ(t.events.all().size(), 1u);
  EXPECT_EQ(t.events.all()[0].second,
            "This copy of Zarvo is updated by the system's package manager");
  spawn_update_checks(*t.app);
  t.runtime.shutdown();
  // Covers all three ways in, the direct install, the menu and the background check: none may even
  // fetch the manifest.
  EXPECT_EQ(feed().request_count(), 0u);
  EXPECT_EQ(base::read_file(executable()), "old zarvo");
}

}  // namespace
