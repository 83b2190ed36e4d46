// Updates from the signed feed: a JSON manifest names the newest version and, for each target,
// the address of the new executable and its minisign signature. A newer version is downloaded,
// verified, staged in a private folder beside the running executable and renamed over it; it
// takes effect at the next start ("update-ready" lets the page offer the restart).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

// This build's entry in the manifest's "platforms".
extern const char* const kUpdateTarget;

struct Version {
  int64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
};

// A semantic version ("1.2.3", "1.2.3-beta.2", build metadata after "+" ignored); none when the
// text is not one.
std::optional<Version> parse_version(std::string_view text);
// Whether a comes after b by semantic-version precedence.
bool newer(const Version& a, const Version& b);

// Checks `data` against a minisign signature (the signature file's text) made with the key of
// `pubkey` (Base64 of the public key file): Ed25519 over the BLAKE2b-512 hash of the data, with
// the key's id, and the trusted comment's signature; answers the trusted comment. Throws
// base::Error when anything is off.
std::string verify_minisign(std::string_view data, std::string_view signature,
                            std::string_view pubkey);

// Whether a list of `package_lists` (one path a line, as dpkg keeps them) names `executable`.
bool installed_by_package_manager(const std::filesystem::path& executable,
                                  const std::filesystem::path& package_lists);

// Fetches the manifest (at most 256 KiB) and, when it offers a newer version, downloads (at most
// 200 MiB), verifies and installs it; the signature's trusted comment must hold the fields
// "version:{the offered version}" and "target:{kUpdateTarget}" among its blank-separated ones.
// Answers the new version, or none when there is nothing newer. One install runs at a time.
// Throws base::Error, also for a copy the system's package manager installed.
std::optional<std::string> install_update(App& app);

// Outside demo mode (and unless this build has no updater or the system's package manager
// installed this copy): a check now, then one six hours after
// each check ends, until an update is installed. Returns at once.
void spawn_update_checks(App& app);

// The menu's check: "update-ready", or a toast saying it is up to date, that the system's package
// manager updates this copy, or why it failed.
void check_for_updates_now(App& app);
