import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let page;
let SettingsStore;
let core;

const $ = (id) => document.getElementById(id);
const toastTexts = () =>
  [...document.querySelectorAll(".toast .toast-text")].map(
    (text) => text.textContent,
  );

async function start(answers) {
  core = fakeCore(bridge, { labels: [], threads: [], ...answers });
  const { init } = await import("../../../ui/src/mail/main-window.js");
  init();
  await page.startPage();
  await settle();
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  resetDocument();
  page = await import("../../../ui/src/shell/page.js");
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
});
afterEach(() => {
  for (const close of document.querySelectorAll(".toast-close")) close.click();
  vi.useRealTimers();
});

describe("the sync-error throttle", () => {
  const MINUTE = 60_000;
  it.each([
    [
      "the same text within ten minutes shows once",
      [
        ["x", 0],
        ["x", 9 * MINUTE],
      ],
      [true, false],
    ],
    [
      "a different text shows at once",
      [
        ["x", 0],
        ["y", 1],
      ],
      [true, true],
    ],
    [
      "the same text after ten minutes shows again",
      [
        ["x", 0],
        ["x", 10 * MINUTE],
      ],
      [true, true],
    ],
    [
      "the quiet time runs from the last showing",
      [
        ["x", 0],
        ["x", 5 * MINUTE],
        ["x", 10 * MINUTE],
        ["x", 19 * MINUTE],
      ],
      [true, false, true, false],
    ],
    [
      "a text held back by an undo toast shows next time",
      [
        ["x", 0, true],
        ["x", 1],
      ],
      [false, true],
    ],
    [
      "a text held back by an undo toast keeps its old time",
      [
        ["x", 0],
        ["x", 11 * MINUTE, true],
        ["x", 11 * MINUTE + 1],
      ],
      [true, false, true],
    ],
  ])("%s", (_, arrivals, expected) => {
    const throttle = page.syncErrorThrottle();
    expect(
      arrivals.map(([text, now, busy = false]) =>
        throttle.admit(text, now, busy),
      ),
    ).toEqual(expected);
  });

  it("sync-error events become toasts, never over an undo offer", async () => {
    await start({ status: { accounts: [], broken: [] } });
    core.emit("sync-error", "a@example.com: offline");
    expect(toastTexts()).toEqual(["Sync failed: a@example.com: offline"]);
    core.emit("sync-error", "a@example.com: offline");
    core.emit("app-toast", "You’re up to date");
    expect(toastTexts()).toEqual(["You’re up to date"]);
    const { Toast } = await import("../../../ui/src/components/toast.js");
    Toast.show("Archived", { action: { label: "Undo", run() {} } });
    core.emit("sync-error", "b@example.com: offline");
    expect(toastTexts()).toEqual(["Archived"]);
    document.querySelector(".toast-close").click();
    core.emit("sync-error", "b@example.com: offline");
    expect(toastTexts()).toEqual(["Sync failed: b@example.com: offline"]);
    core.emit("scheduled-sent", null);
    expect(toastTexts()).toEqual(["Email sent"]);
  });
});

describe("start-up", () => {
  it("asks for the settings, then the accounts, and shows the main window with its lists at once", async () => {
    await start({
      get_settings: { inbox: { view: "list" } },
      status: { accounts: ["a@example.com"], broken: [] },
    });
    expect(core.names().slice(0, 2)).toEqual(["get_settings", "status"]);
    expect(document.documentElement.dataset.density).toBe("comfortable");
    expect($("app").hidden).toBe(false);
    expect($("signin").hidden).toBe(true);
    expect($("account-name").textContent).toBe("a@example.com");
    expect($("ask").open).toBe(false);
    expect(core.names()).toContain("threads");
  });

  it.each([
    [["a.sqlite"], "a.sqlite"],
    [["a.sqlite", "b.sqlite"], "a.sqlite, b.sqlite"],
  ])(
    "without accounts and with damaged %j shows the sign-in card under the dialog",
    async (broken, names) => {
      await start({ status: { accounts: [], broken } });
      expect($("signin").hidden).toBe(false);
      expect($("app").hidden).toBe(true);
      expect($("ask").open).toBe(true);
      expect($("ask-title").textContent).toBe("Some mail couldn't be opened");
      expect($("ask").querySelector("p").textContent).toBe(
        `The mail Zarvo stored for ${names} is damaged, so that account was left out. Add it again in Settings → Accounts to download its mail afresh. Your Gmail isn't affected.`,
      );
      expect($("ask").querySelector("[data-ok]").textContent).toBe("OK");
      $("ask").querySelector("[data-ok]").click();
      expect($("signin").hidden).toBe(false);
    },
  );

  it("a failed settings save shows its toast", async () => {
    await start({
      status: { accounts: [], broken: [] },
      set_settings: () => Promise.reject("disk full"),
    });
    SettingsStore.set("inbox.view", "list");
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(toastTexts()).toEqual(["Couldn't save your settings: disk full"]);
  });
});

describe("the sign-in card", () => {
  it("signs in, then shows the main window", async () => {
    let finish;
    const accounts = [];
    await start({
      status: () => Promise.resolve({ accounts, broken: [] }),
      add_account: () => new Promise((resolve) => (finish = resolve)),
    });
    $("signin-btn").click();
    expect($("signin-btn").disabled).toBe(true);
    expect($("signin-error").textContent).toBe(
      "Finish signing in in your browser…",
    );
    accounts.push("new@example.com");
    finish(null);
    await settle();
    expect($("signin").hidden).toBe(true);
    expect($("app").hidden).toBe(false);
    expect($("signin-btn").disabled).toBe(false);
  });

  it("a failed sign-in shows the error in place and keeps the card", async () => {
    await start({
      status: { accounts: [], broken: [] },
      add_account: () => Promise.reject("sign-in timed out"),
    });
    await page.signIn();
    expect($("signin-error").textContent).toBe("sign-in timed out");
    expect($("signin").hidden).toBe(false);
    expect($("app").hidden).toBe(true);
    expect($("signin-btn").disabled).toBe(false);
  });
});

describe("quitting and restarting", () => {
  it.each([
    ["a save that works", () => Promise.resolve(null)],
    ["a save that fails", () => Promise.reject("disk full")],
  ])(
    "before-quit writes pending settings first, then quits, after %s",
    async (_, save) => {
      await start({ status: { accounts: [], broken: [] }, set_settings: save });
      SettingsStore.set("inbox.view", "list");
      core.calls.length = 0;
      core.emit("before-quit", null);
      await settle();
      expect(core.names()).toEqual(["set_settings", "quit_now"]);
    },
  );

  it("before-quit with nothing pending only quits", async () => {
    await start({ status: { accounts: [], broken: [] } });
    core.calls.length = 0;
    core.emit("before-quit", null);
    await settle();
    expect(core.names()).toEqual(["quit_now"]);
  });

  it("update-ready offers a restart that saves first", async () => {
    await start({ status: { accounts: [], broken: [] } });
    core.emit("update-ready", "2.1.0");
    expect(toastTexts()).toEqual(["Zarvo 2.1.0 is ready"]);
    await vi.advanceTimersByTimeAsync(599_000);
    expect(toastTexts()).toEqual(["Zarvo 2.1.0 is ready"]);
    SettingsStore.set("inbox.view", "list");
    core.calls.length = 0;
    const restart = document.querySelector(".toast-action");
    expect(restart.textContent).toBe("Restart");
    restart.click();
    await settle();
    expect(core.names()).toEqual(["set_settings", "restart_app"]);
  });

  it("openUrl asks the opener", async () => {
    core = fakeCore(bridge);
    await page.openUrl("https://example.com/");
    expect(core.calls).toEqual([
      ["plugin:opener|open_url", { url: "https://example.com/" }],
    ]);
  });
});

describe("the other events", () => {
  it("open-settings opens the settings window; mail-changed reloads", async () => {
    await start({ status: { accounts: ["a@example.com"], broken: [] } });
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    core.emit("open-settings", null);
    await vi.dynamicImportSettled();
    expect($("settings").hidden).toBe(false);
    core.calls.length = 0;
    core.emit("mail-changed", null);
    core.emit("mail-changed", null);
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(core.names().filter((name) => name === "threads")).toHaveLength(1);
    core.emit("syncing", true);
    expect($("sync-btn").classList.contains("spinning")).toBe(true);
  });
});
