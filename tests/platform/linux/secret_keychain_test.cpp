// The libsecret keychain against a real Secret Service: gnome-keyring on a session bus of the
// test's own.
#include "platform/linux/secret_keychain.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/keychain_contract.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// A session bus for this process alone, while it lives. On the bus shared by a whole test run,
// any program that asked for a keychain item has had D-Bus start the desktop's gnome-keyring,
// which then answers in place of the test's own.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"}) {
    auto address = daemon_.read_line(std::chrono::seconds(20));
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon didn't start");
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) earlier_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }
  ~PrivateBus() {
    if (earlier_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", earlier_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  testing_support::Process daemon_;
  std::optional<std::string> earlier_;
};

// gnome-keyring's secrets component in the foreground, headless, its login keyring created and
// unlocked with a password fed on standard input, all its files under a temporary home.
class GnomeKeyring {
 public:
  explicit GnomeKeyring(const testing_support::TempDir& home) : log_(home / "daemon.log") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                               "XDG_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
        if (entry.rfind(name, 0) == 0) entry.clear();
      }
      if (!entry.empty()) env.push_back(entry);
    }
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"),
                    nullptr};
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
      close(in[1]);
      pid_ = -1;
      throw std::runtime_error("couldn't start gnome-keyring-daemon");
    }
    const char password[] = "keyring test password";
    [[maybe_unused]] ssize_t n = write(in[1], password, sizeof password - 1);
    close(in[1]);
  }

  ~GnomeKeyring() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the daemon owns the Secret Service name; false when it ended or took too long.
  bool wait_ready() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (testing_support::name_has_owner(kSecretsName)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(SecretKeychain, StoresReadsReplacesAndDeletesItems) {
  PrivateBus bus;
  ASSERT_FALSE(testing_support::name_has_owner(kSecretsName));
  testing_support::TempDir home;
  GnomeKeyring daemon(home);
  ASSERT_TRUE(daemon.wait_ready()) << "gnome-keyring-daemon didn't start:\n" << daemon.log();

  platform::SecretKeychain keychain;
  testing_support::expect_keychain_contract(keychain, "app.zarvo.test");
}

TEST(SecretKeychain, FailsClearlyWithoutASecretService) {
  // A fresh process, so that no connection made by another test is reused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-test-bus", 1);
        platform::SecretKeychain keychain;
        try {
          keychain.write({"app.zarvo.test", "google-refresh-token:a@example.com"}, "s3cr3t");
        } catch (const base::Error& e) {
          std::cerr << e.text() << "\n";
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0),
      "the keychain \\(Secret Service\\) isn't available for google-refresh-token:a@example.com");
}
