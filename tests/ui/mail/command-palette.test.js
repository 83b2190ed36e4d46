import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../fake-core.js";
import {
  A,
  B,
  threadRow as row,
  useMainWindow,
} from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let palette, SettingsWindow, keys;
beforeEach(async () => {
  palette = await import("../../../ui/src/mail/command-palette.js");
  keys = await import("../../../ui/src/mail/keys.js");
  ({ SettingsWindow } = await (
    await import("../../../ui/src/mail/first-use.js")
  ).settingsWindow());
});

// Each test's window hears the keys alone.
afterEach(() => document.removeEventListener("keydown", keys.onKey));

const $ = (id) => document.getElementById(id);
const input = () => $("palette-input");
const shownLabels = () =>
  [...document.querySelectorAll("#palette-list [role=option]")].map(
    (option) => option.querySelector(".palette-label").textContent,
  );
const headings = () =>
  [...document.querySelectorAll("#palette-list .palette-group")].map(
    (heading) => heading.textContent,
  );
const highlightedLabel = () =>
  document.querySelector("#palette-list .on .palette-label")?.textContent;

async function press(key, mods = {}, target = input()) {
  const event = new KeyboardEvent("keydown", {
    key,
    bubbles: true,
    cancelable: true,
    ...mods,
  });
  target.dispatchEvent(event);
  await settle();
  return event;
}

async function type(text) {
  input().value = text;
  input().dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
}

// Ctrl+K on the page, as the user opens the palette; its code loads on that first use.
async function openPalette() {
  await press("k", { ctrlKey: true }, document.body);
  await vi.waitFor(() => expect($("palette").open).toBe(true));
}

async function openThread(id) {
  await press("j", {}, document.body);
  expect(w.MailState.thread?.id).toBe(id);
}

describe("fuzzyScore and fuzzyFilter", () => {
  it.each([
    ["Archive", "arch", 1000],
    ["Go to Archive", "arch", 988],
    ["Go to Inbox", "inbox", 988],
    ["Clean up Inbox with AI", "inbox", 982],
    ["Settings: Inbox", "inbox", 980],
    ["Go to Spam", "spam", 988],
    ["Mark as spam", "spam", 984],
    ["Mark as spam", "msp", 493],
    ["Match system appearance", "msp", 488],
    // Inside a word a substring loses 50 more.
    ["Unpin", "pin", 946],
    ["Archive", "  ARCH ", 1000],
    ["Archive", "", 0],
    ["Archive", "zz", -1],
    ["Archive", "evi", -1],
  ])("%s for %j scores %i", (label, query, score) => {
    expect(palette.fuzzyScore(label, query)).toBe(score);
  });

  it("drops what does not match and keeps the order of equal scores", () => {
    const items = ["Go to Spam", "Mark as spam", "Trash", "Go to spam"].map(
      (label) => ({ label }),
    );
    expect(
      palette.fuzzyFilter(items, "spam").map((item) => item.label),
    ).toEqual(["Go to Spam", "Go to spam", "Mark as spam"]);
    expect(palette.fuzzyFilter(items, "").length).toBe(4);
  });
});

describe("the command palette", () => {
  it("lists its groups in order, the Email group only with a thread open", async () => {
    await w.showRows([row(A, "t1", "INBOX STARRED")], {
      accounts: [A, B],
    });
    await openPalette();
    expect(headings()).toEqual([
      "Mail",
      "Go to",
      "Accounts",
      "Settings",
      "Appearance",
    ]);
    expect(highlightedLabel()).toBe("New email");
    $("palette").close();

    await openThread("t1");
    await openPalette();
    expect(headings()).toEqual([
      "Email",
      "Mail",
      "Go to",
      "Accounts",
      "Settings",
      "Appearance",
    ]);
    const labels = shownLabels();
    expect(labels.slice(0, 4)).toEqual([
      "Archive",
      "Delete",
      "Mark as unread",
      "Unpin",
    ]);
    expect(labels).toEqual(
      expect.arrayContaining([
        "Switch to All accounts",
        `Switch to ${A}`,
        `Switch to ${B}`,
        "Add a Google account",
        "Settings: Keyboard shortcuts",
        "Go to Trash",
      ]),
    );
    expect(labels).not.toContain("Settings: Notifications");
    // Label names are text, never markup.
    expect(labels).toContain("Go to <b>Work</b>");
    expect(document.querySelector("#palette-list b")).toBeNull();
    // Key hints beside the entries that have keys.
    const keyOf = (label) =>
      [...document.querySelectorAll("#palette-list [role=option]")]
        .find((o) => o.querySelector(".palette-label").textContent === label)
        .querySelector("kbd")?.textContent;
    expect(keyOf("Archive")).toBe("E");
    expect(keyOf("Zoom in")).toBe("Ctrl+=");
    expect(keyOf("Go to Inbox")).toBeUndefined();
  });

  it("with one account offers no switching but still adding an account", async () => {
    await w.showRows([row(A, "t1")]);
    await openPalette();
    const accounts = shownLabels().filter((label) =>
      /Switch to (All|.*@)|Add a Google/.test(label),
    );
    expect(accounts).toEqual(["Add a Google account"]);
  });

  it("typing arch and Return archives the open thread", async () => {
    await w.showRows([row(A, "t1"), row(A, "t2")]);
    await openThread("t1");
    await openPalette();
    await type("arch");
    expect(shownLabels()).toEqual([
      "Archive",
      "Go to Archive",
      "Search mail for “arch”",
    ]);
    // Options are named by the input and scrolled into view as they are highlighted.
    expect(input().getAttribute("aria-activedescendant")).toBe("pc-0");
    const event = await press("Enter");
    // The palette took the key, so the main window never sees it.
    expect(event.defaultPrevented).toBe(true);
    expect($("palette").open).toBe(false);
    const modified = w.core.calls.filter(([name]) => name === "modify");
    expect(modified.map(([, args]) => [args.id, args.remove])).toEqual([
      ["t1", ["INBOX"]],
    ]);
  });

  it("a text that matches nothing lists only the search, which searches mail", async () => {
    await w.showRows([row(A, "t1")], {
      answers: { search_local: [], search: [] },
    });
    await openPalette();
    await type("  qqqzz ");
    expect(shownLabels()).toEqual(["Search mail for “qqqzz”"]);
    expect(headings()).toEqual([]);
    await press("Enter");
    expect(document.querySelector("#app .search-top input").value).toBe(
      "qqqzz",
    );
    expect(w.core.calls).toContainEqual([
      "search_local",
      { query: "qqqzz", accounts: null },
    ]);
  });

  it("arrows wrap at both ends and typing starts again at the top", async () => {
    await w.showRows([row(A, "t1")]);
    await openPalette();
    const last = shownLabels().at(-1);
    await press("ArrowUp");
    expect(highlightedLabel()).toBe(last);
    expect(input().getAttribute("aria-activedescendant")).toBe(
      `pc-${shownLabels().length - 1}`,
    );
    await press("ArrowDown");
    expect(highlightedLabel()).toBe("New email");
    await press("ArrowDown");
    expect(highlightedLabel()).toBe("Check for mail");
    await type("zoom");
    expect(highlightedLabel()).toBe("Zoom in");
  });

  it("Ctrl+K closes it again, Escape too, and the focus goes back", async () => {
    await w.showRows([row(A, "t1")]);
    const field = document.querySelector("#app .search-top input");
    field.focus();
    await openPalette();
    expect(document.activeElement).toBe(input());
    await press("k", { ctrlKey: true });
    expect($("palette").open).toBe(false);
    expect(document.activeElement).toBe(field);
    // Every opening starts empty.
    await openPalette();
    await type("zoom");
    $("palette").close();
    await openPalette();
    expect(input().value).toBe("");
    expect(highlightedLabel()).toBe("New email");
    $("palette").close();
    // The composer keeps its own keys.
    $("composer").showModal();
    await press("k", { ctrlKey: true }, $("compose-form"));
    await vi.dynamicImportSettled();
    expect($("palette").open).toBe(false);
  });

  it("opens from its hint, follows the pointer and runs the clicked entry", async () => {
    await w.showRows([row(A, "t1")]);
    expect($("palette-hint").hidden).toBe(false);
    $("palette-hint").click();
    await vi.waitFor(() => expect($("palette").open).toBe(true));
    const option = [
      ...document.querySelectorAll("#palette-list [role=option]"),
    ].find(
      (o) =>
        o.querySelector(".palette-label").textContent === "Settings: Swipes",
    );
    option
      .querySelector(".palette-label")
      .dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    expect(highlightedLabel()).toBe("Settings: Swipes");
    const opened = vi.spyOn(SettingsWindow, "open");
    option.click();
    expect($("palette").open).toBe(false);
    await settle();
    expect(opened).toHaveBeenCalledWith("swipes");
    SettingsWindow.close();

    await openPalette();
    await type("dark");
    await press("Enter");
    expect(w.SettingsStore.get("appearance.theme")).toBe("dark");
    // A click beside the list, on the backdrop, closes it; a selection dragged out of the
    // field does not.
    await openPalette();
    const click = (down) => {
      down.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      $("palette").click();
    };
    click(input());
    expect($("palette").open).toBe(true);
    click($("palette"));
    expect($("palette").open).toBe(false);
  });

  // The core's requests arrive whatever the page shows; what they open comes over the palette.
  it.each([
    [
      "the settings window",
      () => w.MainWindow.openSettings(),
      () => document.querySelector(".settings-nav-item.active"),
      null,
    ],
    [
      "a notification's thread",
      () => w.MainWindow.openFromNotification({ account: A, thread: "t2" }),
      () => document.querySelector("#app .search-top input"),
      { account: A, id: "t2" },
    ],
  ])("%s closes it first", async (_, request, focused, thread) => {
    await w.showRows([row(A, "t1"), row(A, "t2")]);
    w.SettingsStore.set("accessibility.reduceMotion", true);
    const field = document.querySelector("#app .search-top input");
    field.focus();
    await openPalette();
    await type("zoom");
    await request();
    await settle();
    expect($("palette").open).toBe(false);
    expect(document.activeElement).toBe(focused());
    SettingsWindow.close();
    expect(document.activeElement).toBe(field);
    expect(w.MailState.thread).toEqual(thread);
  });
});
