/*
 * Finds, verifies and installs a newer build over the running executable. install_update does the
 * whole run: it fetches the manifest, compares versions, downloads the new file, checks its
 * minisign signature and the version and target signed with it, and only then renames the staged
 * file into place. It is called by a background check, which repeats until something has been
 * installed, and by the menu's check, which tells the page the outcome each time. The running
 * process keeps its old code until the program is started again.
 */
#include "app/update.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/base64.h"
#include "base/error.h"
#include "base/file.h"
#include "base/http.h"
#include "base/text.h"

namespace fs = std::filesystem;

#if defined(__x86_64__)
// Used both as the key of this build's entry under the manifest's "platforms" and as the text
// expected after "target:" in the signed comment, so a release must spell it the same way in both
// places.
const char* const kUpdateTarget = "linux-x86_64";
#elif defined(__aarch64__)
const char* const kUpdateTarget = "linux-aarch64";
#else
const char* const kUpdateTarget = "linux-unknown";
#endif

namespace {

// Six hours, counted from the end of one background check to the start of the next.
constexpr auto kCheckEvery = std::chrono::seconds(21'600);
constexpr auto kManifestTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::seconds(600);
// The max_body values of the two fetches: 262,144 bytes for the manifest and 209,715,200 for the
// download, which is held in memory as a whole until it is installed.
constexpr size_t kManifestLimit = 256 * 1024;
constexpr size_t kArchiveLimit = 200 * 1024 * 1024;

// Only one download and install at a time: two would race on the staging and the rename.
std::mutex installing;

bool numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "0" and "10" are accepted but "01" gives nothing, since semantic versioning forbids leading
// zeros. A sign is refused as well, because numeric takes digits only.
std::optional<int64_t> version_number(std::string_view s) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return base::parse_int64(s);
}

// Keeps empty pieces: "1..2" split at '.' gives "1", "" and "2", and an empty text gives one empty
// piece. parse_version needs them to refuse such input. The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are dropped, so a final newline adds no element and verify_minisign can ask for
    // exactly four lines.
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::string decode(std::string_view text, const char* what) {
  try {
    return base::base64_decode(text);
  } catch (const base::Error& e) {
    throw base::Error(std::string(what) + " isn't valid Base64", e);
  }
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

base::HttpResponse fetch(App& app, const std::string& url, base::HttpHeaders headers,
                         std::chrono::milliseconds timeout, size_t max_body,
                         bool follow_redirects = false) {
  base::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout = timeout;
  request.max_body = max_body;
  request.follow_redirects = follow_redirects;
  return app.state().client->send(request);
}

// The signed trusted comment must name the offered version and this build's target, so that a
// manifest cannot offer an older signed build, or another target's, as the update.
void check_signed_for(const std::string& comment, const std::string& version) {
  // Fields are compared whole: for 1.2.3 the comment must hold the word "version:1.2.3", and
  // "version:1.2.30" doesn't count. The order of the fields and any further ones don't matter.
  bool version_named = false, target_named = false;
  for (std::string_view field : base::split_white_space(comment)) {
    version_named = version_named || field == "version:" + version;
    target_named = target_named || field == std::string("target:") + kUpdateTarget;
  }
  if (!version_named || !target_named) {
    throw base::Error("the update's signature isn't for version " + version + " on " +
                      kUpdateTarget);
  }
}

// A private folder beside the target, removed with whatever is left in it.
class Staging {
 public:
  explicit Staging(const fs::path& beside) {
    // The folder is made in the executable's own directory because rename can't move a file
    // between file systems. mkdtemp replaces the six X's in the pattern itself.
    std::string pattern = (beside.parent_path() / ".zarvo-update-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      throw base::Error("couldn't make a folder for the update", base::Error(std::strerror(errno)));
    }
    path_ = pattern;
  }
  ~Staging() {
    // The error_code overload keeps the destructor from throwing, which matters when it runs while
    // another exception is leaving install_update.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_executable(const fs::path& path, const std::string& data) {
  // O_EXCL makes this fail if the name already exists. The umask can take bits off the mode given
  // here, so fchmod sets 0755 again below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) throw base::Error("couldn't stage the update", base::Error(std::strerror(errno)));
  size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than it was given, so done moves on by the number written; an
    // interrupted call is repeated from the same place.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      throw base::Error("couldn't stage the update", base::Error(std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before install renames the file, so the new name isn't put on disk ahead
  // of its content. close stands first in the test below so that it runs even when this failed.
  bool synced = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  int err = errno;
  if (::close(fd) != 0 || !synced) {
    throw base::Error("couldn't stage the update", base::Error(std::strerror(err)));
  }
}

void install(const Staging& staging, const fs::path& executable, const std::string& data) {
  fs::path staged = staging.path() / executable.filename();
  write_executable(staged, data);
  // One rename: the old executable or the new one, never a part of either.
  if (std::rename(staged.c_str(), executable.c_str()) != 0) {
    throw base::Error("couldn't put the update in place", base::Error(std::strerror(errno)));
  }
}

bool package_managed(const App& app) {
  return installed_by_package_manager(app.services().executable,
                                      app.services().updater.package_lists);
}

constexpr const char* kPackageManaged =
    "This copy of Zarvo is updated by the system's package manager";

// Makes one check and schedules the next. The chain ends for a package-managed copy, and after an
// install, because the running version stays the old one and a later check would install the same
// update again. A failure or an offer that isn't newer only leads to the next timer.
void check_in_background(App& app) {
  try {
    if (package_managed(app)) return;
    if (auto version = install_update(app)) {
      app.emit("update-ready", *version);
      return;
    }
  } catch (const base::Error& e) {
    std::fprintf(stderr, "update check failed: %s\n", e.text().c_str());
  }
  app.runtime().timers().after(kCheckEvery, [&app] { check_in_background(app); });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata is cut off first because it may hold a dash: in "1.2.3+a-b" the dash would
  // otherwise begin a pre-release. Without a '+' the whole text is kept.
  text = text.substr(0, text.find('+'));
  Version v;
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"
                                             "opqrstuvwxyz-") != std::string_view::npos) {
        return std::nullopt;
      }
      // An identifier of digits only must be a valid number, so "01" is refused while "0a1"
      // passes. newer relies on this when it dereferences parse_int64.
      if (numeric(id) && !version_number(id)) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  // For "1.4.0-beta.2" the list already holds "beta" and "2", and "1.4.0" is left to split here.
  // "1.4" has two parts and gives nothing.
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto major = version_number(parts[0]), minor = version_number(parts[1]),
       patch = version_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// A strict order: equal versions give false both ways, so the running version isn't installed
// again. Parts are compared as numbers, which puts 1.10.0 after 1.9.0.
bool newer(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // A release comes after its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() && !b.pre_release.empty();
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto &x = a.pre_release[i], &y = b.pre_release[i];
    if (x == y) continue;
    bool xn = numeric(x), yn = numeric(y);
    // Compared as text, "9" would come after "10".
    if (xn && yn) return *base::parse_int64(x) > *base::parse_int64(y);
    if (xn != yn) return yn;  // numeric identifiers come first
    return x > y;
  }
  // When the shared identifiers are equal, the longer list is newer: 1.0.0-alpha.1 comes after
  // 1.0.0-alpha.
  return a.pre_release.size() > b.pre_release.size();
}

// Checks two signatures with one key: the first covers the hash of the data, the second covers the
// first signature together with the trusted comment. The comment is returned only after both hold;
// any mismatch throws.
std::string verify_minisign(std::string_view data, std::string_view signature,
                            std::string_view pubkey) {
  // sodium_init must come before other libsodium calls. It returns 1 when the library is already
  // set up, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw base::Error("couldn't start the signature check");

  // pubkey is Base64 around a whole key file, whose last non-empty line is Base64 again, so the
  // key is decoded twice.
  auto key_lines = lines_of(decode(pubkey, "the update key"));
  if (key_lines.empty()) throw base::Error("the update key is empty");
  std::string key = decode(key_lines.back(), "the update key");
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte Ed25519 key.
  if (key.size() != 42 || key.compare(0, 2, "Ed") != 0)
    throw base::Error("the update key isn't a minisign key");

  auto sig_lines = lines_of(std::string(signature));
  if (sig_lines.size() != 4 || !sig_lines[2].starts_with("trusted comment: ")) {
    throw base::Error("the update's signature isn't a minisign signature");
  }
  std::string sig = decode(sig_lines[1], "the update's signature");
  // 74 bytes are the mark (2), the key id (8) and the signature (64).
  if (sig.size() != 74) throw base::Error("the update's signature isn't a minisign signature");
  // "ED" marks a signature over the hash of the data, while "Ed" marks one over the data itself.
  // Only the hash is verified below, so the second kind is refused.
  if (sig.compare(0, 2, "ED") != 0) {
    throw base::Error("the update's signature doesn't use the BLAKE2b prehash");
  }
  // Compares the key ids, which gives a clearer message than the failed verification that would
  // follow.
  if (sig.compare(2, 8, key, 2, 8) != 0)
    throw base::Error("the update was signed with another key");

  const unsigned char* public_key = bytes(key) + 10;
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // This is libsodium's BLAKE2b; at its greatest length it gives the 64-byte hash that minisign
  // signs.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(bytes(sig) + 10, hash, sizeof hash, public_key) != 0) {
    throw base::Error("the update's signature doesn't match");
  }
  std::string global = decode(sig_lines[3], "the update's signature");
  std::string comment = sig_lines[2].substr(std::string_view("trusted comment: ").size());
  // Dropping the first 10 bytes leaves the bare signature. Signing it along with the comment binds
  // the comment to this data, so one from another release doesn't fit.
  std::string signed_comment = sig.substr(10) + comment;
  if (global.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(bytes(global), bytes(signed_comment), signed_comment.size(),
                                  public_key) != 0) {
    throw base::Error("the update's trusted comment doesn't match its signature");
  }
  return comment;
}

// Looks for the program's path as a whole line in the ".list" files of the folder. Both the given
// path and the resolved one are tried, since the program may be reached through a symbolic link. A
// folder that can't be opened yields no entries, and so false.
bool installed_by_package_manager(const fs::path& executable, const fs::path& package_lists) {
  if (executable.empty()) return false;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(executable, ec);
  if (ec) real = executable;
  for (const auto& entry : fs::directory_iterator(package_lists, ec)) {
    if (entry.path().extension() != ".list") continue;
    std::string text;
    try {
      text = base::read_file(entry.path());
    } catch (const base::Error&) {
      continue;
    }
    for (auto line : split(text, '\n')) {
      if (line == executable.native() || line == real.native()) return true;
    }
  }
  return false;
}

std::optional<std::string> install_update(App& app) {
  const UpdaterConfig& config = app.services().updater;
  if (config.endpoint.empty()) throw base::Error("This build has no updater");
  // Repeated here although both callers test it first, so that no caller can replace a file the
  // package manager owns.
  if (package_managed(app)) throw base::Error(kPackageManaged);
  std::lock_guard lock(installing);

  base::HttpResponse answer = fetch(app, config.endpoint, {}, kManifestTimeout, kManifestLimit);
  // The manifest's fetch doesn't follow redirects, so a 3xx answer also ends here.
  if (answer.status < 200 || answer.status > 299) {
    throw base::Error("the update manifest answered HTTP " + std::to_string(answer.status));
  }
  base::Json manifest = base::parse_json_lossy(answer.body);
  const base::Json* version_text =
      manifest.is_object() && manifest.contains("version") ? &manifest["version"] : nullptr;
  if (!version_text || !version_text->is_string()) {
    throw base::Error("the update manifest has no version");
  }
  std::string offered_text = version_text->get<std::string>();
  auto offered = parse_version(offered_text);
  auto running = parse_version(config.version);
  if (!offered) throw base::Error("the update manifest's version isn't a semantic version");
  if (!running) throw base::Error("the running version isn't a semantic version");
  // Nothing newer is a normal result and not an error. The offered version is only the manifest's
  // word at this point; check_signed_for ties it to the signature later.
  if (!newer(*offered, *running)) return std::nullopt;

  const base::Json* entry = nullptr;
  if (manifest.contains("platforms") && manifest["platforms"].is_object() &&
      manifest["platforms"].contains(kUpdateTarget)) {
    entry = &manifest["platforms"][kUpdateTarget];
  }
  // A missing entry, a missing key and a value that isn't a string all give nullopt, so one error
  // below covers them.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!entry || !entry->is_object()) return std::nullopt;
    auto it = entry->find(key);
    if (it == entry->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto url = text_of("url");
  auto signature = text_of("signature");
  if (!url || !signature) {
    throw base::Error(std::string("the update manifest has no entry for ") + kUpdateTarget);
  }
  const fs::path& executable = app.services().executable;
  if (executable.empty()) throw base::Error("couldn't find the running program's path");

  // A folder we cannot write beside the program fails before the download, not after it.
  Staging staging(executable);
  // Release hosting answers with a redirect to its download servers; the signature is checked
  // whatever served the bytes.
  base::HttpResponse archive = fetch(app, *url, {{"Accept", "application/octet-stream"}},
                                     kDownloadTimeout, kArchiveLimit, true);
  if (archive.status < 200 || archive.status > 299) {
    throw base::Error("Download request failed with status: " + std::to_string(archive.status));
  }
  // The manifest carries the signature file as Base64, so it is decoded before use.
  // verify_minisign runs first, so the comment is judged only once it is known to be signed, and
  // the downloaded bytes reach the disk only after this statement.
  check_signed_for(
      verify_minisign(archive.body, decode(*signature, "the update's signature"), config.pubkey),
      offered_text);
  // The downloaded bytes are written as the executable itself; nothing is unpacked.
  install(staging, executable, archive.body);
  return offered_text;
}

void spawn_update_checks(App& app) {
  if (app.state().demo || app.services().updater.endpoint.empty()) return;
  // The first check starts at once on the pool. It and its later timers hold the App by reference,
  // so the App must outlive them.
  app.runtime().pool().post([&app] { check_in_background(app); });
}

void check_for_updates_now(App& app) {
  // Tested here as well as in install_update, so the page gets the plain message without "Couldn't
  // check for updates: " in front.
  if (package_managed(app)) {
    app.emit("app-toast", kPackageManaged);
    return;
  }
  try {
    if (auto version = install_update(app)) {
      app.emit("update-ready", *version);
    } else {
      app.emit("app-toast", "You're up to date (Zarvo " + app.services().updater.version + ")");
    }
  } catch (const base::Error& e) {
    app.emit("app-toast", "Couldn't check for updates: " + e.text());
  }
}
