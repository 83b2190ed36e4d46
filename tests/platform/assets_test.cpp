/*
 * Compares the assets and settings built into the program with the page bundle on disk and with
 * fixed expectations. Assets are looked up by path with find_asset and unpacked with inflate; the
 * tests then look at the bytes, the references between files, the icons kept and the strings that
 * must not occur. Helpers from the gen namespace supply the expected types, the references and the
 * format checks. The bundle directory has to be the one the table was built from, or the contents
 * won't agree.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/error.h"
#include "context_gen.h"
#include "support/temp_dir.h"

namespace {

const platform::Context& context = run::inner();

// The built table against the page bundle it was made from.
TEST(AssetTable, EveryBundleFileInflatesToItsBytesWithItsType) {
  // The directory comes in as a macro when the test is compiled.
  std::filesystem::path dist = ZARVO_UI_DIST;
  std::set<std::string> bundle;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Builds the key form of the table: a leading slash and forward slashes on every platform, so
    // assets/x.js under dist becomes "/assets/x.js".
    std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    bundle.insert(path);
    const platform::Asset* asset = platform::find_asset(context, path);
    // Stops the test here, since the pointer is dereferenced right after.
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(platform::inflate(*asset), testing_support::read_text(entry.path())) << path;
    EXPECT_EQ(asset->mime, gen::mime_type(path)) << path;
    // Compression may add a few bytes to a small or dense file, but fewer than 16: a file of 10
    // bytes must pack into at most 25.
    EXPECT_LT(asset->brotli.size(), asset->size + 16) << path;
  }
  std::set<std::string> table;
  for (const auto& a : context.assets) table.insert(std::string(a.path));
  // The loop has shown that each bundle file is in the table; equality adds that the table has
  // nothing beyond them.
  EXPECT_EQ(table, bundle);
  EXPECT_TRUE(std::is_sorted(context.assets.begin(), context.assets.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(AssetTable, ThePageAndItsStyleSheetsReferOnlyToTablePaths) {
  size_t sheets = 0;
  for (const auto& a : context.assets) {
    if (a.path != "/index.html" && a.mime != "text/css") continue;
    // Adds 1 for a style sheet and 0 for the page, so the check after the loop fails if no sheet
    // was looked at.
    sheets += a.mime == "text/css";
    // references() takes the gen form of an asset, with its text already unpacked.
    gen::Asset file{std::string(a.path), std::string(a.mime), platform::inflate(a)};
    for (const auto& ref : gen::references(file))
      EXPECT_NE(platform::find_asset(context, ref), nullptr) << a.path << " -> " << ref;
  }
  EXPECT_GE(sheets, 1u);
  auto index = platform::inflate(*platform::find_asset(context, "/index.html"));
  EXPECT_NE(index.find("type=\"module\""), std::string::npos);
}

// The icon font and its rules are cut at build time to the icons the page names.
TEST(AssetTable, CarriesOnlyTheIconsThePageNames) {
  // All sheets are joined, so it doesn't matter which one holds the icon rules.
  std::string css;
  size_t font_bytes = 0;
  for (const auto& a : context.assets) {
    if (a.mime == "text/css") css += platform::inflate(a);
    // Comparing find with 0 makes this a prefix test; the font may be at the root or under
    // /assets, and each of its files counts.
    if (a.path.find("/tabler-icons-300") == 0 || a.path.find("/assets/tabler-icons-300") == 0)
      font_bytes += a.size;
  }
  size_t rules = 0;
  // Counts the icon rules by their minified opening. Each search starts one character after the
  // last hit, or it would find the same rule forever.
  for (size_t at = css.find(":before{content:"); at != std::string::npos;
       at = css.find(":before{content:", at + 1))
    ++rules;
  // Named in the skeleton, by the mailbox table, by an alias, and by nothing.
  for (const char* used : {".ti-lock:before", ".ti-inbox:before", ".ti-send:before"})
    EXPECT_NE(css.find(used), std::string::npos) << used;
  EXPECT_EQ(css.find(".ti-zeppelin:before"), std::string::npos);
  // The limits are loose so that icons can come and go, but an empty cut or a full icon set falls
  // outside them.
  EXPECT_GT(rules, 40u);
  EXPECT_LT(rules, 300u);
  EXPECT_GT(font_bytes, 0u);
  EXPECT_LT(font_bytes, 64u * 1024);
}

// The page speaks to the core only through the shell's bridge; the HTTP stand-in of the test
// harness is no part of the bundle.
TEST(AssetTable, TheBundleHoldsNoHttpBridge) {
  // Guards against passing with nothing checked: the page is searched too, but only scripts are
  // counted.
  size_t scripts = 0;
  for (const auto& a : context.assets) {
    if (a.mime != "text/javascript" && a.path != "/index.html") continue;
    scripts += a.mime == "text/javascript";
    auto text = platform::inflate(a);
    for (const char* trace : {"EventSource", "/ipc/", "/events", "http-bridge"})
      EXPECT_EQ(text.find(trace), std::string::npos) << a.path << " holds " << trace;
  }
  EXPECT_GE(scripts, 1u);
}

// "/" is the one alias and yields the very same entry as /index.html. Other paths are not
// normalised: case, a missing leading slash, a trailing slash and ".." all lead to no match.
TEST(AssetTable, LookupTakesExactPathsOnly) {
  EXPECT_EQ(platform::find_asset(context, "/"), platform::find_asset(context, "/index.html"));
  for (const char* path :
       {"", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/assets", "/../index.html"})
    EXPECT_EQ(platform::find_asset(context, path), nullptr) << path;
  // Data that can't be unpacked has to raise an error and not come back as partial or empty
  // content.
  platform::Asset corrupt{"/x.js", "text/javascript", "not brotli", 10};
  EXPECT_THROW(platform::inflate(corrupt), base::Error);
}

// Fixed values are compared literally. Version, identifiers, endpoint, key and icon address are
// checked for their form only, so they can change without an edit here.
TEST(ApplicationContext, HoldsTheWindowTheSettingsAndThePagePolicy) {
  const auto& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Zarvo");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1240, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(360, 480));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.title_bar_overlay);
  EXPECT_EQ(context.product_name, "Zarvo");
  EXPECT_TRUE(gen::is_semver(context.version));
  EXPECT_TRUE(gen::is_identifier(context.identifier));
  EXPECT_TRUE(gen::is_identifier(context.earlier_identifier));
  EXPECT_TRUE(gen::is_update_endpoint(context.update_endpoint));
  EXPECT_TRUE(gen::is_minisign_pubkey(context.update_pubkey));
  EXPECT_TRUE(gen::is_https_url(context.site_icon_url));
#ifdef NDEBUG
  // Holds for builds with NDEBUG defined; other builds may carry a development address.
  EXPECT_EQ(context.dev_url, "");
#endif
  // Message frames inherit this policy: their own-scheme script needs zarvo://localhost.
  EXPECT_EQ(
      context.csp,
      "default-src 'self'; script-src 'self' zarvo://localhost; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: https: http:; font-src 'self' data:; connect-src 'self' ipc: "
      "http://ipc.localhost; "
      "media-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'");
}

}  // namespace
