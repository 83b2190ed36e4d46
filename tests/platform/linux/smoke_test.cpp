// The real program on a private X display and session bus, driven through its test hook
// (ZARVO_TEST_HOOK, see platform/linux/test_hook.h).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "base/json.h"
#include "fakes/fake_server.h"
#include "support/fake_notifications.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
// The page's answers come back with their keys in no fixed order.
using Json = nlohmann::json;
using testing_support::Process;
using testing_support::TempDir;

// A proxy on a port nothing listens on.
constexpr const char* kNowhere = "http://127.0.0.1:9";

// A picture's pixels, 0xAARRGGBB row by row; none when it can't be read.
struct Picture {
  int width = 0, height = 0;
  // Holds width * height entries, or none after a failed read, so callers test this for success.
  std::vector<guint32> pixels;
};
Picture read_picture(const std::filesystem::path& png) {
  Picture picture;
  GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
  if (!texture) return picture;
  picture.width = gdk_texture_get_width(texture);
  picture.height = gdk_texture_get_height(texture);
  // Widened before the multiplication, so that the product is computed in size_t and not in int.
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  // The stride is exactly four bytes a pixel, so rows follow one another without padding and pixel
  // (x, y) is at y * width + x. GDK's default format is a native 32-bit word with alpha on top,
  // which is why the bytes can be read as guint32.
  gdk_texture_download(texture, reinterpret_cast<guchar*>(picture.pixels.data()),
                       static_cast<gsize>(picture.width) * 4);
  g_object_unref(texture);
  return picture;
}

// Counts every distinct value. On a tie the smallest value wins, because the map is ordered and
// max_element keeps the first maximum. An empty list answers 0, since there is no element to
// dereference.
guint32 commonest(const std::vector<guint32>& pixels) {
  std::map<guint32, size_t> counts;
  for (guint32 p : pixels) ++counts[p];
  if (counts.empty()) return 0;
  return std::max_element(counts.begin(), counts.end(),
                          [](auto& a, auto& b) { return a.second < b.second; })
      ->first;
}

// Channel 0 is blue, 1 green and 2 red: for 0xff141416 they are 22, 20 and 20.
int channel(guint32 p, int i) { return static_cast<int>((p >> (8 * i)) & 0xff); }

// Whether a picture shows more than one flat colour: some thousand pixels away from its
// commonest colour (text, icons, panes).
bool looks_painted(const std::filesystem::path& png) {
  Picture picture = read_picture(png);
  if (picture.pixels.empty()) return false;
  guint32 common = commonest(picture.pixels);
  size_t away = 0;
  // One colour channel more than 40 away is enough, and the break counts such a pixel once. On a
  // white picture 0xffd0ffff counts (red is 208, 47 away), while 0xffe0e0e0 doesn't (31 away on
  // each channel). Alpha is left out.
  for (guint32 p : picture.pixels) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(channel(p, i) - channel(common, i)) > 40) {
        ++away;
        break;
      }
    }
  }
  // In a window of 1000 by 700 this is less than 0.3 % of the 700,000 pixels, so a sparse page
  // passes and a flat one with a few stray pixels doesn't.
  return away > 2000;
}

// The commonest colour of a picture's box and the darkest of its pixels (the smallest of
// its brightest channel), as 0xRRGGBB and 0..255.
struct BoxColours {
  guint32 common = 0;
  // Starts at the brightest value, so an unreadable picture or an empty box leaves 255 and fails a
  // check for dark text.
  int darkest = 255;
};
BoxColours colours_in(const std::filesystem::path& png, int left, int top, int width, int height) {
  Picture picture = read_picture(png);
  std::vector<guint32> box;
  BoxColours found;
  // The box is cut to the picture on all four sides; one that lies wholly outside it yields no
  // pixels instead of reading past the vector.
  for (int y = std::max(top, 0); y < std::min(top + height, picture.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + width, picture.width); ++x) {
      // Alpha is masked off so that the result compares directly with a value such as 0xffffff.
      guint32 p = picture.pixels[static_cast<size_t>(y) * picture.width + x] & 0xffffff;
      box.push_back(p);
      // Taking a pixel's brightest channel means only near-black counts as dark: 0x0000ff scores
      // 255, 0x1a2030 scores 48.
      found.darkest =
          std::min(found.darkest, std::max({channel(p, 0), channel(p, 1), channel(p, 2)}));
    }
  }
  found.common = commonest(box);
  return found;
}

// The desktop's settings portal on the test's bus, answering org.freedesktop.appearance
// color-scheme with `scheme` (1: prefers dark).
class FakePortal {
 public:
  // All the D-Bus work is done on a thread of its own, and the constructor returns only after the
  // name has been asked for. A program started afterwards therefore finds the portal on its first
  // question.
  FakePortal(const std::string& bus_address, guint32 scheme) : scheme_(scheme) {
    std::promise<void> ready;
    thread_ = std::thread([this, bus_address, &ready] {
      context_ = g_main_context_new();
      // Made the thread's default before the connection is used, so that incoming calls are
      // dispatched on this context, the one the loop below iterates.
      g_main_context_push_thread_default(context_);
      // Connects to the given address instead of the process's own session bus: the fixture's
      // daemon is known only through bus_address and the environment it hands to the programs it
      // starts. The message-bus flag makes GDBus introduce itself to the daemon, without which it
      // could not own a name.
      bus_ = g_dbus_connection_new_for_address_sync(
          bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char*, const char*, const char*, const char*,
             GVariant* parameters, GDBusMethodInvocation* call, gpointer self) {
            const char* ns = nullptr;
            const char* key = nullptr;
            // Both strings are borrowed from the parameters. The answer doesn't depend on them:
            // any Read gets the same scheme, whichever setting it names.
            g_variant_get(parameters, "(&s&s)", &ns, &key);
            auto* portal = static_cast<FakePortal*>(self);
            // The number is boxed twice, once by g_variant_new_variant and once by "(v)". The
            // portal's Read method is known for this double wrapping, and callers unwrap two
            // layers.
            g_dbus_method_invocation_return_value(
                call,
                g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(portal->scheme_))));
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      // The registration holds its own reference to the interface description, so the parsed node
      // can go at once.
      g_dbus_node_info_unref(node);
      // Asked for after the object is registered, so that nobody can find the name without the
      // object behind it. The reply is only released, not examined: a test that depends on the
      // portal fails on its own checks if the name wasn't granted.
      GVariant* owned = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready.set_value();
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  ~FakePortal() {
    // The flag is set before the wake-up, so an iteration that was blocked returns and sees it. If
    // the loop isn't blocking at that moment, GLib remembers the wake-up and the next iteration
    // doesn't block.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    // The thread pops this context as its last step, so the reference is dropped after the join.
    g_main_context_unref(context_);
  }

 private:
  guint32 scheme_;
  // Atomic because the destructor writes it on the test's thread while the portal's thread reads
  // it.
  std::atomic<bool> stop_{false};
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// Waits up to `limit` for the file to exist.
bool appears(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is looked for before the clock, so one that already exists counts even with a limit
  // of zero. Only its existence is checked, not that its writer has finished.
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Waits until start-up has shown the sign-in card or the main window.
const std::string kWaitForPage = R"js(
  const shown = (id) => !document.getElementById(id).hidden;
  for (let i = 0; i < 1200 && !shown('signin') && !shown('app'); i++) await new Promise((r) => setTimeout(r, 25));
)js";
// ... and then for the window, which is mapped once the page's first view is up.
const std::string kWaitForStart = kWaitForPage + R"js(
  for (let i = 0; i < 1200 && document.visibilityState !== 'visible'; i++) await new Promise((r) => setTimeout(r, 25));
)js";
// What a page script that works the window through the X server uses: the hook's message handler,
// a pause, a wait of up to 5 s until `f` (plain or async) holds, which answers its last value, the
// rows' thread ids and the open row's.
const std::string kDriving = R"js(
  const test = window.webkit.messageHandlers.zarvo_test;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (f) => { for (let i = 0; i < 200 && !(await f()); i++) await sleep(25); return f(); };
  const ids = () => [...document.querySelectorAll('#threads .thread-row[data-id]')].map((e) => e.dataset.id);
  const open = () => document.querySelector('#threads .thread-row.selected')?.dataset.id ?? null;
)js";

// Gives each test its own X server, session bus and home folder, and starts the program against
// them. The usual path is run(): it writes page.js into the hook folder, starts the program, waits
// for it to exit and parses result.json, which holds what the script returned. Tests then look at
// the pictures and files left beside it. Whatever should affect a start (env, stored settings,
// window state, GTK's configuration) has to be in place before run() is called.
class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
#if !ZARVO_TEST_HOOK
    // A skip raised in SetUp also keeps the test's body from running.
    GTEST_SKIP() << "built without ZARVO_TEST_HOOK";
#endif
    // -noreset: a test that starts the program twice would otherwise meet the server resetting
    // itself after the first one left, and the second start fails "cannot open display".
    xvfb = std::make_unique<Process>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    // With -displayfd the server picks a free display number and prints it once it accepts
    // connections. This one read therefore both learns the number and waits for readiness, and
    // servers of parallel runs don't collide.
    auto display = xvfb->read_line(20s);
    ASSERT_TRUE(display) << "Xvfb did not start";
    // Printing the address serves the same double purpose for the bus: no fixed socket, and a line
    // to wait for.
    bus = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto address = bus->read_line(20s);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    // Kept for helpers that connect from the test's own process, whose environment isn't changed
    // by env.
    bus_address = *address;
    std::filesystem::create_directories(hook);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(dir / "cache");
    // Belongs to the programs the tests start. An entry without a value is not the same as an
    // empty one: ZARVO_DEMO selects demo mode even when empty, so it has to be nullopt here. Tests
    // change entries before a start, and a change lasts for every later start in the same test.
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
           {"ZARVO_TEST_HOOK", hook.string()},
           // Nothing leaves loopback: the site icons and the update check meet a closed port.
           {"http_proxy", kNowhere},
           {"https_proxy", kNowhere},
           {"HTTP_PROXY", kNowhere},
           {"HTTPS_PROXY", kNowhere},
           {"no_proxy", "127.0.0.1,localhost"},
           {"NO_PROXY", "127.0.0.1,localhost"}};
  }

  std::unique_ptr<Process> start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZARVO_BINARY);
    // Taken before the process exists and from the file system's clock, so that it can be
    // subtracted from the modification time of first.png.
    started = std::filesystem::file_time_type::clock::now();
    return std::make_unique<Process>(args, env);
  }

  // The window's very first frame already shows the page, unless the machine was so slow that
  // the window was mapped by its time limit (3 s after it was asked for) before the page's first
  // view was up: then a blank first frame is what was asked for.
  void expect_first_frame_painted() {
    std::error_code ec;
    // The error-code form turns a missing picture into a failed assertion with a clear message
    // instead of an exception.
    auto drawn = std::filesystem::last_write_time(hook / "first.png", ec);
    ASSERT_FALSE(ec) << "no first frame";
    // A picture written 2.1 s after the start is checked; one written at 3.4 s may show a window
    // mapped by its time limit, and is only reported. Process start-up counts towards the 3 s, so
    // the skip errs on the lenient side.
    if (drawn - started >= 3s) {
      std::cout << "the window was mapped " << (drawn - started) / 1ms
                << " ms after the start: its first frame is not checked\n";
      return;
    }
    EXPECT_TRUE(looks_painted(hook / "first.png"));
  }

  // Runs the program with page.js until it exits, and answers what page.js returned.
  Json run(const std::string& page_js, std::vector<std::string> args = {}) {
    // Written before the start, so the script is there whenever the program looks for it.
    testing_support::write_text(hook / "page.js", page_js);
    auto zarvo = start(std::move(args));
    auto status = zarvo->wait(90s);
    // An expectation and not an assertion, so after a bad exit the script's answer is still parsed
    // and the test's own checks can add detail.
    EXPECT_EQ(status, 0);
    // Text that isn't JSON throws here and ends the test, so the checks never run on an empty
    // answer.
    return Json::parse(testing_support::read_text(hook / "result.json"));
  }

  // The same over the demo accounts, with `settings` as their stored settings, once the window
  // is up.
  Json run_demo(const std::string& settings, const std::string& page_js) {
    env["ZARVO_DEMO"] = "";  // present, even empty, selects demo mode
    testing_support::write_text(data / "settings.json", settings);
    // The prefix also defines shown(), which the page scripts of several tests use.
    return run(kWaitForStart + page_js);
  }

  // Holds the text "true" or "false", not a JSON value; tests read it after the program has
  // exited.
  std::string mapped() { return testing_support::read_text(hook / "mapped"); }

  // Declared before the members that depend on it: hook and data are built from it, and since
  // members are destroyed in reverse order the processes go before the folder does.
  TempDir dir;
  std::filesystem::path hook = dir / "hook";
  std::filesystem::path data = dir / "data/app.zarvo.mail";
  std::unique_ptr<Process> xvfb, bus;
  std::filesystem::file_time_type started;
  std::string bus_address;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_F(Smoke, TheWindowShowsThePageThroughTheBridge) {
  // Started before the program, so that the badge's signal can't be sent while nobody listens. The
  // match rule keeps other traffic out of the output, which the loop further down reads line by
  // line.
  Process launcher({"dbus-monitor", "--address", bus_address,
                    "type='signal',interface='com.canonical.Unity.LauncherEntry'"});
  ASSERT_TRUE(launcher.read_line(10s));  // its own name, once it listens
  // The window should open at this size; the checks near the end compare the page's inner size and
  // the file written at exit with it.
  testing_support::write_text(
      data / "window-state.json",
      R"({"width":1000,"height":700,"maximized":false,"decorated":true,"fullscreen":false})");
  // outcome() turns each refusal into data, so one refused call doesn't end the script. The real
  // stringify is kept aside so that its replacement can call it without calling itself, and it is
  // put back before the next probe. toJSON is deleted before any later message is built, since an
  // inherited one would act on all of them. The final wait gives the refused navigation time to
  // take effect, so that the location read last means something.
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
    // Scripts that replace what the shim calls never see the token.
    const seen = [];
    const { stringify } = { stringify: JSON.stringify };
    JSON.stringify = (...a) => (seen.push(stringify(...a)), stringify(...a));
    const post = window.webkit.messageHandlers.zarvo.postMessage;
    window.webkit.messageHandlers.zarvo.postMessage = function (m) { seen.push(String(m)); return post.call(this, m); };
    const replaced = await outcome(z.invoke('status'));
    JSON.stringify = stringify;
    // Nor does an inherited toJSON, which JSON.stringify would call on the shim's own messages.
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      value() {
        seen.push(Object.values(this).filter((v) => typeof v === 'string').join(' '));
        return this;
      },
    });
    const inherited = await outcome(z.invoke('status'));
    document.documentElement.style.setProperty('--probe', '1');  // the shell hears of it
    await new Promise((r) => setTimeout(r, 100));
    document.documentElement.style.removeProperty('--probe');
    delete Object.prototype.toJSON;
    const leaked = seen.some((t) => /[0-9a-f]{64}/.test(t));
    // Frames may show a given document or nothing, never the app's own pages.
    const own = document.createElement('iframe');
    own.src = 'zarvo://localhost/index.html';
    const given = document.createElement('iframe');
    given.srcdoc = '<p id="given">given</p>';
    document.body.append(own, given);
    await new Promise((r) => setTimeout(r, 500));
    const frames = { own: own.contentWindow.location.href, ownShim: typeof own.contentWindow.__zarvo,
                     given: given.contentDocument?.getElementById('given')?.textContent ?? null };
    own.remove();
    given.remove();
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
    const about = JSON.parse(await window.webkit.messageHandlers.zarvo_test.postMessage('about'));
    const menu = JSON.parse(await window.webkit.messageHandlers.zarvo_test.postMessage('app-menu'));
    const link = document.createElement('a');
    link.href = 'file:///etc/passwd';
    document.body.append(link);
    link.click();
    location.href = 'https://example.invalid/';
    await new Promise((r) => setTimeout(r, 300));
    return { signin: shown('signin'), app: shown('app'), calls, frameCalls, settings, about, menu, replaced, inherited, leaked, frames, width: innerWidth,
             height: innerHeight, location: location.href };
  )js");

  // No account: the sign-in card, never together with the main window.
  EXPECT_EQ(r["signin"], true);
  // The two views exclude each other, so both are checked: the main window has to be hidden, not
  // merely covered by the card.
  EXPECT_EQ(r["app"], false);
  EXPECT_EQ(r["calls"]["status"],
            Json::parse(R"({"ok":{"accounts":[],"broken":[],"updating":[]}})"));
  // The refusals read differently on purpose: a command the page isn't granted, a command this
  // shell doesn't have, and an address outside what may be opened.
  EXPECT_EQ(r["calls"]["close"]["error"], "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(r["calls"]["tray"]["error"], "Command plugin:tray|new not supported");
  EXPECT_EQ(r["calls"]["file"]["error"], "Not allowed to open url file:///etc/passwd");
  // No button is down: there is nothing to move the window with.
  EXPECT_EQ(r["calls"]["drag"]["error"],
            "the window can only be moved while the pointer is pressed on it");
  // Read after the script had clicked a file link and assigned another address, so an unchanged
  // value means both were refused.
  EXPECT_EQ(r["location"], "zarvo://localhost/index.html");
  EXPECT_EQ(r["calls"]["badge"], Json::parse(R"({"ok":null})"));
  std::string signal;
  // dbus-monitor prints one signal over several lines, which are joined until the one with
  // count-visible. The application's address and the count must have been printed by then. If no
  // signal comes, the loop ends after 5 s without a line and the checks show what was read.
  while (auto line = launcher.read_line(5s)) {
    signal += *line + "\n";
    if (line->find("count-visible") != std::string::npos) break;
  }
  EXPECT_NE(signal.find("application://app.zarvo.mail.desktop"), std::string::npos) << signal;
  // The 7 is the value given to set_badge_count above, so this ties the signal to the page's own
  // call.
  EXPECT_NE(signal.find("int64 7"), std::string::npos) << signal;
  EXPECT_EQ(r["frameCalls"]["shim"], "undefined");
  // The call has to go on working while the page's functions are replaced, not just keep its
  // token: the same answer comes back in both probes.
  EXPECT_EQ(r["replaced"], Json::parse(R"({"ok":{"accounts":[],"broken":[],"updating":[]}})"));
  EXPECT_EQ(r["inherited"], Json::parse(R"({"ok":{"accounts":[],"broken":[],"updating":[]}})"));
  // The script searches everything it captured for 64 hexadecimal digits in a row, the form of the
  // token that the forged frame call imitates.
  EXPECT_EQ(r["leaked"], false);
  // The frame aimed at the app's own page stays blank and gets no shim, while the one with a given
  // document shows its text. The second half proves that frames work at all, so the first isn't
  // passing by accident.
  EXPECT_EQ(r["frames"],
            Json::parse(R"({"own":"about:blank","ownShim":"undefined","given":"given"})"));
  for (const char* call : {"bare", "forged", "object"})
    EXPECT_EQ(r["frameCalls"][call]["error"], "Call refused: it did not come from the page")
        << call;
  EXPECT_EQ(r["settings"]["event"], "open-settings");
  // contains() is needed because operator[] on a missing key would insert a null, and an event
  // without a payload would then look like one with a null payload.
  EXPECT_TRUE(r["settings"].contains("payload") && r["settings"]["payload"].is_null())
      << r["settings"];
  // The About dialog: the mark, and the system this build is for.
  EXPECT_EQ(r["about"]["program"], "Zarvo");
  EXPECT_EQ(r["about"]["comments"], "Zarvo, a Gmail client for Linux");
  EXPECT_EQ(r["about"]["logo"], true);
  // No menubar: the application's menu is the primary menu beside the window controls, with
  // its accelerators.
  EXPECT_EQ(r["menu"], Json::parse(R"([{"label":"About Zarvo","accels":[]},
      {"label":"Check for Updates…","accels":[]}, {"label":"Settings…","accels":["<Control>comma"]},
      {"label":"Quit Zarvo","accels":["<Control>q"]}])"))
      << r["menu"];

  // The saved size came back, and is saved again on the way out.
  EXPECT_GT(r["width"].get<int>(), 900);
  // A range, because the page may get less than the whole window; the saved file below has to hold
  // the exact numbers.
  EXPECT_LE(r["width"].get<int>(), 1000);
  EXPECT_GT(r["height"].get<int>(), 550);
  EXPECT_LE(r["height"].get<int>(), 700);
  // The file was seeded with the same size, so equal numbers show that a start and an exit don't
  // make the window creep larger or smaller.
  auto saved = Json::parse(testing_support::read_text(data / "window-state.json"));
  EXPECT_EQ(saved["width"], 1000);
  EXPECT_EQ(saved["height"], 700);

  // The picture shows the page: dark, opaque text on the light page.
  EXPECT_EQ(mapped(), "true");
  GError* error = nullptr;
  GdkTexture* picture = gdk_texture_new_from_filename((hook / "window.png").c_str(), &error);
  // The message comes from GLib only when loading failed; on success the error is still null,
  // hence the guard.
  ASSERT_TRUE(picture) << (error ? error->message : "");
  int width = gdk_texture_get_width(picture), height = gdk_texture_get_height(picture);
  EXPECT_GE(width, 900);
  EXPECT_GE(height, 600);
  std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
  gdk_texture_download(picture, pixels.data(), static_cast<gsize>(width) * 4);
  // A pixel counts when all three colours are below 80 and its alpha is above 200. Without the
  // alpha test, fully transparent pixels, whose colours are 0, would pass for dark text. The order
  // of the colour bytes doesn't matter, since all three have the same limit.
  size_t dark = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    dark += pixels[i] < 80 && pixels[i + 1] < 80 && pixels[i + 2] < 80 && pixels[i + 3] > 200;
  EXPECT_GT(dark, 500u);
  g_object_unref(picture);
  expect_first_frame_painted();
  // Kept two levels above the binary's folder entry, outside the test's temporary folder, so that
  // it can be looked at after the run. Overwriting lets the next run replace it.
  std::filesystem::copy_file(
      hook / "window.png",
      std::filesystem::path(ZARVO_BINARY).parent_path().parent_path() / "smoke-window.png",
      std::filesystem::copy_options::overwrite_existing);
}

// The script asks the core for labels and threads and then waits until as many rows are drawn as
// there are threads. The drawn list is thus compared with the data behind it, and only a few facts
// about the demo mail are fixed here.
TEST_F(Smoke, DemoModeShowsTheDemoInboxThroughTheBridge) {
  // The inbox itself, without the first-run card over it.
  Json r = run_demo(R"({"onboarding":{"done":true}})", R"js(
    const z = window.__zarvo;
    const labels = await z.invoke('labels', { accounts: null });
    const threads = await z.invoke('threads', { label: 'INBOX', accounts: null });
    const inbox = () => document.querySelector('#mailboxes .mailbox[data-mailbox="INBOX"]');
    const rows = () => document.querySelectorAll('#threads .thread-row[data-id]').length;
    for (let i = 0; i < 1200 && !(inbox()?.querySelector('.count') && rows() === threads.length); i++)
      await new Promise((r) => setTimeout(r, 25));
    // Names and subjects keep their writing direction to themselves.
    const cells = ['.thread-from', '.thread-subject', '.mailbox-name', '.list-title', '.account-name'];
    const isolated = cells.filter((c) => getComputedStyle(document.querySelector(c)).unicodeBidi === 'isolate');
    return {
      signin: shown('signin'), app: shown('app'), labels, threads, rows: rows(), isolated: isolated.length === cells.length,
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
  // Compared with the size of the core's answer, so a change to the demo mail needs only the
  // number above to be updated.
  EXPECT_EQ(r["rows"], threads.size());
  // True only when all five kinds of text are isolated; the script compares the count of matching
  // selectors with the whole list.
  EXPECT_EQ(r["isolated"], true);
  // The system mailboxes, then the demo mail's own labels.
  Json expected = Json::parse(
      R"(["INBOX","STARRED","IMPORTANT","SENT","DRAFT","SCHEDULED","ARCHIVE","","SPAM","TRASH"])");
  int unread = 0;
  for (const auto& row : r["labels"]) {
    // User labels are appended in the order the core lists them, so the comparison below also
    // checks the sidebar's order, not just its contents.
    if (row["kind"] == "user") expected.push_back(row["id"]);
    if (row["id"] == "INBOX") unread = row["unread"].get<int>();
  }
  // The fixed list above has ten entries, so this says that at least one user label was found.
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(r["mailboxes"], expected);
  // With nothing unread there would be no number to compare, so the demo mail must keep at least
  // one unread Inbox thread.
  EXPECT_GT(unread, 0);
  EXPECT_EQ(r["count"], std::to_string(unread));
  ASSERT_TRUE(std::filesystem::exists(hook / "window.png"));
  std::filesystem::copy_file(
      hook / "window.png",
      std::filesystem::path(ZARVO_BINARY).parent_path().parent_path() / "smoke-demo-window.png",
      std::filesystem::copy_options::overwrite_existing);
}

// Search in the shipped engine: typing shows the local rows with the matching senders, Return
// shows Gmail's rows (in demo mode the server's search answers from the store too).
TEST_F(Smoke, SearchShowsLocalRowsWhileTypingAndGmailsAfterReturn) {
  // The live rows are copied before the form is submitted, because the server's rows replace them.
  // An observer records every title, since the "Searching" one may come and go between two polls.
  // The search counts as finished once at least two titles were seen and the last is "Search: mar"
  // again; that title alone wouldn't do, as it is already there while typing.
  Json r = run_demo(R"({"onboarding":{"done":true}})", R"js(
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test) => {
      for (let i = 0; i < 1200 && !test(); i++) await wait(25);
    };
    const ids = () => [...document.querySelectorAll('#threads .thread-row[data-id]')].map((e) => e.dataset.id);
    const title = () => document.getElementById('list-title').textContent;
    const answer = async (command) =>
      (await window.__zarvo.invoke(command, { query: 'mar', accounts: null })).map((row) => row.id);
    await until(() => ids().length > 0);
    const field = document.querySelector('.search-top input');
    field.focus();
    field.value = 'mar';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await until(() => title() === 'Search: mar' && document.querySelector('#app .suggest'));
    const live = ids();
    const names = [...document.querySelectorAll('#app .suggest .suggest-name')].map((e) => e.textContent);
    const titles = [];
    new MutationObserver(() => titles.push(title())).observe(document.getElementById('list-title'), {
      childList: true, characterData: true, subtree: true,
    });
    field.form.requestSubmit();
    await until(() => titles.length >= 2 && titles.at(-1) === 'Search: mar');
    const searching = titles.find((text) => text.startsWith('Searching')) ?? null;
    return {
      local: await answer('search_local'), live, names, searching,
      server: await answer('search'), shown: ids(),
      mirrored: document.querySelector('.search-list input').value,
    };
  )js");
  // Without this, two empty lists would pass as equal in the next check.
  ASSERT_FALSE(r["local"].empty());
  EXPECT_EQ(r["live"], r["local"]);
  EXPECT_EQ(r["names"], Json::parse(R"(["Marcus Webb","Maria Rivera"])"));
  EXPECT_EQ(r["searching"], "Searching Gmail for \u201cmar\u201d\u2026");
  // Both sides come from the same page run: the rows on the screen after Return, and the core's
  // own answer to the same query.
  EXPECT_EQ(r["shown"], r["server"]);
  // The search field above the list shows the text typed into the top one, though the script never
  // touched it.
  EXPECT_EQ(r["mirrored"], "mar");
}

// The clean-up dialog's module loads from the program's own scheme on its first use; on the demo
// data the core refuses to sort, and the dialog says so. Closing it leaves no status pill.
TEST_F(Smoke, TheCleanUpDialogLoadsOnFirstUse) {
  env["ZARVO_DEMO"] = "";
  // The dialog is looked at before the click, when it must have no children: that is what shows
  // the content came with the module. The script then waits for the word "demo" in the body and
  // not merely for a body, which could be read before its message has arrived.
  Json r = run(kWaitForStart + R"js(
    const button = document.getElementById('cleanup-btn');
    for (let i = 0; i < 1200 && button.hidden; i++) await new Promise((r) => setTimeout(r, 25));
    const dialog = document.getElementById('cleanup');
    const empty = dialog.children.length === 0;
    button.click();
    const text = () => dialog.querySelector('.cu-body')?.textContent ?? '';
    for (let i = 0; i < 1200 && !text().includes('demo'); i++) await new Promise((r) => setTimeout(r, 25));
    const open = dialog.open;
    const modal = dialog.matches(':modal');
    dialog.querySelector('.cu-close').click();
    return { empty, open, modal, text: text(), closed: !dialog.open,
             pill: document.getElementById('cleanup-status').hidden };
  )js");
  EXPECT_EQ(r["empty"], true);
  EXPECT_EQ(r["open"], true);
  // Being open isn't enough: only a dialog opened as modal matches :modal and blocks the page
  // behind it.
  EXPECT_EQ(r["modal"], true);
  EXPECT_EQ(r["text"], "AI features need a real account, not the demo");
  EXPECT_EQ(r["closed"], true);
  // The value is the pill's hidden attribute, so true means that no pill is shown.
  EXPECT_EQ(r["pill"], true);
}

// Painted in software (no GPU, as under Xvfb) the panes and message cards keep their faint edge
// and the composer a crisp one, without a blur; a window the GPU paints keeps the blurred ones.
TEST_F(Smoke, OnlyASoftwarePaintedWindowDropsTheShadowBlur) {
  env["ZARVO_DEMO"] = "";
  struct Case {
    // Without a value the variable is left out and the program chooses by itself, which under this
    // X server means software.
    std::optional<std::string> rendering;
    // A null paint means that the data-paint attribute is absent, which is how a page painted by
    // the GPU is left.
    Json paint, pane, composer;
  } cases[] = {
      {std::nullopt, "software",
       "rgba(0, 0, 0, 0.05) 0px 0px 0px 1px, rgba(0, 0, 0, 0.04) 0px 1px 0px 0px",
       "rgba(0, 0, 0, 0.15) 0px 0px 0px 1px"},
      {"hardware", nullptr,
       "rgba(0, 0, 0, 0.05) 0px 0px 0px 1px, rgba(0, 0, 0, 0.04) 0px 1px 3px 0px",
       "rgba(0, 0, 0, 0.35) 0px 24px 80px 0px"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rendering.value_or("chosen"));
    // Assigned on every pass, the empty case included, so a value from one pass can't reach
    // another.
    env["ZARVO_RENDERING"] = k.rendering;
    // The composer is opened through its own module, so that the computed shadow is that of an
    // open composer and not of a closed element.
    Json r = run(kWaitForStart + R"js(
      const { Composer } = await import('/assets/composer-module.js');
      await Composer.newEmail();
      return {
        paint: document.documentElement.getAttribute('data-paint'),
        pane: getComputedStyle(document.querySelector('.reader-pane')).boxShadow,
        composer: getComputedStyle(document.getElementById('composer')).boxShadow,
      };
    )js");
    EXPECT_EQ(r["paint"], k.paint);
    // The two expected texts differ in one number: the second shadow's blur is 0px in software and
    // 3px on the GPU. The composer goes from an 80px blur to a plain 1px edge.
    EXPECT_EQ(r["pane"], k.pane);
    EXPECT_EQ(r["composer"], k.composer);
  }
}

// The window controls and the primary-menu button as drawn, where the page keeps room for them,
// and the page's controls that lie under any of them; with `back`, a click on the narrow list's
// Back button where a pointer would land (it must reach the page, not a window control).
const std::string kControlsProbe = R"js(
  const test = window.webkit.messageHandlers.zarvo_test;
  const rows = () => document.querySelectorAll('#threads .thread-row[data-id]').length;
  for (let i = 0; i < 1200 && !rows(); i++) await new Promise((r) => setTimeout(r, 25));
  const probeControls = async (back) => {
    const root = getComputedStyle(document.documentElement);
    const room = Object.fromEntries(['left', 'right', 'height'].map((name) =>
      [name, parseFloat(root.getPropertyValue('--window-controls-' + name))]));
    const windowControls = JSON.parse(await test.postMessage('window-controls'));
    const overlaps = (a, b) => a.left < b.left + b.width && b.left < a.right && a.top < b.top + b.height && b.top < a.bottom;
    const controls = 'button, a, input, select, textarea, [role="button"], [tabindex]:not([tabindex="-1"])';
    const under = [...document.querySelectorAll(controls)].filter((e) => {
      const r = e.getBoundingClientRect();
      return e.checkVisibility() && r.width > 0 && windowControls.some((c) => overlaps(r, c));
    }).map((e) => e.outerHTML.slice(0, 80));
    const button = document.querySelector('.list-pane .back');
    let backClick = null;
    if (back && button.checkVisibility()) {
      const r = button.getBoundingClientRect();
      const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
      const reaches = await test.postMessage(`pick:${x},${y}`);
      if (reaches === 'page' && document.elementFromPoint(x, y)?.closest('.back') === button) button.click();
      backClick = { reaches, view: document.getElementById('app').dataset.view };
    }
    return { room, windowControls, under, backClick };
  };
)js";

// Which window controls a probe found on each side of a window `width` wide, left to right,
// and whether the page's room for each side covers them.
struct Sides {
  std::vector<std::string> left, right;
  // Stays true until a control sticks out of the room kept for it, and so also when there are no
  // controls at all.
  bool covered = true;
};
Sides sides_of(const Json& probe, double width) {
  Sides sides;
  for (const auto& c : probe["windowControls"]) {
    double left = c["left"], right = left + c["width"].get<double>();
    double bottom = c["top"].get<double>() + c["height"].get<double>();
    // Compares the control's centre with the window's, both doubled: in a window 700 wide a
    // control from 10 to 34 gives 44 and is on the left, one from 660 to 690 gives 1350 and is on
    // the right.
    bool on_left = left + right < width;
    (on_left ? sides.left : sides.right).push_back(c["name"]);
    // Room is measured inwards from its own edge of the window. On the left it has to reach the
    // control's right edge; on the right it has to reach back to the control's left edge, so 40
    // for a control that starts at 660 of 700. The height is shared and must reach below the
    // lowest control.
    double room = probe["room"][on_left ? "left" : "right"];
    if (room < (on_left ? right : width - left) || probe["room"]["height"] < bottom)
      sides.covered = false;
  }
  return sides;
}

// GTK reads this file from the folder XDG_CONFIG_HOME names, which the fixture sets to dir /
// "config", so it has to be written before the start. In a layout the buttons before the colon go
// to the left and those after it to the right.
void write_decoration_layout(const std::filesystem::path& config, const std::string& layout) {
  std::filesystem::create_directories(config / "gtk-4.0");
  testing_support::write_text(config / "gtk-4.0/settings.ini",
                              "[Settings]\ngtk-decoration-layout=" + layout + "\n");
}

// The window controls float over the page's top corners where the desktop's decoration layout
// puts them (side, order, which buttons). In every layout, narrow and wide, light and dark, no
// control of the page lies under them, and a click on the narrow list's Back button reaches the
// page (not a window control) and goes back.
TEST_F(Smoke, TheWindowControlsFollowTheDesktopAndKeepTheirBoxFree) {
  using Names = std::vector<std::string>;
  // The menu button is expected even though these layouts don't name it, and on the inner end of
  // its group: last when the controls are on the left, first when they are on the right.
  const Names all_left = {"close", "minimize", "maximize", "menu"};
  const Names all_right = {"menu", "minimize", "maximize", "close"};
  struct Case {
    const char* layout;
    int width;
    const char* theme;
    Names left, right;
  } cases[] = {
      {"appmenu:close", 700, "light", {"menu"}, {"close"}},
      {"appmenu:close", 1400, "dark", {"menu"}, {"close"}},
      {"close,minimize,maximize:", 700, "dark", all_left, {}},
      {"close,minimize,maximize:", 1400, "light", all_left, {}},
      {":minimize,maximize,close", 700, "light", {}, all_right},
      {":minimize,maximize,close", 1400, "dark", {}, all_right},
  };
  // Each layout runs once narrow and once wide, with the theme switched in between, so every width
  // meets both themes without running all twelve combinations.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.layout) + " " + std::to_string(k.width) + " " + k.theme);
    write_decoration_layout(dir / "config", k.layout);
    testing_support::write_text(
        data / "window-state.json",
        R"({"width":)" + std::to_string(k.width) +
            R"(,"height":800,"maximized":false,"decorated":true,"fullscreen":false})");
    // A picture left by the previous case would otherwise be checked if this run produced none.
    std::filesystem::remove(hook / "first.png");
    Json r = run_demo(
        std::string(R"({"onboarding":{"done":true},"appearance":{"theme":")") + k.theme + R"("}})",
        kControlsProbe + R"js(
      return { probe: await probeControls(true), gtk: await test.postMessage('gtk-theme'),
               width: innerWidth, page: getComputedStyle(document.body).backgroundColor,
               view: await test.postMessage('view-background'), visible: document.visibilityState };
    )js");
    // Stops here with the whole answer printed when the script gave up early; the lines below
    // index deep into the probe.
    ASSERT_TRUE(r.contains("probe")) << r;
    // Uses the page's real inner width and not the requested one, because the distances from the
    // right edge are measured from it.
    Sides sides = sides_of(r["probe"], r["width"]);
    EXPECT_EQ(sides.left, k.left) << r["probe"];
    EXPECT_EQ(sides.right, k.right) << r["probe"];
    EXPECT_TRUE(sides.covered) << r["probe"];
    // A side without controls keeps no room.
    if (k.left.empty()) {
      EXPECT_EQ(r["probe"]["room"]["left"], 0) << r["probe"];
    }
    if (k.right.empty()) {
      EXPECT_EQ(r["probe"]["room"]["right"], 0) << r["probe"];
    }
    // The probe lists the start of the HTML of each visible page control that overlaps a window
    // control, so a failure names the culprit.
    EXPECT_EQ(r["probe"]["under"], Json::array()) << r;
    // Of the two widths used here only 700 is below the limit. In the narrow layout the list has a
    // Back button, and the click must both reach the page and change the view.
    if (k.width < 760) {
      EXPECT_EQ(r["probe"]["backClick"], Json::parse(R"({"reaches":"page","view":"mailboxes"})"))
          << r;
    }
    EXPECT_EQ(r["gtk"], k.theme);
    // The view's own background is the page's: what shows before any frame of the page.
    EXPECT_EQ(r["page"], std::string(k.theme) == "dark" ? "rgb(20, 20, 22)" : "rgb(235, 235, 238)");
    // The two colours are written by different code and may differ in their spaces,
    // "rgb(20,20,22)" against "rgb(20, 20, 22)", so the spaces are removed from both.
    std::string view = r["view"];
    view.erase(std::remove(view.begin(), view.end(), ' '), view.end());
    std::string page = r["page"];
    page.erase(std::remove(page.begin(), page.end(), ' '), page.end());
    EXPECT_EQ(view, page);
    EXPECT_EQ(r["visible"], "visible");
    EXPECT_EQ(mapped(), "true");
    expect_first_frame_painted();
  }
}

// Real pointer input through the X server: a right-click on a row opens the row's menu at the
// pointer and no native menu, and a touchpad's sideways scroll over a row archives it.
TEST_F(Smoke, ARowAnswersTheRightButtonAndASidewaysScroll) {
  // The numbers after press: are the button, the point in the page and how often it is pressed:
  // once for the menu, four times for the sideways scroll. The first row and its ids are kept from
  // the start, because by the end the row has left the document. A missing native menu proves
  // something only if the probe can see one, which the right-click in the text field shows.
  Json r = run_demo(R"({"onboarding":{"done":true},"inbox":{"view":"list"}})", kDriving + R"js(
    const rows = () => [...document.querySelectorAll('#threads .thread-row[data-id]')];
    await until(() => rows().length > 1);
    const row = rows()[0];
    const box = row.getBoundingClientRect();
    const [x, y] = [Math.round(box.left + 60), Math.round(box.top + box.height / 2)];
    const menu = document.getElementById('menu');
    const sent = await test.postMessage(`press:3,${x},${y},1`);
    await until(() => !menu.hidden);
    await sleep(400);  // time enough for a native menu to come up
    const at = menu.getBoundingClientRect();
    const context = { sent, shown: !menu.hidden, dx: Math.round(at.left - x), dy: Math.round(at.top - y),
                      marked: row.classList.contains('context'),
                      first: menu.querySelector('[data-target]')?.dataset.target ?? null,
                      native: await test.postMessage('native-menu') };
    menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const { id, account } = row.dataset;
    const wheels = [];
    document.getElementById('threads').addEventListener('wheel', (e) => wheels.push(Math.round(e.deltaX)));
    // Button 7 scrolls right, as two fingers moving left on a touchpad do.
    const scrolled = await test.postMessage(`press:7,${x},${y},4`);
    const gone = await until(() => !row.isConnected);
    await sleep(300);
    const inbox = await window.__zarvo.invoke('threads', { label: 'INBOX', accounts: null });
    // A text field keeps its editing menu: the probe above can see a native menu.
    const field = [...document.querySelectorAll('.search input')].find((e) => e.checkVisibility());
    const f = field.getBoundingClientRect();
    await test.postMessage(`press:3,${Math.round(f.left + 20)},${Math.round(f.top + f.height / 2)},1`);
    let fieldMenu = 'none';
    for (let i = 0; i < 80 && fieldMenu === 'none'; i++) {
      await sleep(25);
      fieldMenu = await test.postMessage('native-menu');
    }
    return { context, fieldMenu, swipe: { scrolled, gone, wheels,
             inInbox: inbox.some((r) => r.id === id && r.account === account) } };
  )js");
  EXPECT_EQ(r["context"]["sent"], "sent") << r;
  EXPECT_EQ(r["context"]["shown"], true) << r;
  // The pointer's position was rounded to whole pixels and so is the menu's, which is why a
  // difference of one is allowed.
  EXPECT_LE(std::abs(r["context"]["dx"].get<int>()), 1) << r;
  EXPECT_LE(std::abs(r["context"]["dy"].get<int>()), 1) << r;
  EXPECT_EQ(r["context"]["marked"], true) << r;
  // The menu opens with the row's own actions in it; an empty or half-built menu would give null
  // here.
  EXPECT_EQ(r["context"]["first"], "reply") << r;
  EXPECT_EQ(r["context"]["native"], "none") << r;
  EXPECT_EQ(r["fieldMenu"], "shown") << r;
  // The recorded wheel steps aren't checked. They are in the printed answer to tell a scroll that
  // never arrived from one that arrived and archived nothing.
  EXPECT_EQ(r["swipe"]["scrolled"], "sent") << r;
  EXPECT_EQ(r["swipe"]["gone"], true) << r;
  // Asks the core and not the page: a row can leave the screen without its thread having left the
  // Inbox.
  EXPECT_EQ(r["swipe"]["inInbox"], false) << r;
}

// Real keys through the X server: j opens the rows in turn, e archives the open thread and opens
// the next, Ctrl+Z puts it back; the pointer resting on a toolbar button shows its tip; F10 still
// opens the primary menu and Ctrl+, the settings.
TEST_F(Smoke, KeysMoveArchiveAndUndoAndATipShowsAfterItsDelay) {
  // The first j opens the first row and the second moves on, so `second` is the thread archived
  // and `third` the one that must open next. After Ctrl+Z the row may be back on the screen before
  // the core has it, so the core is polled. A press count of 0 only moves the pointer, which is
  // what makes the button's tip appear.
  Json r = run_demo(R"({"onboarding":{"done":true},"inbox":{"view":"list"}})", kDriving + R"js(
    const inInbox = async (id) =>
      (await window.__zarvo.invoke('threads', { label: 'INBOX', accounts: null })).some((t) => t.id === id);
    await until(() => ids().length > 2);
    const [first, second, third] = ids();
    const sent = await test.postMessage('keys:j,j');
    const moved = await until(() => open() === second);
    await until(() => document.querySelector('#reader .reader-subject'));
    await test.postMessage('keys:e');
    const next = await until(() => open() === third && !ids().includes(second));
    const archived = !(await inInbox(second));
    await test.postMessage('keys:Control_L+z');
    await until(() => ids().includes(second));
    let back = false;
    for (let i = 0; i < 80 && !back; i++) { back = await inInbox(second); await sleep(25); }
    const button = document.querySelector('.reader-pane [data-action="archive"]');
    const box = button.getBoundingClientRect();
    const tip = document.getElementById('tooltip');
    await test.postMessage(`press:1,${Math.round(box.left + box.width / 2)},${Math.round(box.top + box.height / 2)},0`);
    await sleep(200);
    const early = tip.classList.contains('shown');
    await until(() => tip.classList.contains('shown'));
    const tipText = tip.classList.contains('shown') ? tip.textContent : null;
    // The desktop's keys still reach GTK and the page's own Ctrl+, still opens the settings.
    await test.postMessage('keys:F10');
    let menu = 'none';
    for (let i = 0; i < 80 && menu === 'none'; i++) { await sleep(25); menu = await test.postMessage('native-menu'); }
    await test.postMessage('keys:Escape');
    for (let i = 0; i < 80 && (await test.postMessage('native-menu')) !== 'none'; i++) await sleep(25);
    await test.postMessage('keys:Control_L+comma');
    const settings = await until(() => !document.getElementById('settings').hidden);
    return { sent, moved, next, archived, back, early, first, tip: tipText, menu, settings };
  )js");
  EXPECT_EQ(r["sent"], "sent") << r;
  EXPECT_EQ(r["moved"], true) << r;
  // Needs both at once: the third thread is open and the archived one is gone from the list.
  EXPECT_EQ(r["next"], true) << r;
  EXPECT_EQ(r["archived"], true) << r;
  EXPECT_EQ(r["back"], true) << r;
  // The tip is looked at 200 ms after the pointer arrived, when its delay must not have passed
  // yet.
  EXPECT_EQ(r["early"], false) << r;
  // The tip's label and its key are separate elements, and textContent joins them without a space:
  // "Archive" and "E".
  EXPECT_EQ(r["tip"], "ArchiveE") << r;
  // The script closes this menu and waits until it is gone before the next key, which would
  // otherwise go to the menu.
  EXPECT_EQ(r["menu"], "shown") << r;
  EXPECT_EQ(r["settings"], true) << r;
}

// The settings window in the shipped engine, worked by the X server's keyboard and pointer:
// Ctrl+, opens it, its dropdown opens at its button and writes the file, the theme switch turns
// GTK dark and light, and the test notification reaches the desktop's notification service.
TEST_F(Smoke, TheSettingsWindowSetsTheThemeAndSendsATestNotification) {
  // Set up before the program starts, and on the fixture's bus instead of the test process's own,
  // since the program sees only the former.
  testing_support::FakeNotificationService service(bus_address);
  // Each step waits for its effect before the next click is aimed, because a click goes to a point
  // and not to an element: the pauses let the window and each section finish sliding in. click()
  // throws with the target's name when an element is missing, and a dropdown that doesn't open
  // returns early. Stored values are read back from the core, so a switch that only looks right
  // doesn't pass.
  Json r = run_demo(R"({"onboarding":{"done":true}})", kDriving + R"js(
    const $ = (selector) => document.querySelector(selector);
    const click = (element, what) => {
      if (!element) throw new Error(`nothing to click: ${what}`);
      const box = element.getBoundingClientRect();
      return test.postMessage(`pointer:1,${Math.round(box.left + box.width / 2)},${Math.round(box.top + box.height / 2)}`);
    };
    // The pointer's click arrives after the X server has passed it on; the new content slides in.
    const section = async (id, title) => {
      await click($(`.settings-nav [data-section="${id}"]`), id);
      await until(() => $('#settings-title').textContent === title);
      await sleep(300);
    };
    const stored = async () => (await window.__zarvo.invoke('get_settings')) ?? {};
    await until(() => $('#threads .thread-row'));
    await test.postMessage('keys:Control_L+comma');
    const opened = await until(() => !$('#settings').hidden && $('#settings-title').textContent === 'General');
    await sleep(400);  // the window's entrance has ended where the pointer aims
    const sync = $('[data-dropdown="general.syncSeconds"]');
    await click(sync, 'sync');
    if (!(await until(() => $('#settings-menu')?.hidden === false))) return { opened, menu: false };
    const menu = $('#settings-menu');
    const button = sync.getBoundingClientRect();
    const box = menu.getBoundingClientRect();
    const placed = { below: Math.round(box.top - button.bottom), right: Math.round(box.right - button.right) };
    await click([...menu.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Every minute'), 'option');
    const syncSeconds = await until(async () => (await stored()).general?.syncSeconds === 60);
    await section('appearance', 'Appearance');
    await click($('[data-pick="appearance.theme"][data-value="dark"]'), 'dark');
    const dark = await until(async () => (await test.postMessage('gtk-theme')) === 'dark');
    await click($('[data-pick="appearance.theme"][data-value="light"]'), 'light');
    const light = await until(async () => (await test.postMessage('gtk-theme')) === 'light');
    const theme = (await until(async () => (await stored()).appearance?.theme === 'light')) && 'light';
    await section('notifications', 'Notifications');
    await click($('[data-cmd="test-notification"]'), 'test');
    await sleep(1000);
    const failed = document.getElementById('ask').open ? $('#ask p').textContent : null;
    await test.postMessage('keys:Escape');
    const closed = await until(() => $('#settings').hidden);
    return { opened, placed, syncSeconds, dark, light, theme, failed, closed };
  )js");
  EXPECT_EQ(r["opened"], true) << r;
  // The menu starts 6 pixels below its button and their right edges line up.
  EXPECT_EQ(r["placed"], Json::parse(R"({"below":6,"right":0})")) << r;
  // True once the stored value is 60, the seconds behind "Every minute".
  EXPECT_EQ(r["syncSeconds"], true) << r;
  EXPECT_EQ(r["dark"], true) << r;
  EXPECT_EQ(r["light"], true) << r;
  // The script yields the text only if the stored theme became light within its wait, and false
  // otherwise. GTK's own theme is checked separately above.
  EXPECT_EQ(r["theme"], "light") << r;
  // Null unless the page put up its message dialog, in which case this is the dialog's text and
  // explains the failure.
  EXPECT_EQ(r["failed"], nullptr) << r;
  EXPECT_EQ(r["closed"], true) << r;
  auto calls = service.calls();
  // Exactly one, so a click that sends twice fails too; it also guards the index below.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Zarvo");
  EXPECT_EQ(calls[0].body, "Notifications are working. New mail will look like this.");
  EXPECT_EQ(calls[0].hints["sound-name"], "default");
}

// The first-run card over the demo inbox in the shipping engine: real keys stay in it, a real
// click on Dark turns the window behind dark at once, and Escape finishes it for good.
TEST_F(Smoke, TheFirstRunCardKeepsTheKeysAndItsThemeTakesEffectAtOnce) {
  // The stored settings say nothing of onboarding, which is what brings up the card. The keys j
  // and e would open and archive a row if they got through, so an unchanged row count and no
  // selected row show that the card kept them. The colour is read from the list pane behind the
  // card, before and after the click on Dark.
  Json r = run_demo(R"({"appearance":{"theme":"light"},"inbox":{"view":"list"}})", kDriving + R"js(
    const layer = document.getElementById('onboarding');
    const title = () => document.getElementById('ob-title')?.textContent ?? null;
    const click = (element) => {
      const box = element.getBoundingClientRect();
      return test.postMessage(`press:1,${Math.round(box.left + box.width / 2)},${Math.round(box.top + box.height / 2)},1`);
    };
    const background = () => getComputedStyle(document.querySelector('.list-pane')).backgroundColor;
    await until(() => title() !== null && ids().length > 2);
    const first = title();
    const focused = document.activeElement?.textContent ?? null;
    const rows = ids().length;
    await test.postMessage('keys:j,e');
    await sleep(300);
    const keysKept = ids().length === rows && !document.querySelector('#threads .thread-row.selected');
    const light = background();
    await click([...layer.querySelectorAll('button')].find((b) => b.textContent === 'Continue'));
    const look = await until(() => title() === 'Make it yours');
    await click(layer.querySelector('[data-key="appearance.theme"][data-value="dark"]'));
    await until(() => document.documentElement.dataset.theme === 'dark');
    const dark = background();
    await test.postMessage('keys:Escape');
    const closed = await until(() => layer.hidden && layer.childElementCount === 0);
    let done = false;
    for (let i = 0; i < 80 && !done; i++) {
      done = (await window.__zarvo.invoke('get_settings')).onboarding?.done === true;
      if (!done) await sleep(50);
    }
    return { first, focused, keysKept, look, light, dark, closed, done };
  )js");
  EXPECT_EQ(r["first"], "Your accounts") << r;
  // The card takes the focus by itself when it opens; the script hasn't touched anything yet at
  // that point.
  EXPECT_EQ(r["focused"], "Continue") << r;
  EXPECT_EQ(r["keysKept"], true) << r;
  EXPECT_EQ(r["look"], true) << r;
  // The two colours are the list pane's, not the page's own background, which is a different shade
  // in both themes.
  EXPECT_EQ(r["light"], "rgb(255, 255, 255)") << r;
  EXPECT_EQ(r["dark"], "rgb(29, 29, 32)") << r;
  // The layer has to be emptied as well as hidden, so that nothing of the card is left in the
  // page.
  EXPECT_EQ(r["closed"], true) << r;
  // Polled from the core for up to 4 s, since the setting is stored after the card has gone.
  // Without it the card would return at the next start.
  EXPECT_EQ(r["done"], true) << r;
}

// The window's picture is of a drawn frame, even when the page has just sent a new one: over the
// first-run card it often had, and the picture came out empty.
TEST_F(Smoke, TheFirstRunCardOverTheInboxIsPicturedEveryTime) {
  // Repeated because the timing differs from run to run. Each pass writes the settings anew as
  // "{}", so the card is up again whatever the previous run stored.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Otherwise a pass without a picture would be judged by the one before it.
    std::filesystem::remove(hook / "window.png");
    Json r = run_demo("{}", kDriving + R"js(
      const title = () => document.getElementById('ob-title')?.textContent ?? null;
      await until(() => title() && ids().length > 2);
      return { title: title(), rows: ids().length };
    )js");
    EXPECT_EQ(r["title"], "Your accounts");
    // The rows behind the card must be there as well, so the picture is of the loaded inbox and
    // not of an empty page.
    EXPECT_GT(r["rows"], 2);
    EXPECT_EQ(mapped(), "true");
    EXPECT_TRUE(looks_painted(hook / "window.png"));
  }
}

// Real keys through the X server: Ctrl+K loads the palette on its first use and opens it, typed
// letters narrow it and Return archives the open thread; Escape hands the focus back.
TEST_F(Smoke, CtrlKOpensThePaletteAndReturnRunsTheTypedCommand) {
  // The palette is looked at before its first use, when it must hold no commands. Three labels are
  // waited for before Return, since Return runs the command that is on top at that moment. The
  // second half gives the focus to the search field first, so there is a known place for Escape to
  // hand it back to.
  Json r = run_demo(R"({"onboarding":{"done":true},"inbox":{"view":"list"}})", kDriving + R"js(
    const palette = document.getElementById('palette');
    const labels = () => [...palette.querySelectorAll('[role=option] .palette-label')].map((e) => e.textContent);
    await until(() => ids().length > 2);
    const [first] = ids();
    const hint = document.getElementById('palette-hint');
    const shownHint = hint.hidden ? null : hint.textContent;
    const empty = labels().length === 0;
    await test.postMessage('keys:j');
    await until(() => open() === first && document.querySelector('#reader .reader-subject'));
    await test.postMessage('keys:Control_L+k');
    const opened = await until(() => palette.open);
    const focused = document.activeElement?.id;
    await test.postMessage('keys:a,r,c,h');
    await until(() => labels().length === 3);
    const narrowed = labels();
    await test.postMessage('keys:Return');
    const closed = await until(() => !palette.open);
    await until(() => !ids().includes(first));
    const inInbox = (await window.__zarvo.invoke('threads', { label: 'INBOX', accounts: null }))
      .some((t) => t.id === first);
    const field = document.querySelector('#app .search-top input');
    field.focus();
    await test.postMessage('keys:Control_L+k');
    await until(() => palette.open);
    await test.postMessage('keys:Escape');
    const escaped = await until(() => !palette.open);
    return { shownHint, empty, opened, focused, narrowed, closed, inInbox, escaped,
             back: document.activeElement === field };
  )js");
  EXPECT_EQ(r["shownHint"], "Ctrl+K") << r;
  EXPECT_EQ(r["empty"], true) << r;
  EXPECT_EQ(r["opened"], true) << r;
  EXPECT_EQ(r["focused"], "palette-input") << r;
  // The order counts: Return runs the first entry, and "Archive" has to come before "Go to
  // Archive" for the thread to be archived.
  EXPECT_EQ(r["narrowed"],
            Json::parse(R"(["Archive","Go to Archive","Search mail for \u201carch\u201d"])"))
      << r;
  EXPECT_EQ(r["closed"], true) << r;
  // The core's view of the Inbox, read after the row had left the list.
  EXPECT_EQ(r["inInbox"], false) << r;
  EXPECT_EQ(r["escaped"], true) << r;
  // Compares the focused element itself with the search field, not only its kind.
  EXPECT_EQ(r["back"], true) << r;
}

// The application menu's "Settings…" in the shipped engine: the window comes over the command
// palette, which closes first, and over the composer, which is there as it was after Escape.
TEST_F(Smoke, TheMenusSettingsWindowComesOverThePaletteAndTheComposer) {
  env["ZARVO_DEMO"] = "";
  testing_support::write_text(data / "settings.json", R"({"onboarding":{"done":true}})");
  // settingsOnTop() tests the middle of the window by what a pointer would hit there, because an
  // element can be unhidden and still lie under a modal dialog. The palette comes first and must
  // close, the composer second and must stay. "ann" is typed before the settings open, so there is
  // something that could get lost.
  Json r = run(kWaitForStart + R"js(
    const test = window.webkit.messageHandlers.zarvo_test;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (f) => { for (let i = 0; i < 200 && !f(); i++) await sleep(25); return f(); };
    const $ = (id) => document.getElementById(id);
    const settingsOnTop = () =>
      document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('#settings .settings-window') !== null;
    const settingsShown = () => !$('settings').hidden;
    await until(() => document.querySelector('#threads .thread-row'));
    await test.postMessage('keys:Control_L+k');
    await until(() => $('palette').open);
    await test.postMessage('menu:open-settings');
    const overPalette = await until(settingsShown) && !$('palette').open && settingsOnTop();
    await test.postMessage('keys:Escape');
    const closed = await until(() => !settingsShown());
    await test.postMessage('keys:c');
    await until(() => $('composer').open && document.activeElement?.id === 'rcpt-to-input');
    await test.postMessage('keys:a,n,n');
    await until(() => $('rcpt-to-input').value === 'ann');
    await test.postMessage('menu:open-settings');
    const overComposer = await until(settingsShown) && settingsOnTop();
    await test.postMessage('keys:Escape');
    await until(() => !settingsShown());
    await sleep(100);
    // The field left for the settings window has made its text a chip.
    const chips = [...document.querySelectorAll('#rcpt-to .rchip-text')].map((e) => e.textContent);
    return { overPalette, closed, overComposer, composer: $('composer').open,
             typed: chips.join('|') + $('rcpt-to-input').value, focused: document.activeElement?.id ?? null };
  )js");
  EXPECT_EQ(r["overPalette"], true) << r;
  EXPECT_EQ(r["closed"], true) << r;
  EXPECT_EQ(r["overComposer"], true) << r;
  EXPECT_EQ(r["composer"], true) << r;
  // The script joins the chips' text with what is left in the field, so the address passes in
  // either form but not if it was lost or doubled.
  EXPECT_EQ(r["typed"], "ann") << r;
  // Escape closes only the settings window and returns to the field the user was typing in.
  EXPECT_EQ(r["focused"], "rcpt-to-input") << r;
}

// At every width, with the window controls on either side, every action of the reader toolbar
// can be reached: on the toolbar inside the window and clear of the controls, or in its More
// menu.
TEST_F(Smoke, EveryToolbarActionCanBeReachedAtEveryWidth) {
  // The widths run from very narrow to medium, with controls on the left, or split between both
  // sides, so the toolbar loses room at either end.
  for (auto [layout, width] :
       std::vector<std::pair<const char*, int>>{{"close,minimize,maximize:", 360},
                                                {"close,minimize,maximize:", 500},
                                                {"close,minimize,maximize:", 700},
                                                {"appmenu:close", 360},
                                                {"appmenu:minimize,maximize,close", 500}}) {
    SCOPED_TRACE(std::string(layout) + " " + std::to_string(width));
    write_decoration_layout(dir / "config", layout);
    testing_support::write_text(
        data / "window-state.json",
        R"({"width":)" + std::to_string(width) +
            R"(,"height":700,"maximized":false,"decorated":true,"fullscreen":false})");
    // A button counts as on the toolbar only when it lies wholly between the room kept on the left
    // and that on the right; one that is partly covered or cut off doesn't. The More button itself
    // is left out and replaced by the entries of its menu. Sorting makes the answer independent of
    // where each action ended up.
    Json r = run_demo(R"({"onboarding":{"done":true}})", R"js(
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const rows = () => document.querySelectorAll('#threads .thread-row[data-id]');
      for (let i = 0; i < 1200 && !rows().length; i++) await sleep(25);
      rows()[0].click();
      for (let i = 0; i < 400 && !document.querySelector('#reader .reader-subject'); i++) await sleep(25);
      await sleep(300);
      const root = getComputedStyle(document.documentElement);
      const room = (side) => parseFloat(root.getPropertyValue('--window-controls-' + side)) || 0;
      const [from, to] = [room('left'), innerWidth - room('right')];
      const onBar = [...document.querySelectorAll('.reader-pane .actions [data-action]')]
        .filter((b) => b.checkVisibility())
        .filter((b) => { const r = b.getBoundingClientRect(); return r.width > 0 && r.left >= from && r.right <= to; })
        .map((b) => b.dataset.action);
      let inMore = [];
      if (onBar.includes('more')) {
        document.getElementById('more-btn').click();
        inMore = [...document.querySelectorAll('#menu [data-target]')].map((e) => e.dataset.target);
      }
      return { width: innerWidth, reachable: [...onBar.filter((a) => a !== 'more'), ...inMore].sort(),
               folded: inMore.length };
    )js");
    // The toolbar must fold instead of forcing the window wider than was asked for.
    EXPECT_LE(r["width"].get<int>(), width) << r;
    // The two lists are joined without removing duplicates, so an action that is both on the
    // toolbar and in the menu fails as surely as one that is missing.
    EXPECT_EQ(r["reachable"], Json::parse(R"(["archive","forward","label","move","reply",
        "replyAll","star","trash","unread"])"))
        << r;
    // Makes certain that the folding is really exercised: at this width at least one action must
    // have moved to the menu.
    if (width == 360) {
      EXPECT_GT(r["folded"].get<int>(), 0) << r;
    }
  }
}

// When the desktop's layout changes while the window is open, the controls move and the page
// makes room on their new side at once.
TEST_F(Smoke, TheWindowControlsMoveWhenTheDesktopsLayoutChanges) {
  write_decoration_layout(dir / "config", "appmenu:close");
  testing_support::write_text(
      data / "window-state.json",
      R"({"width":700,"height":800,"maximized":false,"decorated":true,"fullscreen":false})");
  // The message is the command "decoration-layout:" followed by the layout
  // ":minimize,maximize,close", hence the two colons. The script waits until the left room is 0,
  // then two animation frames more, so that the page is laid out anew before it is measured.
  Json r = run_demo(R"({"onboarding":{"done":true}})", kControlsProbe + R"js(
    const before = await probeControls(false);
    await test.postMessage('decoration-layout::minimize,maximize,close');
    const moved = () => parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--window-controls-left')) === 0;
    for (let i = 0; i < 200 && !moved(); i++) await new Promise((r) => setTimeout(r, 25));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return { before, after: await probeControls(true), width: innerWidth };
  )js");
  ASSERT_TRUE(r.contains("after")) << r;
  // The starting state is checked too; otherwise controls that had been on the right from the
  // beginning would look as if they had moved.
  EXPECT_EQ(sides_of(r["before"], r["width"]).right, std::vector<std::string>{"close"});
  Sides after = sides_of(r["after"], r["width"]);
  EXPECT_EQ(after.left, std::vector<std::string>{});
  EXPECT_EQ(after.right, (std::vector<std::string>{"menu", "minimize", "maximize", "close"}));
  EXPECT_TRUE(after.covered) << r["after"];
  // The room on the side the controls left must be given back, not just added on the other.
  EXPECT_EQ(r["after"]["room"]["left"], 0);
  EXPECT_EQ(r["after"]["under"], Json::array()) << r["after"];
  // The Back button's click is tried only after the move, when the page's layout has had to shift.
  EXPECT_EQ(r["after"]["backClick"], Json::parse(R"({"reaches":"page","view":"mailboxes"})"));
}

// With the system theme, the desktop's colour scheme reaches GTK and, through it, the page.
TEST_F(Smoke, TheSystemThemeFollowsTheDesktop) {
  // Up before the program starts, so its first question about the colour scheme already gets the
  // answer 1.
  FakePortal portal(bus_address, 1);
  // No settings are stored, so the theme is the system's. The script waits for the media query and
  // not for a colour, since the query is the way the desktop's choice enters the page.
  Json r = run(kWaitForStart + R"js(
    const test = window.webkit.messageHandlers.zarvo_test;
    for (let i = 0; i < 600 && !matchMedia('(prefers-color-scheme: dark)').matches; i++)
      await new Promise((r) => setTimeout(r, 25));
    return { gtk: await test.postMessage('gtk-theme'), theme: document.documentElement.dataset.theme ?? null,
             background: getComputedStyle(document.body).backgroundColor };
  )js");
  EXPECT_EQ(r["gtk"], "dark");
  // No theme is set on the page itself, so its dark colours can only have come through the media
  // query.
  EXPECT_EQ(r["theme"], nullptr);
  EXPECT_EQ(r["background"], "rgb(20, 20, 22)");  // the dark --bg
}

// WebKit reports rectangles under the root's zoom in unzoomed pixels but pointer positions in
// the window's, so the menu is checked where a pointer would hit it.
TEST_F(Smoke, AtZoomTheMenuOpensAtThePointer) {
  // Fixes the controls on the right, which the measurement of their room at the end relies on.
  write_decoration_layout(dir / "config", ":minimize,maximize,close");
  // The menu's animations are awaited before each probe, since a menu still moving would be hit in
  // the wrong place. Near the pointer, a point 12 pixels in must be inside the menu and points 3
  // pixels to the left or above must not. At the bottom right corner the probes go the other way:
  // 16 in from the right is inside the menu, 4 from either edge is the margin.
  Json r = run_demo(R"({"onboarding":{"done":true},"accessibility":{"zoom":150}})", R"js(
    const inbox = () => document.querySelector('#mailboxes .mailbox[data-mailbox="INBOX"]');
    for (let i = 0; i < 1200 && !inbox(); i++) await new Promise((r) => setTimeout(r, 25));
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
    // The controls' box is given in the page's own pixels, under its zoom.
    const controls = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--window-controls-right'));
    return { zoom, corner, inWindow: edge(-16, -30) && !edge(-4, -30) && !edge(-40, -4), controls };
  )js");
  EXPECT_EQ(r["zoom"], "1.5");
  // Together the three fix the menu's top left corner to within a few pixels of the pointer:
  // inside it starts, and just outside there is nothing of it.
  EXPECT_EQ(r["corner"], Json::parse(R"({"inside":true,"left":false,"above":false})")) << r;
  EXPECT_EQ(r["inWindow"], true) << r;
  // About 170 window pixels of controls on the right, so about 113 of the page's at 150 %.
  EXPECT_GT(r["controls"].get<double>() * 1.5, 120) << r;
  // The upper limit catches a missing conversion: about 113 times 1.5 is 170 and passes, while an
  // unconverted 170 would give 255.
  EXPECT_LT(r["controls"].get<double>() * 1.5, 200) << r;
}

// The theme tokens in WebKit's own hands: the setting forces a theme, "system" follows the
// system's appearance (GTK's dark variant here).
TEST_F(Smoke, TheColourTokensFollowTheThemeAndTheSystem) {
  // Colours are read from a throwaway element that uses the tokens, because a custom property read
  // directly gives its text and not the colour it resolves to. paint(null) removes the theme
  // attribute, which is how the page follows the system.
  const std::string probe = kWaitForStart + R"js(
    const root = document.documentElement;
    root.removeAttribute('data-paint');  // the tokens as written, not the software-painted edge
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
  // The strings are in the form getComputedStyle writes them, with the colour before the lengths.
  Json light = {
      {"bg", "rgb(235, 235, 238)"},
      {"shadow", "rgba(0, 0, 0, 0.05) 0px 0px 0px 1px, rgba(0, 0, 0, 0.04) 0px 1px 3px 0px"},
      {"artwork", "none"}};
  Json dark = {{"bg", "rgb(20, 20, 22)"},
               {"shadow", "rgba(255, 255, 255, 0.04) 0px 0px 0px 1px"},
               {"artwork", "block"}};
  // The light system runs first because GTK_THEME stays in env once it is set.
  for (bool system_dark : {false, true}) {
    if (system_dark) env["GTK_THEME"] = "Adwaita:dark";
    // Runs without demo accounts, so the sign-in card is up and its two pieces of artwork are
    // there to be looked at.
    Json r = run(probe);
    EXPECT_EQ(r["system"], system_dark ? dark : light) << system_dark;
    // The forced themes must look the same under either system; only the "system" result may
    // change between the passes.
    EXPECT_EQ(r["dark"], dark) << system_dark;
    EXPECT_EQ(r["light"], light) << system_dark;
  }
}

// HTML mail that sets no background of its own shows dark text on white in every theme: the
// frame keeps a light colour scheme when the page is dark, by the setting or by the desktop.
TEST_F(Smoke, HtmlMailIsDarkOnWhiteInEveryTheme) {
  struct Case {
    const char* theme;
    bool desktop_dark;
    // The page is dark by its own setting on a light desktop, or by the desktop when the setting
    // is "system". The two ways are separate, and the frame has to stay light in both.
    bool page_dark;
  } cases[] = {{"light", false, false}, {"dark", false, true}, {"system", true, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.theme) + (k.desktop_dark ? " on a dark desktop" : ""));
    // Set on every pass, with no value for a light desktop, so the variable can't carry over.
    env["GTK_THEME"] = k.desktop_dark ? std::optional<std::string>("Adwaita:dark") : std::nullopt;
    testing_support::write_text(
        data / "window-state.json",
        R"({"width":1400,"height":800,"maximized":false,"decorated":true,"fullscreen":false})");
    // The script waits until the frame has finished loading and is over 100 pixels high, so its
    // real height has arrived. The box it returns is in page pixels, which are the picture's
    // pixels too as long as no zoom is set.
    Json r = run_demo(
        std::string(R"({"onboarding":{"done":true},"appearance":{"theme":")") + k.theme + R"("}})",
        R"js(
      const wait = async (ok) => { for (let i = 0; i < 1200 && !ok(); i++) await new Promise((r) => setTimeout(r, 25)); };
      // A notification of the demo mail, written in HTML without a background.
      const row = () => document.querySelector('#threads .thread-row[data-id="t04"]');
      await wait(row);
      row().click();
      const frame = () => document.querySelector('#reader .message-body iframe');
      await wait(() => frame() && !frame().classList.contains('loading') && frame().offsetHeight > 100);
      const box = frame().getBoundingClientRect();
      return { dark: getComputedStyle(document.body).backgroundColor === 'rgb(20, 20, 22)',
               box: { left: box.left, top: box.top, width: box.width, height: box.height } };
    )js");
    ASSERT_TRUE(r.contains("box")) << r;
    // Checks the premise first: white in the frame says little unless the page around it has the
    // expected theme.
    EXPECT_EQ(r["dark"], k.page_dark);
    // Inside the frame, a little in from its edges.
    BoxColours seen = colours_in(hook / "window.png", r["box"]["left"].get<int>() + 8,
                                 r["box"]["top"].get<int>() + 8, r["box"]["width"].get<int>() - 16,
                                 r["box"]["height"].get<int>() - 16);
    // White has to be the commonest colour, and the next check wants some near-black in it. An
    // unreadable picture fails both, as it gives 0 and 255.
    EXPECT_EQ(seen.common, 0xffffffu) << std::hex << seen.common;
    EXPECT_LT(seen.darkest, 80);
  }
}

TEST_F(Smoke, HiddenMapsNoWindowButThePageRuns) {
  // Uses the wait for the page only: a hidden window never becomes visible, and the longer wait
  // would run out its 1200 rounds of 25 ms, 30 s, before going on.
  Json r = run(
      kWaitForPage + "return { signin: shown('signin'), visibility: document.visibilityState };",
      {"--hidden"});
  EXPECT_EQ(r["signin"], true);
  EXPECT_EQ(r["visibility"], "hidden");
  EXPECT_EQ(mapped(), "false");
  // No window means no picture; the file's absence shows that none was mapped even briefly for it.
  EXPECT_FALSE(std::filesystem::exists(hook / "window.png"));
}

// The window's first picture is taken while it is still hidden, before the page has run a frame:
// the rows in view are laid out without waiting for a frame to find them in view.
TEST_F(Smoke, TheFirstRowsAreLaidOutBeforeAnyFrame) {
  env["ZARVO_DEMO"] = "";
  // Started hidden so that the page never gets a frame. checkVisibility with contentVisibilityAuto
  // answers false for content the engine skips until it is in view, which is the state the first
  // rows must not be in.
  Json r = run(kWaitForPage + R"js(
    const row = () => document.querySelector('#threads .thread-row');
    for (let i = 0; i < 1200 && !row(); i++) await new Promise((r) => setTimeout(r, 25));
    return {
      visibility: document.visibilityState,
      laidOut: row().querySelector('.thread-subject').checkVisibility({ contentVisibilityAuto: true }),
    };
  )js",
               {"--hidden"});
  // The premise of the next check: had the window been shown, a frame could have laid the rows
  // out.
  EXPECT_EQ(r["visibility"], "hidden");
  EXPECT_EQ(r["laidOut"], true);
}

TEST_F(Smoke, ASecondStartShowsTheRunningWindow) {
  // Written by hand instead of through run(), because two processes share this hook folder. The
  // script waits up to 20 s for the window to become visible, which here only the second start can
  // cause.
  testing_support::write_text(hook / "page.js", R"js(
    for (let i = 0; i < 800 && document.visibilityState !== 'visible'; i++) await new Promise((r) => setTimeout(r, 25));
    return { visibility: document.visibilityState };
  )js");
  auto first = start({"--hidden"});
  // The first program must be up before the second starts, or the second could become the running
  // one itself.
  ASSERT_TRUE(appears(hook / "loaded", 30s));
  auto second = start();
  // The second process leaves by itself with success, having handed its request over. The first
  // ends afterwards, when its script has seen the window.
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_EQ(first->wait(30s), 0);
  EXPECT_EQ(Json::parse(testing_support::read_text(hook / "result.json"))["visibility"], "visible");
  EXPECT_EQ(mapped(), "true");
}

TEST_F(Smoke, ClosingTheWindowHidesIt) {
  // After the window has gone the script still asks for the status: an answer shows that closing
  // hid the window and left the program running.
  Json r = run(kWaitForStart + R"js(
    const before = document.visibilityState;
    await window.webkit.messageHandlers.zarvo_test.postMessage('close-window');
    for (let i = 0; i < 1200 && document.visibilityState !== 'hidden'; i++) await new Promise((r) => setTimeout(r, 25));
    const answer = await window.__zarvo.invoke('status');
    return { before, after: document.visibilityState, answer };
  )js");
  EXPECT_EQ(r["before"], "visible");
  EXPECT_EQ(r["after"], "hidden");
  EXPECT_EQ(r["answer"], Json::parse(R"({"accounts":[],"broken":[],"updating":[]})"));
  // Written at the end of the run, so this is the state after the close and not the one at the
  // start.
  EXPECT_EQ(mapped(), "false");
}

TEST_F(Smoke, SigtermIsAnExitRequest) {
  // No page.js is written here, so no script brings the run to an end; the signal has to.
  auto zarvo = start();
  // The signal is sent once the page has loaded, so it meets a running program and not one still
  // setting itself up.
  ASSERT_TRUE(appears(hook / "loaded", 30s));
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(20s), 0);
  // No window state was stored beforehand, so the file can only come from an orderly exit; a
  // process killed by the signal would have left none.
  EXPECT_TRUE(std::filesystem::exists(data / "window-state.json"));
}

// A row opens only the thread whose row took both the press and the release: when the list
// moves a neighbour under the held button (a thread pinned to the top), the release opens
// nothing; a plain click then opens the row clicked.
TEST_F(Smoke, ARowOpensOnlyWhenItTookThePressAndTheRelease) {
  // `moved` is a row below the pressed one, in the same account. Starring it pins it to the top,
  // which pushes the rows above its old place down by one, so the pressed row slides away from
  // under the pointer and its upper neighbour takes its place. The button goes down before the
  // star and up after it. Waiting for pointerdown first makes sure the press landed on the
  // original row. Removing the star restores the order for the plain click.
  Json r = run_demo(R"({"onboarding":{"done":true}})", R"js(
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (ok) => { for (let i = 0; i < 400 && !ok(); i++) await wait(25); };
    const rows = () => [...document.querySelectorAll('#threads .thread-row[data-id]')];
    await until(() => rows().length > 5);
    const all = rows().map((e) => ({ id: e.dataset.id, account: e.dataset.account }));
    const pressed = all[2];
    const moved = all.slice(3).find((e) => e.account === pressed.account);
    const box = rows()[2].getBoundingClientRect();
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    const under = () => document.elementFromPoint(x, y)?.closest('.thread-row')?.dataset.id;
    const open = () => document.querySelector('#threads .thread-row.selected')?.dataset.id ?? null;
    const pointer = (half) =>
      window.webkit.messageHandlers.zarvo_test.postMessage(`pointer:1,${x},${y}${half}`);
    const star = (add, remove) =>
      window.__zarvo.invoke('modify', { account: moved.account, id: moved.id, add, remove, trash: false });
    let down = false;
    document.getElementById('threads').addEventListener('pointerdown', () => (down = true), true);
    const before = open();
    await pointer(',down');
    await until(() => down);
    await star(['STARRED'], []);
    await until(() => under() !== pressed.id);
    const slid = under() !== pressed.id;
    await pointer(',up');
    await wait(500);
    const afterSlide = open();
    await star([], ['STARRED']);
    await until(() => under() === pressed.id);
    await pointer('');
    await until(() => open() === pressed.id);
    return { pressed: pressed.id, before, slid, afterSlide, after: open() };
  )js");
  // Without the slide the next check would prove nothing, so it is checked on its own.
  EXPECT_EQ(r["slid"], true) << r;
  // Compared with what was open before, which may be nothing; the script waits 500 ms after the
  // release to give a wrong open time to show.
  EXPECT_EQ(r["afterSlide"], r["before"]) << r;
  EXPECT_EQ(r["after"], r["pressed"]) << r;
}

// tests/ui/frame-isolation.js, called with the tracker and the real pointer of the test hook.
std::string frame_isolation(const fakes::FakeServer& tracker) {
  // Joins the shared script's text with a call to it. Dumping the address as JSON gives a quoted
  // and escaped JavaScript string. The callback turns the script's button names into the hook's
  // numbers, 2 for the middle button and 1 for any other, and passes the point on unchanged.
  return testing_support::read_text(std::filesystem::path(ZARVO_SOURCE_DIR) /
                                    "tests/ui/frame-isolation.js") +
         "\nreturn await frameIsolation(" + Json(tracker.base_url()).dump() +
         ", (button, x, y) => window.webkit.messageHandlers.zarvo_test.postMessage("
         "`pointer:${button === 'middle' ? 2 : 1},${x},${y}`));";
}

// Shared by the window's test and the harness's, so both are held to exactly the same result.
void expect_isolated(const Json& r, fakes::FakeServer& tracker) {
  ASSERT_TRUE(r.contains("names")) << r;
  // The clicks that were expected must really have landed; otherwise "nothing navigated" would be
  // true for want of a click.
  EXPECT_EQ(r["clicked"], r["clickedExpected"]);
  // Signs of a script that ran are collected twice, before the images were asked for and after,
  // since loading them changes the documents in the frames.
  EXPECT_EQ(r["before"]["hostile"], Json::array());
  EXPECT_EQ(r["after"]["hostile"], Json::array());
  EXPECT_EQ(r["javascriptLeft"], false);
  // One height per body: a frame whose own script didn't run would report none, and the sizes
  // would differ.
  EXPECT_EQ(r["before"]["heights"].size(), r["names"].size()) << r["before"]["heights"];
  // Each body has its own expectation about the bar that offers to load images, so a body without
  // remote content must not show one.
  for (const auto& name : r["names"])
    EXPECT_EQ(r["blocked"][name.get<std::string>()], r["barExpected"][name.get<std::string>()])
        << name;
  std::vector<std::string> paths;
  for (const auto& request : tracker.requests()) paths.push_back(request.path);
  // The whole list is compared: one request, for the image that was asked for. A second one, or
  // one for another path, means that something else was fetched.
  EXPECT_EQ(paths, std::vector<std::string>{"/img"});
  EXPECT_EQ(r["after"]["heights"], Json::parse(R"(["img","relative"])"));
}

// The hostile bodies of tests/ui/frame-isolation.js in the shipped sanitiser and frames, in
// WebKitGTK itself: no body's script runs, nothing reaches the tracker until "Load images", every
// frame still runs the frame script (its height arrives), and no press of a button on a link
// navigates.
TEST_F(Smoke, MessageFramesRunNothingOfTheMailAndLoadNothingUnasked) {
  fakes::FakeServer tracker;
  // Every path gets an empty 404, but the request is recorded all the same. The test is about what
  // is asked for, so no real image is needed.
  tracker.on_prefix("*", "", fakes::Answer::text("", 404));
  Json r = run_demo(R"({"onboarding":{"done":true}})", frame_isolation(tracker));
  expect_isolated(r, tracker);
}

#if ZARVO_TEST_HOOK
// The same in a plain WebKitGTK browser on zarvo-harness's page: there too every frame runs
// the frame script, so the harness shows WebKitGTK what the window shows.
TEST_F(Smoke, TheHarnessPageInWebKitGtkIsolatesFramesAsTheWindowDoes) {
  std::filesystem::path folder = dir / "harness";
  std::filesystem::create_directories(folder);
  // The harness keeps its data in a folder of its own, so it needs its own copy of the setting
  // that keeps the first-run card away.
  testing_support::write_text(folder / "settings.json", R"({"onboarding":{"done":true}})");
  Process harness({ZARVO_HARNESS, "--demo", "--data-dir", folder.string()});
  auto line = harness.read_line(20s);
  // The harness prints this line when it is ready, so reading it is also the wait; rfind with
  // position 0 tests for the prefix. What follows the prefix is the address given to the browser
  // below.
  ASSERT_TRUE(line && line->rfind("listening on ", 0) == 0) << line.value_or("");
  fakes::FakeServer tracker;
  tracker.on_prefix("*", "", fakes::Answer::text("", 404));
  // The wait is added by hand because this script doesn't pass through run_demo(), which would
  // have put it in front.
  testing_support::write_text(hook / "page.js", kWaitForStart + frame_isolation(tracker));
  // Only the browser needs the fixture's display and hook folder, so only it gets env.
  Process browser({ZARVO_WEBKIT_PAGE, line->substr(std::string("listening on ").size())}, env);
  EXPECT_EQ(browser.wait(90s), 0);
  // Stopped after the browser has left, so the page doesn't lose its server in the middle of the
  // script.
  harness.signal(SIGTERM);
  EXPECT_EQ(harness.wait(10s), 0);
  expect_isolated(Json::parse(testing_support::read_text(hook / "result.json")), tracker);
}
#endif

}  // namespace

namespace {

// Pixels of a picture's row span that are clearly red (the spelling marks).
int red_pixels(const std::filesystem::path& png, const Json& box) {
  GdkTexture* picture = gdk_texture_new_from_filename(png.c_str(), nullptr);
  // -1 can't be mistaken for a count: it fails both the check for more than 3 and the one for
  // exactly 0.
  if (!picture) return -1;
  int width = gdk_texture_get_width(picture), height = gdk_texture_get_height(picture);
  std::vector<guint32> pixels(static_cast<size_t>(width) * height);
  gdk_texture_download(picture, reinterpret_cast<guchar*>(pixels.data()),
                       static_cast<gsize>(width) * 4);
  g_object_unref(picture);
  int red = 0;
  // Reaches 4 pixels below the word's box, because the mark is drawn under the letters and may
  // hang over the edge.
  int top = box["top"].get<int>(), bottom = box["bottom"].get<int>() + 4;
  // Cut to the picture on every side, so a word at the window's edge doesn't read outside the
  // pixels.
  for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
    for (int x = std::max(0, box["left"].get<int>()); x < std::min(width, box["right"].get<int>());
         ++x) {
      guint32 p = pixels[static_cast<size_t>(y) * width + x];  // B G R A in memory
      int b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
      // Red must be strong and lead both others by more than 60: (220, 50, 47) counts, while
      // white, grey and the orange (220, 170, 60) don't. Text smoothed with slight colour fringes
      // stays below that lead.
      if (r > 150 && r > g + 60 && r > b + 60) ++red;
    }
  }
  return red;
}

}  // namespace

// Goes in front of a test's script and leaves it wait() and editor(), with the caret in an open
// composer. wait() tries for 10 s (400 times 25 ms) and then answers its last result, so a miss
// shows up in the values returned. editor() looks the element up afresh each time and only in an
// open composer.
const std::string kOpenComposer = R"js(
  const wait = async (test) => {
    for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 25));
    return test();
  };
  await wait(() => document.querySelector('#threads .thread-row'));
  document.getElementById('compose-btn').click();
  const editor = () => document.querySelector('#composer[open] .compose-editor');
  await wait(editor);
  editor().focus();
)js";

// The composer in the real window: right-click in the editor pops GTK's menu with the system's
// editing items and Bold checked inside bold text, and a dropped file becomes an attachment.
TEST_F(Smoke, TheComposersContextMenuIsGtksAndDroppedFilesAttach) {
  // The bold text is made with the keyboard shortcut, then two letters inside it are selected so
  // that the menu has something to report on. The short pauses let the editor take in each change
  // of selection before the next event depends on it. The menu is asked for until it answers with
  // text, since it opens some time after the event.
  Json r = run_demo(R"({"onboarding":{"done":true}})", kOpenComposer + R"js(
    document.execCommand('insertText', false, 'Plain strong ');
    await new Promise((r) => setTimeout(r, 100));
    const textNode = editor().querySelector('p').firstChild;
    const at = textNode.data.indexOf('strong');
    getSelection().setBaseAndExtent(textNode, at, textNode, at + 6);
    await new Promise((r) => setTimeout(r, 100));
    editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', keyCode: 66, ctrlKey: true, bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 100));
    const strong = editor().querySelector('strong');
    getSelection().setBaseAndExtent(strong.firstChild, 1, strong.firstChild, 3);
    await new Promise((r) => setTimeout(r, 100));
    const box = strong.getBoundingClientRect();
    editor().dispatchEvent(new MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, button: 2,
      clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
    }));
    const hook = window.webkit.messageHandlers.zarvo_test;
    let menu = '';
    for (let i = 0; i < 200 && !menu; i++) {
      await new Promise((r) => setTimeout(r, 25));
      menu = await hook.postMessage('page-menu');
    }
    const file = new File(['dropped bytes'], 'notes.txt', { type: 'text/plain' });
    const drop = new DataTransfer();
    drop.items.add(file);
    document.getElementById('compose-form').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: drop }));
    await wait(() => document.querySelector('#compose-files .attachment-name'));
    return {
      menu: menu ? JSON.parse(menu) : null,
      files: [...document.querySelectorAll('#compose-files .attachment-name')].map((e) => e.textContent),
    };
  )js");
  // Null when no menu came up in time; the loop below needs a list.
  ASSERT_TRUE(r["menu"].is_array()) << r;
  std::vector<std::string> labels;
  // Separators become "-", so the comparison checks the grouping along with the labels and their
  // order.
  for (const auto& item : r["menu"])
    labels.push_back(item.contains("separator") ? "-" : item["label"].get<std::string>());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Cut", "Copy", "Paste", "Select All", "-", "Bold", "Italic",
                                      "Underline", "Add Link…", "-", "Bulleted List",
                                      "Numbered List", "Quote", "-", "Clear Formatting"}))
      << r;
  // Items 5, 6 and 0 are Bold, Italic and Cut in the list above. Bold is checked and Italic isn't,
  // so the marks follow the selection and aren't simply all set.
  EXPECT_EQ(r["menu"][5]["checked"], true) << r;
  EXPECT_EQ(r["menu"][5]["accel"], "<Primary>b") << r;
  EXPECT_EQ(r["menu"][6]["checked"], false) << r;
  EXPECT_EQ(r["menu"][0]["accel"], "<Primary>x") << r;
  EXPECT_EQ(r["files"], Json::parse(R"(["notes.txt"])")) << r;
}

// A misspelt word typed in the editor is marked in red; a correct one is not.
TEST_F(Smoke, TheComposerMarksMisspeltWords) {
  // The caret is moved to the start of the text because a word under the caret isn't marked yet.
  // The two words' boxes are measured with a range, rounded outwards to whole pixels, and returned
  // for the picture to be searched there.
  Json r = run_demo(R"({"onboarding":{"done":true}})", kOpenComposer + R"js(
    // Typed a character at a time, as the user does.
    for (const c of 'Plain zorblaxt and more ') {
      document.execCommand('insertText', false, c);
      await new Promise((r) => setTimeout(r, 10));
    }
    // The engine checks a word once the caret has left it.
    const node = editor().querySelector('p').firstChild;
    getSelection().collapse(node, 0);
    await new Promise((r) => setTimeout(r, 300));
    const range = document.createRange();
    const word = (text) => {
      const i = node.data.indexOf(text);
      range.setStart(node, i);
      range.setEnd(node, i + text.length);
      const b = range.getBoundingClientRect();
      return { left: Math.floor(b.left), right: Math.ceil(b.right), top: Math.floor(b.top), bottom: Math.ceil(b.bottom) };
    };
    return { misspelt: word('zorblaxt'), correct: word('Plain') };
  )js");
  // Without the picture both counts would be -1; stopping here says so directly and prints whether
  // a window was mapped.
  ASSERT_TRUE(std::filesystem::exists(hook / "window.png")) << mapped();
  std::filesystem::copy_file(
      hook / "window.png",
      std::filesystem::path(ZARVO_BINARY).parent_path().parent_path() / "smoke-composer.png",
      std::filesystem::copy_options::overwrite_existing);
  EXPECT_GT(red_pixels(hook / "window.png", r["misspelt"]), 3) << r;
  // The correct word is the control: it shows that the red comes from the mark and not from the
  // text's own colour.
  EXPECT_EQ(red_pixels(hook / "window.png", r["correct"]), 0) << r;
}

namespace {

// A hostile HTML signature in WebKitGTK itself: the settings window's preview and the composer's
// signature show it cleaned, their frames run no script of it, and nothing of it is fetched.
TEST_F(Smoke, AnHtmlSignatureRunsNothingInItsPreviewOrTheComposer) {
  fakes::FakeServer tracker;
  // Answers everything with an empty 404 while still recording it, so an empty list at the end
  // means that nothing was even tried.
  tracker.on_prefix("*", "", fakes::Answer::text("", 404));
  const std::string t = tracker.base_url();
  // A script that got to run would announce itself to the page, whose listener collects such
  // messages.
  const std::string ran = "parent.postMessage({hostile:1},'*')";
  // Each part tries another way out: a script element, two event handlers, a form, a timed
  // redirect and a remote image. The image with an empty data address can't load, so its error
  // handler would fire at once if it survived. The bold "Sam" is harmless and has to come through.
  const std::string hostile =
      "<b id=\"shown\">Sam</b><script>" + ran + "</script><img src=\"data:,\" onerror=\"" + ran +
      "\"><svg onload=\"" + ran + "\"></svg><form action=\"" + t +
      "/form\"><input name=\"q\"></form><meta http-equiv=\"refresh\" content=\"0;url=" + t +
      "/refresh\"><img src=\"" + t + "/pixel\">";
  // Built as a JSON value and dumped, so the quotes inside the signature are escaped correctly.
  Json settings = {{"onboarding", {{"done", true}}},
                   {"composer", {{"signatureMode", "html"}, {"signatureHtml", hostile}}}};
  // The listener is installed before either frame exists, so an early message isn't missed. Each
  // frame counts as loaded once its document holds the element "shown". The last pause gives late
  // scripts and requests time to turn up before the answer is returned.
  Json r = run_demo(settings.dump(), R"js(
    const hostile = [];
    window.addEventListener('message', (event) => { if (event.data?.hostile) hostile.push('message'); });
    const wait = async (test) => {
      for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 25));
      return test();
    };
    // What a frame shows, once it has loaded its cleaned document.
    const cleaned = async (frame) => {
      await wait(() => frame()?.contentDocument?.getElementById('shown'));
      const doc = frame()?.contentDocument;
      return {
        sandbox: frame()?.getAttribute('sandbox') ?? null,
        text: doc?.getElementById('shown')?.textContent ?? null,
        scripts: doc?.querySelectorAll('script, form, input, meta[http-equiv="refresh"]').length ?? null,
      };
    };
    await wait(() => document.querySelector('#threads .thread-row'));
    document.getElementById('settings-btn').click();
    await wait(() => document.querySelector('.settings-nav-item[data-section="composer"]'));
    document.querySelector('.settings-nav-item[data-section="composer"]').click();
    const preview = await cleaned(() => document.querySelector('#settings-panel iframe.signature-preview'));
    document.getElementById('settings-close').click();
    await wait(() => document.getElementById('settings').hidden);
    document.getElementById('compose-btn').click();
    const composer = await cleaned(() => document.querySelector('#composer[open] .compose-signature iframe'));
    await new Promise((r) => setTimeout(r, 500));
    return { preview, composer, hostile };
  )js");
  for (const char* frame : {"preview", "composer"}) {
    // Without allow-scripts the browser runs no script in the frame, even one the cleaning had
    // missed; allow-same-origin is what lets the page read the frame's document.
    EXPECT_EQ(r[frame]["sandbox"], "allow-same-origin") << frame << r;
    EXPECT_EQ(r[frame]["text"], "Sam") << frame << r;
    // The second layer: the elements themselves are gone from the document, not just kept from
    // acting.
    EXPECT_EQ(r[frame]["scripts"], 0) << frame << r;
  }
  EXPECT_EQ(r["hostile"], Json::array());
  // Covers the remote image as well, which would be fetched without any script if its address had
  // been left in place.
  EXPECT_TRUE(tracker.requests().empty());
}

}  // namespace
