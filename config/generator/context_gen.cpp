#include "context_gen.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "base/base64.h"
#include "base/error.h"
#include "base/file.h"
#include "base/text.h"

namespace gen {

namespace {

using base::Error;
using base::Json;

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A C++ string literal of any bytes, split over lines. Octal escapes have a fixed width, so the
// next byte can never extend them; "?" is escaped so that no trigraph warning fires.
std::string literal(std::string_view bytes) {
  static const char* digits = "01234567";
  std::string out = "\"";
  size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
      line += 4;
    }
  }
  out += '"';
  return out;
}

// Removes "." and ".." segments of an absolute path; ".." above the root stays at the root.
std::string normalize(std::string_view path) {
  std::vector<std::string_view> out;
  auto parts = split(path, '/');
  for (auto p : parts) {
    if (p == "..") {
      if (!out.empty()) out.pop_back();
    } else if (p != "." && !p.empty()) {
      out.push_back(p);
    }
  }
  std::string s;
  for (auto p : out) s += "/" + std::string(p);
  return s.empty() ? "/" : s;
}

// The local path a reference names, or none for a remote or inline address.
std::optional<std::string> resolve_reference(std::string_view base_path, std::string ref) {
  static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  ref = std::string(base::trim_chars(ref, " \t\n\r\f"));
  ref = ref.substr(0, ref.find_first_of("?#"));
  if (ref.empty() || std::regex_search(ref, scheme) || ref.rfind("//", 0) == 0) return std::nullopt;
  if (ref[0] == '/') return normalize(ref);
  std::string dir(base_path.substr(0, base_path.rfind('/') + 1));
  return normalize(dir + ref);
}

std::string decode_entities(std::string_view s) {
  static const std::pair<std::string_view, char> entities[] = {{"&amp;", '&'},  {"&quot;", '"'},
                                                               {"&#39;", '\''}, {"&apos;", '\''},
                                                               {"&lt;", '<'},   {"&gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (auto [name, c] : entities) {
      if (s.substr(i, name.size()) == name) {
        out += c;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

struct Tag {
  std::string name;                               // lower case
  std::map<std::string, std::string> attributes;  // names lower case, values decoded
};

// The start tags of an HTML document, with comments and the text of script and style elements
// skipped.
std::vector<Tag> start_tags(std::string_view html) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  std::vector<Tag> tags;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    ++i;
    if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) continue;
    Tag tag;
    while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/')
      tag.name += base::ascii_lower(html[i++]);
    while (i < html.size() && html[i] != '>') {
      if (is_space(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      std::string name;
      while (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '=' &&
             html[i] != '/')
        name += base::ascii_lower(html[i++]);
      while (i < html.size() && is_space(html[i])) ++i;
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          char quote = html[i++];
          size_t end = html.find(quote, i);
          if (end == std::string_view::npos) end = html.size();
          value = html.substr(i, end - i);
          i = std::min(end + 1, html.size());
        } else {
          while (i < html.size() && !is_space(html[i]) && html[i] != '>') value += html[i++];
        }
      }
      if (!name.empty()) tag.attributes.emplace(name, decode_entities(value));
    }
    if (tag.name == "script" || tag.name == "style") {
      size_t end = base::ascii_lower(html).find("</" + tag.name, i);
      tags.push_back(std::move(tag));
      i = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::vector<std::string> css_references(std::string_view css) {
  std::string text;
  for (size_t i = 0; i < css.size();) {
    if (css.substr(i, 2) == "/*") {
      size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
    } else {
      text += css[i++];
    }
  }
  static const std::regex url(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"]*))\s*\))re",
                              std::regex::icase);
  static const std::regex import(R"re(@import\s+(?:"([^"]*)"|'([^']*)'))re", std::regex::icase);
  std::vector<std::string> refs;
  for (const auto* re : {&url, &import}) {
    for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it) {
      for (size_t g = 1; g < it->size(); ++g) {
        if ((*it)[g].matched) refs.push_back((*it)[g].str());
      }
    }
  }
  return refs;
}

// Resolving the capability.

struct Permission {
  std::vector<std::string> allow;  // table names of commands
  std::vector<std::string> deny;
  std::vector<Json> scope;
};

struct Manifest {
  std::string name;
  std::map<std::string, Permission> permissions;
  std::optional<std::vector<std::string>> default_set;
};

std::string permission_suffix(const std::string& command) {
  std::string s = command;
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// The name a command of a manifest has in the resolved table.
std::string table_name(const std::string& manifest, const std::string& command) {
  if (manifest == "__app-acl__") return command;
  std::string plugin = manifest.rfind("core:", 0) == 0 ? manifest.substr(5) : manifest;
  return "plugin:" + plugin + "|" + command;
}

void add_command_permissions(Manifest& m, const std::vector<std::string>& commands) {
  for (const auto& c : commands) {
    m.permissions["allow-" + permission_suffix(c)].allow.push_back(table_name(m.name, c));
    m.permissions["deny-" + permission_suffix(c)].deny.push_back(table_name(m.name, c));
  }
}

std::vector<std::string> strings_of(const Json& v, const std::string& what) {
  auto list = base::string_list(v);
  if (!list) throw Error(what + " must be a list of strings");
  return *list;
}

std::map<std::string, Manifest> manifests(const Json& shell, const std::vector<Command>& commands) {
  std::map<std::string, Manifest> out;
  Manifest app{"__app-acl__", {}, std::nullopt};
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.name);
  add_command_permissions(app, names);
  out.emplace(app.name, std::move(app));
  if (!shell.is_object()) throw Error("the shell's manifests must be an object");
  for (const auto& [name, body] : shell.items()) {
    if (name == "__app-acl__") throw Error("the manifest __app-acl__ comes from the command list");
    Manifest m{name, {}, std::nullopt};
    for (const auto& [key, value] : body.items()) {
      if (key == "commands") {
        add_command_permissions(m, strings_of(value, "commands of " + name));
      } else if (key == "default") {
        m.default_set = strings_of(value, "default set of " + name);
      } else if (key == "permissions") {
        for (const auto& [id, p] : value.items()) {
          Permission& perm = m.permissions[id];
          if (p.contains("scope")) {
            if (!p["scope"].is_array())
              throw Error("scope of " + name + ":" + id + " must be a list");
            for (const auto& s : p["scope"]) perm.scope.push_back(s);
          }
        }
      } else {
        throw Error("unknown key " + key + " in manifest " + name);
      }
    }
    out.emplace(name, std::move(m));
  }
  return out;
}

struct Resolution {
  std::set<std::string> allowed;
  std::set<std::string> denied;
  std::map<std::string, std::vector<Json>> scopes;  // by manifest
};

void expand(const std::map<std::string, Manifest>& all, const std::string& qualified,
            const std::string& context_manifest, Resolution& r, std::vector<std::string>& stack) {
  std::string manifest = context_manifest;
  std::string id = qualified;
  if (auto colon = qualified.rfind(':'); colon != std::string::npos) {
    manifest = qualified.substr(0, colon);
    id = qualified.substr(colon + 1);
  }
  auto m = all.find(manifest);
  if (m == all.end()) throw Error("unknown manifest in permission " + qualified);
  std::string full = manifest + ":" + id;
  if (std::find(stack.begin(), stack.end(), full) != stack.end())
    throw Error("permission set " + full + " includes itself");
  if (id == "default") {
    if (!m->second.default_set) throw Error("manifest " + manifest + " has no default set");
    stack.push_back(full);
    for (const auto& p : *m->second.default_set) expand(all, p, manifest, r, stack);
    stack.pop_back();
    return;
  }
  if (id == "allow-*") {
    for (const auto& [pid, p] : m->second.permissions) {
      if (pid.rfind("allow-", 0) == 0) r.allowed.insert(p.allow.begin(), p.allow.end());
    }
    return;
  }
  auto p = m->second.permissions.find(id);
  if (p == m->second.permissions.end()) throw Error("unknown permission " + full);
  r.allowed.insert(p->second.allow.begin(), p->second.allow.end());
  r.denied.insert(p->second.deny.begin(), p->second.deny.end());
  auto& scope = r.scopes[manifest];
  scope.insert(scope.end(), p->second.scope.begin(), p->second.scope.end());
}

}  // namespace

std::vector<Command> read_commands(std::string_view text) {
  static const std::regex line_re("^([a-z_]+) (now|task)$");
  std::vector<Command> out;
  std::set<std::string> seen;
  for (auto raw : split(text, '\n')) {
    std::string line(raw);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) throw Error("bad command line: '" + line + "'");
    if (!seen.insert(m[1]).second) throw Error("command " + m[1].str() + " is listed twice");
    out.push_back({m[1], m[2]});
  }
  if (out.empty()) throw Error("the command list is empty");
  return out;
}

std::string command_names_header(const std::vector<Command>& commands) {
  std::string entries;
  for (const auto& c : commands) entries += "    {\"" + c.name + "\", Run::" + c.run + "},\n";
  return "// Generated from config/commands.txt; do not edit.\n"
         "#pragma once\n\n"
         "#include <string_view>\n\n"
         "enum class Run { now, task };\n\n"
         "struct CommandName {\n  std::string_view name;\n  Run run;\n};\n\n"
         "inline constexpr CommandName kCommandNames[" +
         std::to_string(commands.size()) + "] = {\n" + entries + "};\n";
}

bool is_semver(std::string_view text) {
  static const std::regex re(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(text.begin(), text.end(), re);
}

bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  auto elements = split(text, '.');
  if (elements.size() < 2) return false;
  for (auto e : elements) {
    if (e.empty() || starts_with_digit(e)) return false;
    for (char c : e) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  return true;
}

bool is_https_url(std::string_view text) {
  static const std::regex re(
      R"(^https://[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*)"
      R"((:[0-9]{1,5})?(/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*)?$)");
  return std::regex_match(text.begin(), text.end(), re);
}

bool is_dev_url(std::string_view text) {
  static const std::regex re(R"(^http://(localhost|127\.0\.0\.1):[0-9]{1,5}/?$)");
  return std::regex_match(text.begin(), text.end(), re);
}

bool is_update_endpoint(std::string_view text) {
  constexpr std::string_view tail = "/updates/latest.json";
  return is_https_url(text) && text.size() > tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

bool is_minisign_pubkey(std::string_view text) {
  if (text.size() != 152) return false;
  std::string file;
  try {
    file = base::base64_decode(text);
  } catch (const Error&) {
    return false;
  }
  auto lines = split(file, '\n');
  if (lines.size() < 2 || lines[0].rfind("untrusted comment: ", 0) != 0) return false;
  if (lines.size() > 3 || (lines.size() == 3 && !lines[2].empty())) return false;
  try {
    std::string key = base::base64_decode(lines[1]);
    return key.size() == 42 && key.rfind("Ed", 0) == 0;
  } catch (const Error&) {
    return false;
  }
}

void validate(const Settings& s) {
  auto check = [](bool ok, const char* name, const std::string& value, const char* expected) {
    if (!ok)
      throw Error(std::string("bad build setting ") + name + " '" + value + "': expected " +
                  expected);
  };
  check(is_identifier(s.identifier), "ZARVO_IDENTIFIER", s.identifier, "a reverse-DNS identifier");
  check(is_identifier(s.earlier_identifier), "ZARVO_EARLIER_IDENTIFIER", s.earlier_identifier,
        "a reverse-DNS identifier");
  check(is_semver(s.version), "ZARVO_VERSION", s.version, "a semantic version (major.minor.patch)");
  check(!s.authors.empty(), "ZARVO_AUTHORS", s.authors, "some text");
  check(is_update_endpoint(s.update_endpoint), "ZARVO_UPDATE_ENDPOINT", s.update_endpoint,
        "an https address ending in /updates/latest.json");
  check(is_minisign_pubkey(s.update_pubkey), "ZARVO_UPDATE_PUBKEY", s.update_pubkey,
        "the 152-character Base64 text of a minisign public-key file");
  check(is_https_url(s.site_icon_url), "ZARVO_SITE_ICON_URL", s.site_icon_url, "an https address");
}

Acl resolve_acl(const Json& shell_manifests, const Json& capability,
                const std::vector<Command>& commands) {
  auto all = manifests(shell_manifests, commands);
  if (!capability.is_object()) throw Error("the capability must be an object");
  if (capability.value("local", false) != true)
    throw Error("the capability must be for the local page");
  if (capability.contains("remote")) throw Error("no remote origin may be granted anything");
  auto windows = strings_of(capability.value("windows", Json()), "windows of the capability");
  if (windows.empty()) throw Error("the capability names no window");
  Resolution r;
  for (const auto& p :
       strings_of(capability.value("permissions", Json()), "permissions of the capability")) {
    std::vector<std::string> stack;
    if (p.find(':') == std::string::npos) throw Error("permission " + p + " names no manifest");
    expand(all, p, "", r, stack);
  }
  Acl acl;
  for (const auto& c : r.allowed) {
    if (r.denied.count(c)) continue;
    for (const auto& w : windows) acl.grants.emplace_back(c, w);
  }
  std::sort(acl.grants.begin(), acl.grants.end());
  acl.grants.erase(std::unique(acl.grants.begin(), acl.grants.end()), acl.grants.end());
  for (const auto& [manifest, scope] : r.scopes) {
    if (scope.empty()) continue;
    if (manifest != "opener") throw Error("a scope of " + manifest + " has no use in this shell");
    for (const auto& entry : scope) {
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
        throw Error("an opener scope entry needs a url");
      acl.opener_scope.push_back(entry["url"].get<std::string>());
    }
  }
  return acl;
}

std::string mime_type(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},  {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},      {".txt", "text/plain"},        {".wasm", "application/wasm"}};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto it = types.find(base::ascii_lower(path.substr(dot)));
    if (it != types.end()) return it->second;
  }
  throw Error("no content type for " + std::string(path) + "; add its extension to the table");
}

std::vector<Asset> read_assets(const std::filesystem::path& dist) {
  if (!std::filesystem::is_directory(dist))
    throw Error("the page bundle " + dist.string() + " is missing");
  std::vector<Asset> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    out.push_back({path, mime_type(path), base::read_file(entry.path())});
  }
  std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return out;
}

std::vector<std::string> references(const Asset& file) {
  std::vector<std::string> raw;
  if (file.mime == "text/html") {
    for (const auto& tag : start_tags(file.bytes)) {
      for (const char* name : {"src", "href"}) {
        if (auto it = tag.attributes.find(name); it != tag.attributes.end())
          raw.push_back(it->second);
      }
    }
  } else if (file.mime == "text/css") {
    raw = css_references(file.bytes);
  }
  std::vector<std::string> out;
  for (auto& r : raw) {
    if (auto p = resolve_reference(file.path, r)) out.push_back(*p);
  }
  return out;
}

void check_references(const std::vector<Asset>& assets) {
  std::set<std::string> paths;
  for (const auto& a : assets) paths.insert(a.path);
  if (!paths.count("/index.html")) throw Error("the page bundle has no /index.html");
  for (const auto& a : assets) {
    if (a.path != "/index.html" && a.mime != "text/css") continue;
    for (const auto& ref : references(a)) {
      if (!paths.count(ref))
        throw Error(a.path + " refers to " + ref + ", which is not in the page bundle");
    }
  }
}

std::string page_csp(std::string_view index_html) {
  for (const auto& tag : start_tags(index_html)) {
    if (tag.name != "meta") continue;
    auto equiv = tag.attributes.find("http-equiv");
    auto content = tag.attributes.find("content");
    if (equiv != tag.attributes.end() &&
        base::ascii_lower(equiv->second) == "content-security-policy" &&
        content != tag.attributes.end() && !content->second.empty())
      return content->second;
  }
  throw Error("index.html carries no Content-Security-Policy meta element");
}

namespace {

std::string compress(const Asset& a) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (a.mime.rfind("text/", 0) == 0 || a.mime == "application/json" || a.mime == "image/svg+xml")
    mode = BROTLI_MODE_TEXT;
  if (a.mime.rfind("font/", 0) == 0) mode = BROTLI_MODE_FONT;
  size_t size = BrotliEncoderMaxCompressedSize(a.bytes.size());
  if (size == 0) size = a.bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, a.bytes.size(),
                             reinterpret_cast<const uint8_t*>(a.bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw Error("brotli could not compress " + a.path);
  out.resize(size);
  return out;
}

const Json& member(const Json& object, const char* key, Json::value_t type) {
  if (!object.is_object() || !object.contains(key) || object[key].type() != type)
    throw Error(std::string("config/app.json: ") + key + " is missing or of the wrong type");
  return object[key];
}

std::string text_of(const Json& o, const char* key) {
  return literal(member(o, key, Json::value_t::string).get<std::string>());
}

std::string int_of(const Json& o, const char* key) {
  const auto& v = o.contains(key) ? o[key] : Json();
  if (!v.is_number_unsigned() || v.get<uint64_t>() > 100000)
    throw Error(std::string("config/app.json: window ") + key + " must be a positive size");
  return std::to_string(v.get<uint64_t>());
}

std::string bool_of(const Json& o, const char* key) {
  return member(o, key, Json::value_t::boolean).get<bool>() ? "true" : "false";
}

}  // namespace

std::string context_source(const ContextInput& in) {
  const Json& w = member(in.app, "window", Json::value_t::object);
  if (w["label"] != "main") throw Error("config/app.json: the window's label must be main");
  const auto& bar = member(w, "titleBarStyle", Json::value_t::string);
  if (bar != "Overlay" && bar != "Visible")
    throw Error("config/app.json: titleBarStyle is Overlay or Visible");
  std::string csp;
  for (const auto& a : in.assets) {
    if (a.path == "/index.html") csp = page_csp(a.bytes);
  }

  std::string s =
      "// Generated by zarvo-context-gen from config/ and the page bundle; do not edit.\n"
      "#include \"platform/context.h\"\n\n"
      "namespace {\n\n"
      "using platform::Asset;\nusing platform::Grant;\n\n";
  for (size_t i = 0; i < in.assets.size(); ++i) {
    s += "constexpr char kAsset" + std::to_string(i) + "[] =\n    " +
         literal(compress(in.assets[i])) + ";\n";
  }
  s += "\nconstexpr Asset kAssets[] = {\n";
  for (size_t i = 0; i < in.assets.size(); ++i) {
    const auto& a = in.assets[i];
    std::string name = "kAsset" + std::to_string(i);
    s += "    {" + literal(a.path) + ", " + literal(a.mime) + ", {" + name + ", sizeof " + name +
         " - 1}, " + std::to_string(a.bytes.size()) + "},\n";
  }
  s += "};\n\nconstexpr Grant kGrants[] = {\n";
  for (const auto& [command, window] : in.acl.grants)
    s += "    {" + literal(command) + ", " + literal(window) + "},\n";
  s += "};\n\nconstexpr std::string_view kOpenerScope[] = {\n";
  for (const auto& url : in.acl.opener_scope) s += "    " + literal(url) + ",\n";
  const auto& st = in.settings;
  s += "};\n\n"
       "constexpr platform::Context kContext{\n"
       "    .product_name = " +
       text_of(in.app, "productName") +
       ",\n"
       "    .version = " +
       literal(st.version) +
       ",\n"
       "    .description = " +
       text_of(in.app, "description") +
       ",\n"
       "    .authors = " +
       literal(st.authors) +
       ",\n"
       "    .identifier = " +
       literal(st.identifier) +
       ",\n"
       "    .earlier_identifier = " +
       literal(st.earlier_identifier) +
       ",\n"
       "    .window = {\n"
       "        .label = " +
       text_of(w, "label") +
       ",\n"
       "        .url = " +
       text_of(w, "url") +
       ",\n"
       "        .title = " +
       text_of(w, "title") +
       ",\n"
       "        .width = " +
       int_of(w, "width") +
       ",\n"
       "        .height = " +
       int_of(w, "height") +
       ",\n"
       "        .min_width = " +
       int_of(w, "minWidth") +
       ",\n"
       "        .min_height = " +
       int_of(w, "minHeight") +
       ",\n"
       "        .visible = " +
       bool_of(w, "visible") +
       ",\n"
       "        .resizable = " +
       bool_of(w, "resizable") +
       ",\n"
       "        .decorations = " +
       bool_of(w, "decorations") +
       ",\n"
       "        .maximized = " +
       bool_of(w, "maximized") +
       ",\n"
       "        .fullscreen = " +
       bool_of(w, "fullscreen") +
       ",\n"
       "        .title_bar_overlay = " +
       std::string(bar == "Overlay" ? "true" : "false") +
       ",\n"
       "        .hidden_title = " +
       bool_of(w, "hiddenTitle") +
       ",\n"
       "    },\n"
       "    .update_endpoint = " +
       literal(st.update_endpoint) +
       ",\n"
       "    .update_pubkey = " +
       literal(st.update_pubkey) +
       ",\n"
       "    .site_icon_url = " +
       literal(st.site_icon_url) +
       ",\n"
       "    .csp = " +
       literal(csp) +
       ",\n"
       "    .dev_url = " +
       literal(in.dev_url.value_or("")) +
       ",\n"
       "    .assets = kAssets,\n"
       "    .grants = kGrants,\n"
       "    .opener_scope = kOpenerScope,\n"
       "};\n\n"
       "}  // namespace\n\n"
       "const platform::Context& run::inner() { return kContext; }\n";
  return s;
}

}  // namespace gen
