import { describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import {
  A,
  B,
  C,
  labelRows,
  useMainWindow,
} from "../mail/main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge, { firstRun: true });

const layer = () => document.getElementById("onboarding");
const $ = (selector) => layer().querySelector(selector);
const $$ = (selector) => [...layer().querySelectorAll(selector)];
const title = () => $("#ob-title")?.textContent;
const buttonNamed = (text) =>
  $$("button").find((button) => button.textContent === text);
const press = (key, target = document.activeElement) =>
  target.dispatchEvent(
    new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }),
  );

let Onboarding;
// The main window given `accounts` with the first-run steps not yet done, which opens them.
async function open(accounts = [A], answers = {}) {
  w.core = fakeCore(bridge, { labels: labelRows, threads: [], ...answers });
  await w.showWith(accounts);
  await vi.waitFor(() => expect(layer().hidden).toBe(false));
  ({ Onboarding } = await import("../../../ui/src/settings/onboarding.js"));
}

async function goTo(step) {
  for (let at = 1; at < step; at += 1) buttonNamed("Continue").click();
  await settle();
}

describe("the first-run steps", () => {
  it("walk through four steps, the progress bar and the focus following", async () => {
    await open();
    const seen = [];
    for (let step = 1; step <= 4; step += 1) {
      seen.push([
        $(".ob-count").textContent,
        title(),
        $(".ob-progress-fill").style.width,
        document.activeElement.textContent,
        $(".ob-footer button").textContent,
      ]);
      document.activeElement.click();
    }
    expect(seen).toEqual([
      ["Step 1 of 4", "Your accounts", "25%", "Continue", "Skip setup"],
      ["Step 2 of 4", "Make it yours", "50%", "Continue", "Back"],
      ["Step 3 of 4", "Stay in the loop", "75%", "Continue", "Back"],
      [
        "Step 4 of 4",
        "Fly through your inbox",
        "100%",
        "Start using Zarvo",
        "Back",
      ],
    ]);
    expect(layer().hidden).toBe(true);
  });

  it.each([
    ["Escape on step 1", 1, () => press("Escape")],
    ["Escape on step 2", 2, () => press("Escape")],
    ["Escape on step 3", 3, () => press("Escape")],
    ["Escape on step 4", 4, () => press("Escape")],
    ["Skip setup", 1, () => buttonNamed("Skip setup").click()],
    ["Start using Zarvo", 4, () => buttonNamed("Start using Zarvo").click()],
  ])("%s finishes and sets onboarding.done", async (_, step, exit) => {
    await open();
    await goTo(step);
    exit();
    expect(w.SettingsStore.get("onboarding.done")).toBe(true);
    expect(layer().hidden).toBe(true);
    expect(layer().children).toHaveLength(0);
    expect(document.getElementById("app").hasAttribute("inert")).toBe(false);
    // Given the accounts again, the main window leaves it closed.
    await w.showWith([A]);
    await settle();
    expect(layer().hidden).toBe(true);
  });

  it("keeps every key from the main window behind it", async () => {
    await open();
    const behind = vi.fn();
    document.addEventListener("keydown", behind);
    press("e");
    press("j", layer());
    document.removeEventListener("keydown", behind);
    expect(behind).not.toHaveBeenCalled();
    expect(title()).toBe("Your accounts");
  });

  it("the settings window opened over it leaves it as it was when it closes", async () => {
    await open();
    await goTo(2);
    const focused = document.activeElement;
    w.SettingsStore.set("accessibility.reduceMotion", true);
    await w.MainWindow.openSettings();
    expect(document.getElementById("settings").hidden).toBe(false);
    const { SettingsWindow } =
      await import("../../../ui/src/settings/settings-window.js");
    SettingsWindow.close();
    expect(layer().hidden).toBe(false);
    expect(title()).toBe("Make it yours");
    expect(document.getElementById("app").hasAttribute("inert")).toBe(true);
    expect(document.activeElement).toBe(focused);
  });

  it("Back returns to the step before", async () => {
    await open();
    await goTo(3);
    buttonNamed("Back").click();
    expect(title()).toBe("Make it yours");
  });
});

describe("the accounts step", () => {
  it("lists the accounts as text with their colour and first letter", async () => {
    w.SettingsStore.setAccountPref(B, "title", "<b>work</b>");
    w.SettingsStore.setAccountPref(C, "title", "😀 Home");
    await open([A, B, C]);
    expect(
      $$(".ob-account").map((line) => [
        line.querySelector(".ob-avatar").textContent,
        line.querySelector(".ob-avatar").className,
        line.querySelector(".ob-account-name").textContent,
      ]),
    ).toEqual([
      ["A", "ob-avatar acct-blue", A],
      ["<", "ob-avatar acct-red", "<b>work</b>"],
      ["😀", "ob-avatar acct-orange", "😀 Home"],
    ]);
    expect($(".ob-account-name b")).toBeNull();
  });

  it("adding an account lists it without starting the steps again", async () => {
    let signedIn = [A];
    let finishSignIn;
    await open([A], {
      add_account: () =>
        new Promise((resolve) => {
          finishSignIn = () => {
            signedIn = [A, B];
            resolve(null);
          };
        }),
      status: () => Promise.resolve({ accounts: signedIn, broken: [] }),
    });
    const card = $(".ob-card");
    const start = vi.spyOn(Onboarding, "start");
    buttonNamed("Add another account").click();
    await settle();
    expect($("#ob-status").textContent).toBe(
      "Finish signing in in your browser…",
    );
    finishSignIn();
    await vi.waitFor(() => expect($$(".ob-account")).toHaveLength(2));
    await settle();
    expect(w.MailState.accounts).toEqual([A, B]);
    expect(start).not.toHaveBeenCalled();
    expect($(".ob-card")).toBe(card);
    expect(title()).toBe("Your accounts");
    expect($("#ob-status").textContent).toBe("");
  });

  it("a failed sign-in ends as a toast and draws the step again", async () => {
    await open([A], {
      add_account: () => Promise.reject("sign-in cancelled: access_denied"),
    });
    buttonNamed("Add another account").click();
    await vi.waitFor(() => expect($("#ob-status").textContent).toBe(""));
    expect(document.querySelector(".toast-text").textContent).toBe(
      "sign-in cancelled: access_denied",
    );
    expect($$(".ob-account")).toHaveLength(1);
  });
});

describe("the look step", () => {
  it.each([
    [
      "Dark",
      "appearance.theme",
      "dark",
      () => document.documentElement.dataset.theme,
    ],
    [
      "Wide list",
      "appearance.layout",
      "wide",
      () => document.documentElement.dataset.layout,
    ],
  ])(
    "picking %s writes the key, redraws and changes the window at once",
    async (label, key, value, applied) => {
      await open();
      await goTo(2);
      const pick = () =>
        $$(".ob-choice").find(
          (choice) =>
            choice.querySelector(".ob-choice-label").textContent === label,
        );
      expect(pick().getAttribute("aria-pressed")).toBe("false");
      pick().click();
      expect(w.SettingsStore.get(key)).toBe(value);
      expect(applied()).toBe(value);
      expect(pick().getAttribute("aria-pressed")).toBe("true");
      expect(
        $$(`.ob-choice[data-key="${key}"][aria-pressed="true"]`),
      ).toHaveLength(1);
    },
  );
});

describe("the notify step", () => {
  it("switches write the notification settings and the login switch follows the core", async () => {
    await open([A], { open_at_login: true });
    await goTo(3);
    await settle();
    expect($("#ob-login").checked).toBe(true);
    expect($("#ob-notify").checked).toBe(true);
    $("#ob-sound").click();
    expect(w.SettingsStore.get("notifications.sound")).toBe(false);
    $("#ob-notify").click();
    expect(w.SettingsStore.get("notifications.enabled")).toBe(false);
  });

  it.each([
    [
      "a refused login switch flips back and says why",
      { set_open_at_login: () => Promise.reject("no autostart folder") },
      () => $("#ob-login").click(),
      "no autostart folder",
    ],
    [
      "a test notification says where to look",
      {},
      () => buttonNamed("Send a test notification").click(),
      "Sent. If nothing showed, allow Zarvo in your desktop's notification settings.",
    ],
    [
      "a failed test notification shows the error",
      { test_notification: () => Promise.reject("no notification server") },
      () => buttonNamed("Send a test notification").click(),
      "no notification server",
    ],
  ])("%s", async (_, answers, act, status) => {
    await open([A], { open_at_login: false, ...answers });
    await goTo(3);
    await settle();
    act();
    await settle();
    expect($("#ob-status").textContent).toBe(status);
    expect($("#ob-login").checked).toBe(false);
  });
});

describe("the keys step", () => {
  it("shows the first key of each action, leaving out those without one", async () => {
    await open();
    const keys = () =>
      $$(".ob-key").map((entry) => [
        entry.querySelector("dt").textContent,
        entry.querySelector("kbd").textContent,
      ]);
    await goTo(4);
    expect(keys()).toEqual([
      ["Archive", "E"],
      ["Delete", "Backspace"],
      ["Reply", "R"],
      ["New email", "C"],
      ["Next email", "J"],
      ["Previous email", "K"],
      ["Every command", "Ctrl+K"],
      ["Undo", "Ctrl+Z"],
    ]);
    const none = Object.fromEntries(
      [
        "archive",
        "trash",
        "reply",
        "compose",
        "next",
        "prev",
        "palette",
        "undo",
      ].map((action) => [action, []]),
    );
    w.SettingsStore.set("shortcuts", none);
    buttonNamed("Back").click();
    buttonNamed("Continue").click();
    expect(keys()).toEqual([]);
  });
});
