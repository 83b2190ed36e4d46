// The build step that turns config/ and the page bundle into the generated application context
// and the dispatcher's name table. Every check here fails the build, never the start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace gen {

// One line of config/commands.txt: a command's name and how the dispatcher runs it.
struct Command {
  std::string name;
  std::string run;  // "now" or "task"
};

// Throws base::Error on a malformed line or a repeated name.
std::vector<Command> read_commands(std::string_view text);

// app/command_names.h
std::string command_names_header(const std::vector<Command>& commands);

// The build settings written into the context.
struct Settings {
  std::string identifier;
  std::string earlier_identifier;
  std::string version;
  std::string authors;
  std::string update_endpoint;
  std::string update_pubkey;
  std::string site_icon_url;
};

// Throws base::Error naming the first bad setting.
void validate(const Settings& settings);

bool is_semver(std::string_view text);
// Reverse-DNS: two or more elements of ASCII letters, digits, "-" and "_", none starting with a
// digit, at most 255 characters (what GApplication accepts, and a safe folder name).
bool is_identifier(std::string_view text);
// https://host[:port]/.../updates/latest.json without query or fragment.
bool is_update_endpoint(std::string_view text);
// The standard Base64 text (152 characters) of a minisign public-key file: its untrusted-comment
// line and its key line (Ed25519, "Ed", 8-byte key id, 32-byte key).
bool is_minisign_pubkey(std::string_view text);
// https://host[/path] without query or fragment.
bool is_https_url(std::string_view text);
// The local development server: http://localhost:<port> or http://127.0.0.1:<port>.
bool is_dev_url(std::string_view text);

// The resolved access-control tables: every granted command with the window pattern of its
// capability (sorted, unique), and the opener's URL scope that holds for every window.
struct Acl {
  std::vector<std::pair<std::string, std::string>> grants;
  std::vector<std::string> opener_scope;
};

// The program's own manifest, `__app-acl__`, is made from the command list: allow-/deny- per
// command. The shell's manifests name their commands, extra permissions (scopes) and sets.
Acl resolve_acl(const base::Json& shell_manifests, const base::Json& capability,
                const std::vector<Command>& commands);

// One file of the page bundle.
struct Asset {
  std::string path;  // URL path, leading "/"
  std::string mime;
  std::string bytes;
};

// Content type by extension; throws base::Error for an extension the table lacks.
std::string mime_type(std::string_view path);

// Every file under `dist`, sorted by path.
std::vector<Asset> read_assets(const std::filesystem::path& dist);

// The local paths a page file refers to (src/href attributes of HTML, url() and @import of CSS),
// resolved against the file's own path; addresses with a scheme and fragments are left out.
std::vector<std::string> references(const Asset& file);

// Throws base::Error when /index.html is missing or it or a style sheet refers to a path that is
// not in the bundle.
void check_references(const std::vector<Asset>& assets);

// The content of index.html's Content-Security-Policy meta element; throws when there is none.
std::string page_csp(std::string_view index_html);

struct ContextInput {
  base::Json app;  // config/app.json
  Settings settings;
  std::vector<Asset> assets;
  Acl acl;
  std::optional<std::string> dev_url;  // development builds only
};

// The C++ source of the context; the assets are brotli-compressed here.
std::string context_source(const ContextInput& input);

}  // namespace gen
