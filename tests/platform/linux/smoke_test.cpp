// The real program on a private X display and session bus, driven through its test hook
// (ZARVO_TEST_HOOK, see platform/linux/test_hook.h).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
// The page's answers come back with their keys in no fixed order.
using Json = nlohmann::json;
using testing_support::Process;
using testing_support::TempDir;

// Waits up to `limit` for the file to exist.
bool appears(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = std::make_unique<Process>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    auto display = xvfb->read_line(20s);
    ASSERT_TRUE(display) << "Xvfb did not start";
    bus = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus->read_line(20s);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    bus_address = *address;
    std::filesystem::create_directories(hook);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(dir / "cache");
    env = {{"DISPLAY", ":" + *display},
           {"DBUS_SESSION_BUS_ADDRESS", *address},
           {"WAYLAND_DISPLAY", std::nullopt},
           {"GDK_BACKEND", "x11"},
           {"GTK_A11Y", "none"},
           {"NO_AT_BRIDGE", "1"},
           {"GSETTINGS_BACKEND", "memory"},
           {"MESA_SHADER_CACHE_DISABLE", "true"},
           {"HOME", (dir / "home").string()},
           {"XDG_DATA_HOME", (dir / "data").string()},
           {"XDG_CACHE_HOME", (dir / "cache").string()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"XDG_RUNTIME_DIR", std::nullopt},
           {"ZARVO_DEMO", std::nullopt},
           {"ZARVO_TEST_HOOK", hook.string()}};
  }

  std::unique_ptr<Process> start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZARVO_BINARY);
    return std::make_unique<Process>(args, env);
  }

  // Runs the program with page.js until it exits, and answers what page.js returned.
  Json run(const std::string& page_js, std::vector<std::string> args = {}) {
    testing_support::write_text(hook / "page.js", page_js);
    auto zarvo = start(std::move(args));
    auto status = zarvo->wait(50s);
    EXPECT_EQ(status, 0);
    return Json::parse(testing_support::read_text(hook / "result.json"));
  }

  std::string mapped() { return testing_support::read_text(hook / "mapped"); }

  TempDir dir;
  std::filesystem::path hook = dir / "hook";
  std::filesystem::path data = dir / "data/app.zarvo.mail";
  std::unique_ptr<Process> xvfb, bus;
  std::string bus_address;
  std::map<std::string, std::optional<std::string>> env;
};

// Waits until start-up has shown the sign-in card or the main window.
const std::string kWaitForStart = R"js(
  const shown = (id) => !document.getElementById(id).hidden;
  for (let i = 0; i < 400 && !shown('signin') && !shown('app'); i++) await new Promise((r) => setTimeout(r, 25));
)js";

TEST_F(Smoke, TheWindowShowsThePageThroughTheBridge) {
  Process launcher({"dbus-monitor", "--address", bus_address,
                    "type='signal',interface='com.canonical.Unity.LauncherEntry'"});
  ASSERT_TRUE(launcher.read_line(10s));  // its own name, once it listens
  testing_support::write_text(
      data / "window-state.json",
      R"({"width":1000,"height":700,"maximized":false,"decorated":true,"fullscreen":false})");
  Json r = run(kWaitForStart + R"js(
    const outcome = async (p) => {
      // The shim rejects with text; a frame's handler with an Error of the frame's own realm.
      try { return { ok: await p }; } catch (e) { return { error: typeof e === 'string' ? e : e.message }; }
    };
    const z = window.__zarvo;
    const calls = {
      status: await outcome(z.invoke('status')),
      close: await outcome(z.invoke('plugin:window|close')),
      tray: await outcome(z.invoke('plugin:tray|new')),
      file: await outcome(z.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
      badge: await outcome(z.invoke('plugin:window|set_badge_count', { value: 7 })),
      drag: await outcome(z.invoke('plugin:window|start_dragging')),
    };
    // A frame reaches the message handler, but not the shim and its token.
    const frame = document.createElement('iframe');
    document.body.append(frame);
    const handler = frame.contentWindow.webkit.messageHandlers.zarvo;
    const frameCalls = {
      shim: typeof frame.contentWindow.__zarvo,
      bare: await outcome(handler.postMessage(JSON.stringify({ command: 'status', args: {} }))),
      forged: await outcome(handler.postMessage(JSON.stringify({ token: 'f'.repeat(64), command: 'status' }))),
      object: await outcome(handler.postMessage({ command: 'status' })),
    };
    frame.remove();
    // A menu item's event: the core's menu handler emits it, the shell delivers it.
    const event = new Promise((resolve) => z.listen('open-settings', resolve));
    await window.webkit.messageHandlers.zarvo_test.postMessage('menu:open-settings');
    const settings = await Promise.race([event, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
    // Leaving the page is refused; a link outside the opener's scope opens nothing.
    const link = document.createElement('a');
    link.href = 'file:///etc/passwd';
    document.body.append(link);
    link.click();
    location.href = 'https://example.invalid/';
    await new Promise((r) => setTimeout(r, 300));
    return { signin: shown('signin'), app: shown('app'), calls, frameCalls, settings, width: innerWidth,
             height: innerHeight, location: location.href };
  )js");

  // No account: the sign-in card, never together with the main window.
  EXPECT_EQ(r["signin"], true);
  EXPECT_EQ(r["app"], false);
  EXPECT_EQ(r["calls"]["status"], Json::parse(R"({"ok":{"accounts":[],"broken":[]}})"));
  EXPECT_EQ(r["calls"]["close"]["error"], "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(r["calls"]["tray"]["error"], "Command plugin:tray|new not supported");
  EXPECT_EQ(r["calls"]["file"]["error"], "Not allowed to open url file:///etc/passwd");
  // No button is down: there is nothing to move the window with.
  EXPECT_EQ(r["calls"]["drag"]["error"],
            "the window can only be moved while the pointer is pressed on it");
  EXPECT_EQ(r["location"], "zarvo://localhost/index.html");
  EXPECT_EQ(r["calls"]["badge"], Json::parse(R"({"ok":null})"));
  std::string signal;
  while (auto line = launcher.read_line(5s)) {
    signal += *line + "\n";
    if (line->find("count-visible") != std::string::npos) break;
  }
  EXPECT_NE(signal.find("application://app.zarvo.mail.desktop"), std::string::npos) << signal;
  EXPECT_NE(signal.find("int64 7"), std::string::npos) << signal;
  EXPECT_EQ(r["frameCalls"]["shim"], "undefined");
  for (const char* call : {"bare", "forged", "object"})
    EXPECT_EQ(r["frameCalls"][call]["error"], "Call refused: it did not come from the page")
        << call;
  EXPECT_EQ(r["settings"]["event"], "open-settings");
  EXPECT_TRUE(r["settings"].contains("payload") && r["settings"]["payload"].is_null())
      << r["settings"];

  // The saved size came back, and is saved again on the way out.
  EXPECT_GT(r["width"].get<int>(), 900);
  EXPECT_LE(r["width"].get<int>(), 1000);
  EXPECT_GT(r["height"].get<int>(), 550);
  EXPECT_LE(r["height"].get<int>(), 700);
  auto saved = Json::parse(testing_support::read_text(data / "window-state.json"));
  EXPECT_EQ(saved["width"], 1000);
  EXPECT_EQ(saved["height"], 700);

  // The picture shows the page: dark, opaque text on the light page.
  EXPECT_EQ(mapped(), "true");
  GError* error = nullptr;
  GdkTexture* picture = gdk_texture_new_from_filename((hook / "window.png").c_str(), &error);
  ASSERT_TRUE(picture) << (error ? error->message : "");
  int width = gdk_texture_get_width(picture), height = gdk_texture_get_height(picture);
  EXPECT_GE(width, 900);
  EXPECT_GE(height, 600);
  std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(picture, pixels.data(), static_cast<gsize>(width) * 4);
  size_t dark = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    dark += pixels[i] < 80 && pixels[i + 1] < 80 && pixels[i + 2] < 80 && pixels[i + 3] > 200;
  EXPECT_GT(dark, 500u);
  g_object_unref(picture);
  std::filesystem::copy_file(
      hook / "window.png",
      std::filesystem::path(ZARVO_BINARY).parent_path().parent_path() / "smoke-window.png",
      std::filesystem::copy_options::overwrite_existing);
}

TEST_F(Smoke, DemoModeShowsTheDemoInboxThroughTheBridge) {
  env["ZARVO_DEMO"] = "";  // present, even empty, selects demo mode
  Json r = run(kWaitForStart + R"js(
    const z = window.__zarvo;
    const labels = await z.invoke('labels', { accounts: null });
    const threads = await z.invoke('threads', { label: 'INBOX', accounts: null });
    const inbox = () => document.querySelector('#mailboxes .mailbox[data-mailbox="INBOX"]');
    const rows = () => document.querySelectorAll('#threads .thread-row[data-id]').length;
    for (let i = 0; i < 400 && !(inbox()?.querySelector('.count') && rows() === threads.length); i++)
      await new Promise((r) => setTimeout(r, 25));
    return {
      signin: shown('signin'), app: shown('app'), labels, threads, rows: rows(),
      mailboxes: [...document.querySelectorAll('#mailboxes .mailbox')].map((e) => e.dataset.mailbox),
      count: inbox()?.querySelector('.count')?.textContent ?? null,
    };
  )js");
  EXPECT_EQ(r["signin"], false);
  EXPECT_EQ(r["app"], true);
  const Json& threads = r["threads"];
  ASSERT_TRUE(threads.is_array());
  EXPECT_EQ(threads.size(), 18u);  // 15 personal and 3 work Inbox threads
  EXPECT_EQ(threads[0]["subject"], "Quick question about the invoice");
  EXPECT_EQ(r["rows"], threads.size());
  // The system mailboxes, then the demo mail's own labels.
  Json expected = Json::parse(
      R"(["INBOX","STARRED","IMPORTANT","SENT","DRAFT","SCHEDULED","ARCHIVE","","SPAM","TRASH"])");
  int unread = 0;
  for (const auto& row : r["labels"]) {
    if (row["kind"] == "user") expected.push_back(row["id"]);
    if (row["id"] == "INBOX") unread = row["unread"].get<int>();
  }
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(r["mailboxes"], expected);
  EXPECT_GT(unread, 0);
  EXPECT_EQ(r["count"], std::to_string(unread));
  ASSERT_TRUE(std::filesystem::exists(hook / "window.png"));
  std::filesystem::copy_file(
      hook / "window.png",
      std::filesystem::path(ZARVO_BINARY).parent_path().parent_path() / "smoke-demo-window.png",
      std::filesystem::copy_options::overwrite_existing);
}

// WebKit reports rectangles under the root's zoom in unzoomed pixels but pointer positions in
// the window's, so the menu is checked where a pointer would hit it.
TEST_F(Smoke, AtZoomTheMenuOpensAtThePointer) {
  env["ZARVO_DEMO"] = "";
  testing_support::write_text(data / "settings.json",
                              R"({"onboarding":{"done":true},"accessibility":{"zoom":150}})");
  Json r = run(kWaitForStart + R"js(
    const inbox = () => document.querySelector('#mailboxes .mailbox[data-mailbox="INBOX"]');
    for (let i = 0; i < 400 && !inbox(); i++) await new Promise((r) => setTimeout(r, 25));
    const menu = document.getElementById('menu');
    const at = async (x, y) => {
      const init = { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y };
      inbox().dispatchEvent(new MouseEvent('contextmenu', init));
      await Promise.all(menu.getAnimations().map((animation) => animation.finished));
      const hit = (dx, dy) => menu.contains(document.elementFromPoint(x + dx, y + dy));
      return { inside: hit(12, 12), left: hit(-3, 12), above: hit(12, -3) };
    };
    const zoom = getComputedStyle(document.documentElement).zoom;
    const corner = await at(100, 200);
    // Pushed in from the bottom right corner, it keeps its margin (off its rounded corner).
    await at(innerWidth - 2, innerHeight - 2);
    const edge = (dx, dy) => menu.contains(document.elementFromPoint(innerWidth + dx, innerHeight + dy));
    return { zoom, corner, inWindow: edge(-16, -30) && !edge(-4, -30) && !edge(-40, -4) };
  )js");
  EXPECT_EQ(r["zoom"], "1.5");
  EXPECT_EQ(r["corner"], Json::parse(R"({"inside":true,"left":false,"above":false})")) << r;
  EXPECT_EQ(r["inWindow"], true) << r;
}

// The theme tokens in WebKit's own hands: the setting forces a theme, "system" follows the
// system's appearance (GTK's dark variant here).
TEST_F(Smoke, TheColourTokensFollowTheThemeAndTheSystem) {
  const std::string probe = kWaitForStart + R"js(
    const root = document.documentElement;
    const paint = (theme) => {
      if (theme) root.dataset.theme = theme;
      else delete root.dataset.theme;
      const probe = document.createElement('div');
      probe.style.background = 'var(--bg)';
      probe.style.boxShadow = 'var(--pane-shadow)';
      document.body.append(probe);
      const style = getComputedStyle(probe);
      const painted = { bg: style.backgroundColor, shadow: style.boxShadow,
                        artwork: getComputedStyle(document.querySelector('.gsi-dark')).display };
      probe.remove();
      return painted;
    };
    return { system: paint(null), dark: paint('dark'), light: paint('light') };
  )js";
  Json light = {
      {"bg", "rgb(235, 235, 238)"},
      {"shadow", "rgba(0, 0, 0, 0.05) 0px 0px 0px 1px, rgba(0, 0, 0, 0.04) 0px 1px 3px 0px"},
      {"artwork", "none"}};
  Json dark = {{"bg", "rgb(20, 20, 22)"},
               {"shadow", "rgba(255, 255, 255, 0.04) 0px 0px 0px 1px"},
               {"artwork", "block"}};
  for (bool system_dark : {false, true}) {
    if (system_dark) env["GTK_THEME"] = "Adwaita:dark";
    Json r = run(probe);
    EXPECT_EQ(r["system"], system_dark ? dark : light) << system_dark;
    EXPECT_EQ(r["dark"], dark) << system_dark;
    EXPECT_EQ(r["light"], light) << system_dark;
  }
}

TEST_F(Smoke, HiddenMapsNoWindowButThePageRuns) {
  Json r = run(
      kWaitForStart + "return { signin: shown('signin'), visibility: document.visibilityState };",
      {"--hidden"});
  EXPECT_EQ(r["signin"], true);
  EXPECT_EQ(r["visibility"], "hidden");
  EXPECT_EQ(mapped(), "false");
  EXPECT_FALSE(std::filesystem::exists(hook / "window.png"));
}

TEST_F(Smoke, ASecondStartShowsTheRunningWindow) {
  testing_support::write_text(hook / "page.js", R"js(
    for (let i = 0; i < 800 && document.visibilityState !== 'visible'; i++) await new Promise((r) => setTimeout(r, 25));
    return { visibility: document.visibilityState };
  )js");
  auto first = start({"--hidden"});
  ASSERT_TRUE(appears(hook / "loaded", 30s));
  auto second = start();
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(Json::parse(testing_support::read_text(hook / "result.json"))["visibility"], "visible");
  EXPECT_EQ(mapped(), "true");
}

TEST_F(Smoke, ClosingTheWindowHidesIt) {
  Json r = run(kWaitForStart + R"js(
    const before = document.visibilityState;
    await window.webkit.messageHandlers.zarvo_test.postMessage('close-window');
    for (let i = 0; i < 400 && document.visibilityState !== 'hidden'; i++) await new Promise((r) => setTimeout(r, 25));
    const answer = await window.__zarvo.invoke('status');
    return { before, after: document.visibilityState, answer };
  )js");
  EXPECT_EQ(r["before"], "visible");
  EXPECT_EQ(r["after"], "hidden");
  EXPECT_EQ(r["answer"], Json::parse(R"({"accounts":[],"broken":[]})"));
  EXPECT_EQ(mapped(), "false");
}

TEST_F(Smoke, SigtermIsAnExitRequest) {
  auto zarvo = start();
  ASSERT_TRUE(appears(hook / "loaded", 30s));
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(20s), 0);
  EXPECT_TRUE(std::filesystem::exists(data / "window-state.json"));
}

}  // namespace
