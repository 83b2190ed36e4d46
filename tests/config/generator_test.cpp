#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "base/error.h"
#include "context_gen.h"
#include "support/temp_dir.h"

namespace {

using base::Json;
using testing_support::TempDir;

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const base::Error& e) {
    return e.text();
  }
  return "";
}

TEST(Commands, ReadsTheListAndRefusesBadLines) {
  auto commands = gen::read_commands("# comment\nstatus now\n\nthreads task\r\n");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].name, "threads");
  EXPECT_EQ(commands[1].run, "task");
  EXPECT_EQ(gen::command_names_header(commands),
            "// Generated from config/commands.txt; do not edit.\n#pragma once\n\n#include "
            "<string_view>\n\n"
            "enum class Run { now, task };\n\nstruct CommandName {\n  std::string_view name;\n  "
            "Run run;\n};\n\n"
            "inline constexpr CommandName kCommandNames[2] = {\n    {\"status\", Run::now},\n"
            "    {\"threads\", Run::task},\n};\n");

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"status later\n", "bad command line: 'status later'"},
      {"Status now\n", "bad command line: 'Status now'"},
      {"status  now\n", "bad command line: 'status  now'"},
      {"status now\nstatus task\n", "command status is listed twice"},
      {"# nothing\n", "the command list is empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { gen::read_commands(c.text); }), c.error) << c.text;
}

TEST(Settings, EachBadValueFailsWithItsName) {
  const gen::Settings good{
      "app.zarvo.mail",
      "app.zarvo.gmail",
      "1.2.3",
      "Someone",
      "https://zarvo.app/updates/latest.json",
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMThDNTYxNkU0OTFBQkMzOApSV1E0dkJwSmJtSEZH"
      "T3dPQU9JTXBZWmFsSzI2SHh6Yms0anRNQnNQY1pjNGtjaW1aWlM5amk4Uwo=",
      "https://icons.example.com/s2/favicons"};
  EXPECT_EQ(error_of([&] { gen::validate(good); }), "");

  struct Case {
    std::string gen::Settings::*field;
    std::string value;
    const char* setting;
  } cases[] = {
      {&gen::Settings::identifier, "zarvo", "ZARVO_IDENTIFIER"},
      {&gen::Settings::identifier, "app.9zarvo", "ZARVO_IDENTIFIER"},
      {&gen::Settings::identifier, "app..zarvo", "ZARVO_IDENTIFIER"},
      {&gen::Settings::identifier, "app.zarvo/mail", "ZARVO_IDENTIFIER"},
      {&gen::Settings::earlier_identifier, "", "ZARVO_EARLIER_IDENTIFIER"},
      {&gen::Settings::version, "1.2", "ZARVO_VERSION"},
      {&gen::Settings::version, "01.2.3", "ZARVO_VERSION"},
      {&gen::Settings::version, "1.2.3-", "ZARVO_VERSION"},
      {&gen::Settings::authors, "", "ZARVO_AUTHORS"},
      {&gen::Settings::update_endpoint, "http://zarvo.app/updates/latest.json",
       "ZARVO_UPDATE_ENDPOINT"},
      {&gen::Settings::update_endpoint, "https://zarvo.app/updates/latest.json?x=1",
       "ZARVO_UPDATE_ENDPOINT"},
      {&gen::Settings::update_endpoint, "https://zarvo.app/latest.json", "ZARVO_UPDATE_ENDPOINT"},
      {&gen::Settings::update_endpoint, "https:///updates/latest.json", "ZARVO_UPDATE_ENDPOINT"},
      {&gen::Settings::update_pubkey, good.update_pubkey.substr(4), "ZARVO_UPDATE_PUBKEY"},
      // Right length, but the key line is not an Ed25519 key.
      {&gen::Settings::update_pubkey, std::string(152, 'A'), "ZARVO_UPDATE_PUBKEY"},
      {&gen::Settings::site_icon_url, "http://icons.example.com", "ZARVO_SITE_ICON_URL"},
      {&gen::Settings::site_icon_url, "https://icons example.com", "ZARVO_SITE_ICON_URL"},
  };
  for (const auto& c : cases) {
    gen::Settings s = good;
    s.*c.field = c.value;
    EXPECT_EQ(error_of([&] {
                gen::validate(s);
              }).rfind(std::string("bad build setting ") + c.setting + " '", 0),
              0u)
        << c.value;
  }
  for (const char* v : {"0.0.0", "1.2.3-beta.1", "1.2.3+build.7", "10.20.30-rc.1+meta"})
    EXPECT_TRUE(gen::is_semver(v)) << v;
  EXPECT_TRUE(gen::is_dev_url("http://localhost:1420"));
  EXPECT_FALSE(gen::is_dev_url("http://example.com:1420"));
}

// A small shell manifest: sets inside sets, a scope, a permission that denies.
const char* kManifests = R"({
  "core": {"default": ["core:window:default", "core:event:default"]},
  "core:window": {"commands": ["title", "close", "start_dragging"], "default": ["allow-title"]},
  "core:event": {"commands": ["listen"], "default": ["allow-listen"]},
  "opener": {"commands": ["open_url"],
             "permissions": {"allow-default-urls": {"scope": [{"url": "https://*"}, {"url": "mailto:*"}]}},
             "default": ["allow-open-url", "allow-default-urls"]},
  "updater": {"commands": ["check"]}
})";

Json capability(std::vector<std::string> permissions) {
  return {
      {"identifier", "main"}, {"local", true}, {"windows", {"main"}}, {"permissions", permissions}};
}

TEST(Acl, ResolvesSetsScopesAndDenials) {
  auto commands = gen::read_commands("status now\nmodify_many task\n");
  auto acl = gen::resolve_acl(
      base::parse_json(kManifests),
      capability({"core:default", "core:window:allow-start-dragging", "opener:default",
                  "__app-acl__:allow-*", "__app-acl__:deny-modify-many"}),
      commands);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"plugin:event|listen", "main"},
      {"plugin:opener|open_url", "main"},
      {"plugin:window|start_dragging", "main"},
      {"plugin:window|title", "main"},
      {"status", "main"}};
  EXPECT_EQ(acl.grants, expected);
  EXPECT_EQ(acl.opener_scope, (std::vector<std::string>{"https://*", "mailto:*"}));

  struct Case {
    Json manifests;
    Json capability;
    const char* error;
  } cases[] = {
      {base::parse_json(kManifests), capability({"core:window:allow-hide"}),
       "unknown permission core:window:allow-hide"},
      {base::parse_json(kManifests), capability({"tray:default"}),
       "unknown manifest in permission tray:default"},
      {base::parse_json(kManifests), capability({"updater:default"}),
       "manifest updater has no default set"},
      {base::parse_json(kManifests), capability({"allow-status"}),
       "permission allow-status names no manifest"},
      {base::parse_json(R"({"a": {"default": ["a:default"]}})"), capability({"a:default"}),
       "permission set a:default includes itself"},
      {base::parse_json(kManifests), Json{{"windows", {"main"}}, {"permissions", Json::array()}},
       "the capability must be for the local page"},
      {base::parse_json(kManifests),
       Json{{"local", true},
            {"remote", {{"urls", {"https://*"}}}},
            {"windows", {"main"}},
            {"permissions", Json::array()}},
       "no remote origin may be granted anything"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { gen::resolve_acl(c.manifests, c.capability, commands); }), c.error)
        << c.error;
  }
}

gen::Asset html(std::string path, std::string text) {
  return {std::move(path), "text/html", std::move(text)};
}
gen::Asset css(std::string path, std::string text) {
  return {std::move(path), "text/css", std::move(text)};
}

TEST(References, HtmlAttributesAndCssUrlsResolveAgainstTheirFile) {
  auto page = html("/index.html", R"(<!doctype html><html><head>
    <meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' zarvo://localhost">
    <script type="module" crossorigin src="/assets/index-1.js"></script>
    <link rel=stylesheet href='assets/index-2.css?v=3'>
    <!-- <img src="/commented-out.png"> -->
    <script>const s = '<img src="/in-script.png">';</script>
    <a href="https://example.com/x.png">remote</a> <a href="#top">top</a> <img src="data:image/png;base64,AA">
    <IMG SRC="./img/../logo.svg">
  </head></html>)");
  EXPECT_EQ(gen::references(page),
            (std::vector<std::string>{"/assets/index-1.js", "/assets/index-2.css", "/logo.svg"}));

  auto sheet = css("/assets/index-2.css", R"(
    @import "base.css";
    /* url(/commented.woff2) */
    @font-face { src: url(./inter-latin.woff2) format("woff2"), url('../fonts/x.woff2'); }
    .a { background: url( "data:image/svg+xml;utf8,<svg/>" ); } .b { background: URL(/img/a.png#frag) })");
  EXPECT_EQ(gen::references(sheet),
            (std::vector<std::string>{"/assets/inter-latin.woff2", "/fonts/x.woff2", "/img/a.png",
                                      "/assets/base.css"}));
  EXPECT_EQ(gen::page_csp(page.bytes), "default-src 'self'; script-src 'self' zarvo://localhost");
  EXPECT_EQ(error_of([] { gen::page_csp("<html><head><title>x</title></head></html>"); }),
            "index.html carries no Content-Security-Policy meta element");
}

TEST(References, APathOutsideTheBundleFailsTheBuild) {
  std::vector<gen::Asset> bundle = {html("/index.html", R"(<script src="/assets/a.js"></script>)"),
                                    {"/assets/a.js", "text/javascript", "x"},
                                    css("/assets/a.css", "a{background:url(missing.png)}")};
  EXPECT_EQ(error_of([&] { gen::check_references(bundle); }),
            "/assets/a.css refers to /assets/missing.png, which is not in the page bundle");
  bundle[2] = css("/assets/a.css", "a{}");
  EXPECT_EQ(error_of([&] { gen::check_references(bundle); }), "");
  bundle[0] = html("/index.html", R"(<link href="/assets/b.css">)");
  EXPECT_EQ(error_of([&] { gen::check_references(bundle); }),
            "/index.html refers to /assets/b.css, which is not in the page bundle");
  EXPECT_EQ(error_of([] { gen::check_references({css("/a.css", "")}); }),
            "the page bundle has no /index.html");
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/index-x.js", "text/javascript"},
               {"/assets/index-x.css", "text/css"},
               {"/google-signin-light.svg", "image/svg+xml"},
               {"/zarvo-icon.png", "image/png"},
               {"/assets/inter-latin-wght-normal-x.woff2", "font/woff2"},
               {"/UPPER.PNG", "image/png"}};
  for (const auto& c : cases) EXPECT_EQ(gen::mime_type(c.path), c.mime) << c.path;
  EXPECT_EQ(error_of([] { gen::mime_type("/assets/x.exe"); }),
            "no content type for /assets/x.exe; add its extension to the table");
  EXPECT_EQ(error_of([] { gen::mime_type("/assets.d/README"); }),
            "no content type for /assets.d/README; add its extension to the table");
}

// The generator program itself: a bad setting or reference fails with a message, and a good
// configuration writes a context source.
TEST(Program, FailsTheBuildOnBadInput) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config/capabilities");
  std::filesystem::create_directories(dir / "dist/assets");
  testing_support::write_text(dir / "config/commands.txt", "status now\n");
  testing_support::write_text(dir / "config/shell-manifests.json", kManifests);
  testing_support::write_text(dir / "config/capabilities/main.json",
                              capability({"__app-acl__:allow-*"}).dump());
  testing_support::write_text(
      dir / "config/app.json",
      R"({"productName": "Zarvo", "description": "d", "frontendDist": "../dist", "devUrl": "http://localhost:1420",
          "window": {"label": "main", "url": "index.html", "title": "Zarvo", "width": 1240, "height": 800,
                     "minWidth": 360, "minHeight": 480, "visible": false, "resizable": true, "decorations": true,
                     "maximized": false, "fullscreen": false, "titleBarStyle": "Overlay", "hiddenTitle": true}})");
  testing_support::write_text(
      dir / "dist/index.html",
      R"(<meta http-equiv="content-security-policy" content="default-src 'self'">)"
      R"(<script src="/assets/a.js"></script>)");
  testing_support::write_text(dir / "dist/assets/a.js", "console.log(1)");

  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {ZARVO_CONTEXT_GEN, "context",
                                     "--config",        (dir / "config").string(),
                                     "--out",           (dir / "out/context.cpp").string()};
    std::map<std::string, std::string> settings = {
        {"--identifier", "app.zarvo.mail"},
        {"--earlier-identifier", "app.zarvo.gmail"},
        {"--version", "1.0.0"},
        {"--authors", "A"},
        {"--update-endpoint", "https://zarvo.app/updates/latest.json"},
        {"--update-pubkey",
         "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMThDNTYxNkU0OTFBQkMzOApSV1E0dkJwSmJtS"
         "EZH"
         "T3dPQU9JTXBZWmFsSzI2SHh6Yms0anRNQnNQY1pjNGtjaW1aWlM5amk4Uwo="},
        {"--site-icon-url", "https://icons.example.com"}};
    for (size_t i = 0; i + 1 < extra.size(); i += 2) settings[extra[i]] = extra[i + 1];
    for (const auto& [k, v] : settings) {
      argv.push_back(k);
      argv.push_back(v);
    }
    if (extra.size() % 2) argv.push_back(extra.back());
    std::string log = (dir / "stderr.txt").string();
    std::string command;
    for (const auto& a : argv) command += "'" + a + "' ";
    int status = std::system((command + "2>" + log).c_str());
    return std::make_pair(WEXITSTATUS(status), testing_support::read_text(log));
  };

  auto [ok, ok_log] = run({});
  EXPECT_EQ(ok, 0) << ok_log;
  auto source = testing_support::read_text(dir / "out/context.cpp");
  EXPECT_NE(source.find(".csp = \"default-src 'self'\""), std::string::npos);
  EXPECT_NE(source.find(".dev_url = \"\""), std::string::npos);
  EXPECT_NE(source.find("{\"status\", \"main\"}"), std::string::npos);

  auto [dev, dev_log] = run({"--dev"});
  EXPECT_EQ(dev, 0) << dev_log;
  EXPECT_NE(testing_support::read_text(dir / "out/context.cpp")
                .find(".dev_url = \"http://localhost:1420\""),
            std::string::npos);

  auto [bad_version, version_log] = run({"--version", "1.0"});
  EXPECT_EQ(bad_version, 1);
  EXPECT_EQ(version_log,
            "zarvo-context-gen: error: bad build setting ZARVO_VERSION '1.0': expected a semantic "
            "version "
            "(major.minor.patch)\n");

  testing_support::write_text(
      dir / "dist/index.html",
      R"(<meta http-equiv="content-security-policy" content="default-src 'self'">)"
      R"(<script src="/assets/b.js"></script>)");
  auto [bad_ref, ref_log] = run({});
  EXPECT_EQ(bad_ref, 1);
  EXPECT_EQ(ref_log,
            "zarvo-context-gen: error: /index.html refers to /assets/b.js, which is not in the "
            "page bundle\n");
}

}  // namespace
