// zarvo-context-gen: the build step that writes the generated application context and the
// dispatcher's name table.
//
//   zarvo-context-gen names <commands.txt> <out.h>
//   zarvo-context-gen context --config <dir> --out <file.cpp> [--dev] --identifier <id>
//       --earlier-identifier <id> --version <v> --authors <text> --update-endpoint <url>
//       --update-pubkey <key> --site-icon-url <url>
//
// <dir> holds commands.txt, app.json, shell-manifests.json and capabilities/main.json; the page
// bundle is app.json's frontendDist, relative to <dir>. A file is only replaced when its text
// changes, so unchanged output rebuilds nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/error.h"
#include "base/file.h"
#include "context_gen.h"

namespace {

namespace fs = std::filesystem;

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    try {
      if (base::read_file(path) == text) return;
    } catch (const base::Error&) {
    }
  }
  fs::create_directories(path.parent_path());
  fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw base::Error("can't write " + temp.string());
  }
  fs::rename(temp, path);
}

int context(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  bool dev = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dev") {
      dev = true;
    } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
      opts[a.substr(2)] = argv[++i];
    } else {
      throw base::Error("unexpected argument " + a);
    }
  }
  auto opt = [&](const char* name) {
    auto it = opts.find(name);
    if (it == opts.end()) throw base::Error(std::string("missing --") + name);
    return it->second;
  };
  fs::path config = opt("config");
  gen::ContextInput in;
  in.settings = {opt("identifier"),   opt("earlier-identifier"), opt("version"),
                 opt("authors"),      opt("update-endpoint"),    opt("update-pubkey"),
                 opt("site-icon-url")};
  gen::validate(in.settings);
  in.app = base::parse_json(base::read_file(config / "app.json"));
  if (dev) {
    std::string url = in.app.value("devUrl", "");
    if (!gen::is_dev_url(url))
      throw base::Error("config/app.json: devUrl '" + url + "' is not a local http address");
    in.dev_url = url;
  }
  auto commands = gen::read_commands(base::read_file(config / "commands.txt"));
  in.acl = gen::resolve_acl(
      base::parse_json(base::read_file(config / "shell-manifests.json")),
      base::parse_json(base::read_file(config / "capabilities" / "main.json")), commands);
  in.assets = gen::read_assets(config / in.app.value("frontendDist", ""));
  gen::check_references(in.assets);
  write_if_changed(opt("out"), gen::context_source(in));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "names" && argc == 4) {
      write_if_changed(argv[3],
                       gen::command_names_header(gen::read_commands(base::read_file(argv[2]))));
      return 0;
    }
    if (mode == "context") return context(argc, argv);
    std::fprintf(stderr, "usage: zarvo-context-gen names <commands.txt> <out.h> | context ...\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarvo-context-gen: error: %s\n", e.what());
    return 1;
  }
}
