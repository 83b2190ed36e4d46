// The application commands: AI provider keys, the test notification, and the restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/restart.h"
#include "base/file.h"
#include "settings/settings.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestApp;

// An absent key is reported by the keychain as an error; here it becomes an empty optional to
// compare with the expected value.
std::optional<std::string> stored_key(TestApp& t, const std::string& account_name) {
  try {
    return t.keychain.read({TestApp::kService, account_name});
  } catch (const base::Error&) {
    return std::nullopt;
  }
}

// The checks come in a fixed order: an empty key, then control characters in the key, then the
// provider id. The rows with "bad id" show it, as the same id gives three different errors
// depending on the key.
TEST(AiKeys, SetTrimsAndChecksTheProviderId) {
  struct Case {
    std::string provider;
    std::string key;
    std::string answer;                 // "null" or the error text
    std::optional<std::string> stored;  // under "ai-" and the provider
  };
  // The longest id accepted: 32 characters pass, and the row that adds one more is refused.
  const std::string k32(32, 'a');
  // Trimming covers Unicode spaces such as U+3000 and U+00A0, and U+0085 and U+2028 inside a key
  // are refused like line breaks. The split literals keep the digit 1 out of the escape before it:
  // "\0" followed by 1 would be read as one octal escape, "\x7f" followed by 1 as a longer hex
  // one. The length 4 keeps the string from ending at its null character.
  const Case cases[] = {
      {"openai", "  sk-1 \t\n", "null", "sk-1"},
      {"openai", "sk 2", "null", "sk 2"},
      {"Local-Model-9", "\u3000key\u00a0", "null", "key"},
      {k32, "k", "null", "k"},
      {"openai", " \u2003\r\n", "API key is empty", std::nullopt},
      // The empty key is reported before the bad id.
      {"bad id", "   ", "API key is empty", std::nullopt},
      {"bad id", "k", "invalid provider id", std::nullopt},
      {k32 + "a", "k", "invalid provider id", std::nullopt},
      {"", "k", "invalid provider id", std::nullopt},
      {"caf\u00e9", "k", "invalid provider id", std::nullopt},
      {"a_b", "k", "invalid provider id", std::nullopt},
      // Inside the key, a line break or another control character is refused.
      {"openai", "sk-1\nX-Injected: 1", "An API key can't contain line breaks", std::nullopt},
      {"openai", "sk-1\r2", "An API key can't contain line breaks", std::nullopt},
      {"openai", "sk\t1", "An API key can't contain line breaks", std::nullopt},
      {"openai",
       std::string("sk\0"
                   "1",
                   4),
       "An API key can't contain line breaks", std::nullopt},
      {"openai",
       "sk\x7f"
       "1",
       "An API key can't contain line breaks", std::nullopt},
      {"openai", "sk\u00851", "An API key can't contain line breaks", std::nullopt},
      {"openai", "sk\u20281", "An API key can't contain line breaks", std::nullopt},
      {"bad id", "sk\n1", "An API key can't contain line breaks", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " / " + c.key);
    TestApp t({.accounts = {}});
    auto answer = t.call("set_ai_key", {{"provider", c.provider}, {"key", c.key}});
    EXPECT_EQ(answer.ok, c.answer == "null");
    EXPECT_EQ(answer.text, c.answer);
    EXPECT_EQ(stored_key(t, "ai-" + c.provider), c.stored);
    // Asking about an invalid id is not an error: it answers false, as for a valid id without a
    // key.
    EXPECT_EQ(t.call("has_ai_key", {{"provider", c.provider}}).text, c.stored ? "true" : "false");
  }
}

TEST(AiKeys, HasAndDelete) {
  TestApp t({.accounts = {}});
  ASSERT_TRUE(t.call("set_ai_key", {{"provider", "anthropic"}, {"key", "sk-ant"}}).ok);
  struct Case {
    const char* command;
    const char* provider;
    bool ok;
    const char* answer;
  };
  // The rows share one application and run in order: the key set above is found, deleted, then no
  // longer found. Deleting it a second time still succeeds, but an invalid id is an error for
  // delete and not for has.
  const Case cases[] = {
      {"has_ai_key", "anthropic", true, "true"},
      {"has_ai_key", "openai", true, "false"},
      {"has_ai_key", "no such id!", true, "false"},
      {"delete_ai_key", "openai", true, "null"},  // nothing stored
      {"delete_ai_key", "no such id!", false, "invalid provider id"},
      {"delete_ai_key", "anthropic", true, "null"},
      {"has_ai_key", "anthropic", true, "false"},
      {"delete_ai_key", "anthropic", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.provider);
    auto answer = t.call(c.command, {{"provider", c.provider}});
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.answer);
  }
}

TEST(AiKeys, EntryNamesTheProviderInTheApplicationsService) {
  // The "ai-" prefix is part of the stored item's name, so changing it would leave the keys
  // already saved out of reach.
  auto entry = settings::ai_entry("org.zarvo.app", "openai");
  EXPECT_EQ(entry.service, "org.zarvo.app");
  EXPECT_EQ(entry.account, "ai-openai");
}

// Switched-off notifications don't stop the test one, because the user asked for it. Only the
// sound setting is followed.
TEST(TestNotification, ShowsWhateverTheSettingsSayAboutNotifications) {
  struct Case {
    const char* settings;
    bool in_front;
    std::optional<std::string> sound;
  };
  const Case cases[] = {
      {"{}", false, "default"},
      {R"({"notifications":{"enabled":false,"sound":true,"onlyPeople":true}})", false, "default"},
      {R"({"notifications":{"enabled":false,"sound":false}})", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TestApp t({.accounts = {}});
    settings::save(t.dir.path(), base::parse_json(c.settings));
    t.window_active = c.in_front;
    // A flag shared by the whole process, so a value left by an earlier case would spoil the check
    // below.
    PRESENT_NEXT = false;
    auto answer = t.call("test_notification");
    EXPECT_TRUE(answer.ok) << answer.text;
    auto shown = t.notifier.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Zarvo");
    EXPECT_EQ(shown[0].body, "Notifications are working. New mail will look like this.");
    EXPECT_EQ(shown[0].sound, c.sound);
    EXPECT_TRUE(shown[0].extras.empty());
    // In front, this notification used the flag up; the next new mail stays quiet again.
    EXPECT_EQ(PRESENT_NEXT.load(), !c.in_front);
  }
  // Reset so that tests run later in this process start without the flag.
  PRESENT_NEXT = false;
}

TEST(TestNotification, AFailingServiceIsTheError) {
  TestApp t({.accounts = {}});
  t.notifier.fail_with("no notification server");
  auto answer = t.call("test_notification");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("no notification server"), std::string::npos) << answer.text;
  PRESENT_NEXT = false;
}

TEST(Restart, ThePathAndPidAreArgumentsNotScript) {
  auto argv = restart_command(4242, "/opt/My \"Apps\"/$(zarvo)'s");
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], "/bin/sh");
  EXPECT_EQ(argv[1], "-c");
  // With sh -c, the arguments after the script become $0 and $1, here the path and the pid. Quoted
  // expansions are not parsed again, so "$(zarvo)" in a path stays plain text. Signal 0 sends
  // nothing and only tests whether the process exists.
  EXPECT_EQ(argv[2], "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\"");
  EXPECT_EQ(argv[3], "/opt/My \"Apps\"/$(zarvo)'s");
  EXPECT_EQ(argv[4], "4242");
}

// The script waits for the process to end, then starts the program, whatever its path holds.
TEST(Restart, StartsTheProgramOnceTheProcessHasEnded) {
  testing_support::TempDir dir;
  fs::path folder = dir / "a \"b\" $(c) 'd' %e";
  fs::create_directories(folder);
  fs::path started = dir / "started";
  fs::path program = folder / "zarvo";
  testing_support::write_text(program, "#!/bin/sh\necho \"$#\" > '" + started.string() + "'\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  pid_t child = fork();
  if (child == 0) {
    // Much longer than the 300 ms wait below, so the child is still alive when the test checks
    // that nothing has started.
    usleep(2'000'000);
    // Ends the child without running the exit handlers or flushing the output buffers it copied
    // from the test process.
    _exit(0);
  }
  ASSERT_GT(child, 0);
  spawn_detached(restart_command(child, program));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(started)) << "started before the process ended";

  kill(child, SIGKILL);
  // A killed child stays in the process table until its parent collects it, and kill -0 still
  // succeeds on it. Without this call the script would go on waiting.
  waitpid(child, nullptr, 0);
  // Waits up to 5 seconds, 100 steps of 50 ms, but stops as soon as the file appears.
  for (int i = 0; i < 100 && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(started));
  // The shell creates the file before echo writes to it, so it can exist and still be empty for a
  // moment.
  for (int i = 0; i < 20 && fs::file_size(started) == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(base::read_file(started), "0\n");  // started with no arguments
}

// A failed start has to reach the caller as an error; otherwise the application could quit with
// nothing to replace it.
TEST(Restart, AProgramThatCannotStartIsAnError) {
  EXPECT_THROW(spawn_detached({"/nonexistent/zarvo-shell"}), base::Error);
}

TEST(Restart, AnUnknownExecutableFailsInsteadOfQuitting) {
  TestApp t({.accounts = {}});
  auto answer = t.call("restart_app");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Couldn't restart: the program's path is unknown");
}

}  // namespace
