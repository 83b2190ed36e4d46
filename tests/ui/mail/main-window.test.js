import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/shell/bridge.js", () => bridge);

const A = "a@example.com";
const B = "b@example.com";
const C = "c@example.com";

let mw; // the main-window module
let MainWindow;
let SettingsStore;
let core;

const app = () => document.getElementById("app");
const entries = () =>
  [...document.querySelectorAll("#mailboxes a.mailbox")].map((entry) => ({
    group: entry.dataset.group,
    id: entry.dataset.mailbox,
    name: entry.querySelector(".mailbox-name").textContent,
    count: entry.querySelector(".count")?.textContent ?? null,
    active: entry.classList.contains("active"),
  }));

const labelRows = [
  { id: "INBOX", name: "INBOX", kind: "system", unread: 7, color: null },
  {
    id: "Label_2",
    name: "<b>Work</b>",
    kind: "user",
    unread: 3,
    color: "#16A766",
  },
  { id: "Label_1", name: "Receipts", kind: "user", unread: 0, color: null },
];

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  resetDocument();
  localStorage.clear();
  core = fakeCore(bridge, { labels: labelRows, threads: [] });
  mw = await import("../../../ui/src/mail/main-window.js");
  ({ MainWindow } = mw);
  ({ SettingsStore } = await import("../../../ui/src/shell/settings-store.js"));
  mw.init();
});
afterEach(() => vi.useRealTimers());

async function showWith(accounts) {
  MainWindow.show(accounts);
  await vi.advanceTimersByTimeAsync(60);
  await settle();
}

describe("sidebar order and hiding", () => {
  const keys = ["INBOX", "STARRED", "SENT", "ALL", "TRASH"].map((key) => ({
    key,
  }));
  it.each([
    [
      "no settings keep the natural order",
      [],
      [],
      ["INBOX", "STARRED", "SENT", "ALL", "TRASH"],
    ],
    [
      "listed keys come first, in their order",
      ["TRASH", "SENT"],
      [],
      ["TRASH", "SENT", "INBOX", "STARRED", "ALL"],
    ],
    [
      "unknown keys in the order are ignored",
      ["Label_9", "ALL"],
      [],
      ["ALL", "INBOX", "STARRED", "SENT", "TRASH"],
    ],
    [
      "hidden keys drop out",
      ["TRASH"],
      ["INBOX", "TRASH"],
      ["STARRED", "SENT", "ALL"],
    ],
    [
      "a key listed twice counts at its first place",
      ["SENT", "INBOX", "SENT"],
      [],
      ["SENT", "INBOX", "STARRED", "ALL", "TRASH"],
    ],
  ])("%s", (_, order, hidden, expected) => {
    expect(
      mw.orderEntries(keys, order, hidden).map((entry) => entry.key),
    ).toEqual(expected);
  });

  it("a new order lists the shown entries, then the remembered ones not shown", () => {
    expect(
      mw.sidebarOrder(["SENT", "INBOX"], ["INBOX", "Label_9", "SENT", "ALL"]),
    ).toEqual(["SENT", "INBOX", "Label_9", "ALL"]);
  });

  it.each([
    ["a small move stays", 0, 10, 30, 4, 0],
    ["half a pitch counts upward", 0, 15, 30, 4, 1],
    ["two pitches down", 1, 61, 30, 4, 3],
    ["far past the end is clamped", 1, 400, 30, 4, 3],
    ["up by one", 2, -30, 30, 4, 1],
    ["a single entry never moves", 0, 90, 0, 1, 0],
  ])("drag target: %s", (_, start, offset, pitch, count, expected) => {
    expect(mw.dragTarget(start, offset, pitch, count)).toBe(expected);
  });
});

describe("the rendered sidebar", () => {
  it("shows system entries, the Labels heading and label entries with counts as text", async () => {
    await showWith([A]);
    const shown = entries();
    expect(shown.slice(0, 10).map((entry) => entry.name)).toEqual([
      "Inbox",
      "Starred",
      "Important",
      "Sent",
      "Drafts",
      "Scheduled",
      "Archive",
      "All Mail",
      "Spam",
      "Trash",
    ]);
    expect(shown[0]).toEqual({
      group: "system",
      id: "INBOX",
      name: "Inbox",
      count: "7",
      active: true,
    });
    expect(shown[7].id).toBe("");
    expect(shown.slice(10)).toEqual([
      {
        group: "label",
        id: "Label_2",
        name: "<b>Work</b>",
        count: "3",
        active: false,
      },
      {
        group: "label",
        id: "Label_1",
        name: "Receipts",
        count: null,
        active: false,
      },
    ]);
    expect(document.querySelector("#mailboxes b")).toBeNull();
    const heading = document.querySelector("#mailboxes .mailboxes-heading");
    expect(heading.previousElementSibling.dataset.mailbox).toBe("TRASH");
    expect(heading.querySelector(".label-add").getAttribute("aria-label")).toBe(
      "New label",
    );
    const work = document.querySelector('[data-mailbox="Label_2"] .label-dot');
    expect(work.dataset.color).toBe("16a766");
    expect(
      document
        .querySelector('[data-mailbox="Label_1"] .label-dot')
        .classList.contains("none"),
    ).toBe(true);
    expect(document.getElementById("label-colors").textContent).toContain(
      '.label-dot[data-color="16a766"]',
    );
  });

  it("an answer for an older scope does not overwrite a render that started later", async () => {
    await showWith([A, B]);
    const pending = [];
    bridge.invoke.mockImplementation((command) =>
      command === "labels"
        ? new Promise((resolve) => pending.push(resolve))
        : Promise.resolve(null),
    );
    const answerAll = async (rows) => {
      for (const resolve of pending.splice(0)) resolve(rows);
      await settle();
    };
    const travel = [
      { id: "Label_9", name: "Travel", kind: "user", unread: 0, color: null },
    ];

    const older = MainWindow.renderSidebar();
    const olderAnswers = pending.splice(0);
    MainWindow.scope = [B];
    const newer = MainWindow.renderSidebar();
    await answerAll(travel);
    await answerAll(travel);
    await newer;
    for (const resolve of olderAnswers) resolve(labelRows);
    await settle();
    await answerAll(labelRows);
    await older;

    expect(
      entries()
        .filter((entry) => entry.group === "label")
        .map((entry) => entry.name),
    ).toEqual(["Travel"]);
    expect(MainWindow.scopeLabels.map((label) => label.id)).toEqual([
      "Label_9",
    ]);
    expect(MainWindow.accountLabels.get(A).map((label) => label.id)).toEqual([
      "Label_9",
    ]);
  });

  it("marks no entry active while a search is shown", async () => {
    await showWith([A]);
    MainWindow.search = "invoice";
    await MainWindow.renderSidebar();
    expect(entries().some((entry) => entry.active)).toBe(false);
    expect(document.querySelector("#mailboxes [aria-current]")).toBeNull();
  });

  it("follows the order and hiding settings and drops counts when the badge is off", async () => {
    SettingsStore.current.sidebar = {
      order: ["Label_1", "TRASH"],
      hidden: ["STARRED", "Label_2"],
    };
    SettingsStore.current.inbox.unreadBadge = false;
    await showWith([A]);
    const shown = entries();
    expect(shown.map((entry) => entry.id)).toEqual([
      "TRASH",
      "INBOX",
      "IMPORTANT",
      "SENT",
      "DRAFT",
      "SCHEDULED",
      "ARCHIVE",
      "",
      "SPAM",
      "Label_1",
    ]);
    expect(shown.every((entry) => entry.count === null)).toBe(true);
  });

  it("the Show items of the context menu bring back what was hidden", async () => {
    SettingsStore.current.sidebar.hidden = ["STARRED", "Label_2", "Label_gone"];
    await showWith([A]);
    const sent = document.querySelector('[data-mailbox="SENT"]');
    sent.dispatchEvent(
      new MouseEvent("contextmenu", {
        bubbles: true,
        cancelable: true,
        clientX: 5,
        clientY: 5,
      }),
    );
    const items = [...document.querySelectorAll("#menu [data-target]")];
    expect(items.map((item) => item.textContent)).toEqual([
      "Hide from sidebar",
      "Show Starred",
      "Show <b>Work</b>",
    ]);
    items[1].click();
    expect(SettingsStore.get("sidebar.hidden")).toEqual([
      "Label_2",
      "Label_gone",
    ]);
    document
      .querySelector('[data-mailbox=""]')
      .dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      );
    document.querySelector('#menu [data-target="hide"]').click();
    expect(SettingsStore.get("sidebar.hidden")).toEqual([
      "Label_2",
      "Label_gone",
      "ALL",
    ]);
  });

  it("a click opens the mailbox; a drag of 4 px or more reorders and opens nothing", async () => {
    await showWith([A]);
    const system = [
      ...document.querySelectorAll('#mailboxes a[data-group="system"]'),
    ];
    system.forEach(
      (entry, i) =>
        (entry.getBoundingClientRect = () => ({
          top: i * 30,
          left: 0,
          width: 100,
          height: 30,
        })),
    );
    const press = (entry, y) =>
      entry.dispatchEvent(
        new MouseEvent("pointerdown", { bubbles: true, button: 0, clientY: y }),
      );
    const move = (y) =>
      document.dispatchEvent(new MouseEvent("pointermove", { clientY: y }));
    const release = () => document.dispatchEvent(new MouseEvent("pointerup"));

    press(system[3], 95);
    move(98);
    release();
    system[3].click();
    expect(MainWindow.mailbox).toBe("SENT");

    press(system[0], 5);
    move(66);
    expect(system[0].classList.contains("lifted")).toBe(true);
    expect(
      document.getElementById("mailboxes").classList.contains("sorting"),
    ).toBe(true);
    release();
    system[0].click();
    expect(MainWindow.mailbox).toBe("SENT");
    expect(system[0].classList.contains("lifted")).toBe(false);
    expect(SettingsStore.get("sidebar.order").slice(0, 4)).toEqual([
      "STARRED",
      "IMPORTANT",
      "INBOX",
      "SENT",
    ]);
    expect(SettingsStore.get("sidebar.order")).toContain("Label_2");
  });
});

describe("account scope", () => {
  const unifiedExcept = (left) => (address) => address !== left;
  it.each([
    ["two accounts: either narrows to it", [A, B], [A], B, [B]],
    ["two accounts from all", [A, B], null, A, [A]],
    ["three from all narrows", [A, B, C], null, B, [B]],
    ["three: a choice is added in signed-in order", [A, B, C], [C], A, [A, C]],
    ["three: a member is removed", [A, B, C], [A, C], C, [A]],
    ["three: the last one stays", [A, B, C], [B], B, undefined],
    ["All accounts gives null", [A, B, C], [B], null, null],
  ])("%s", (_, accounts, scope, choice, expected) => {
    expect(mw.switcherScope(choice, accounts, scope, () => true)).toEqual(
      expected,
    );
  });

  it("every account chosen through toggles becomes the null scope, without non-unified ones", async () => {
    await showWith([A, B, C]);
    SettingsStore.setAccountPref(C, "unified", false);
    document.getElementById("account-btn").click();
    const pick = (address) =>
      document.querySelector(`#menu [data-target="${address}"]`).click();
    pick(A);
    expect(MainWindow.scope).toEqual([A]);
    pick(B);
    expect(MainWindow.scope).toEqual([A, B]);
    pick(C);
    expect(MainWindow.scope).toBeNull();
    expect(document.getElementById("menu").hidden).toBe(false);
    const ticked = [
      ...document.querySelectorAll('#menu [aria-checked="true"]'),
    ].map((item) => item.dataset.target);
    expect(ticked).toEqual(["all", A, B]);
    expect(MainWindow.scopePhrase()).toBe(" in both accounts");
    expect(mw.switcherScope(A, [A, B, C], null, unifiedExcept(C))).toEqual([A]);
  });

  it.each([
    ["a Gmail label", "Label_1", "INBOX"],
    ["a merged label", "name:Work", "INBOX"],
    ["All Mail", null, null],
    ["a system mailbox", "SENT", "SENT"],
  ])("setScope while %s is shown opens %s", async (_, before, after) => {
    await showWith([A, B, C]);
    MainWindow.mailbox = before;
    MainWindow.setScope([C, A]);
    expect(MainWindow.scope).toEqual([A, C]);
    expect(MainWindow.mailbox).toBe(after);
    MainWindow.setScope([C, B, A]);
    expect(MainWindow.scope).toBeNull();
  });

  it.each([
    [
      "one account",
      [A],
      null,
      { single: A, text: "Work mail", disabled: true },
    ],
    [
      "all of two",
      [A, B],
      null,
      { single: null, text: "All accounts (2)", disabled: false },
    ],
    ["one of three", [A, B, C], [B], { single: B, text: B, disabled: false }],
    [
      "two of three",
      [A, B, C],
      [A, C],
      { single: null, text: "2 accounts", disabled: false },
    ],
  ])("account button for %s", (_, accounts, scope, expected) => {
    const title = (address) => (address === A ? "Work mail" : address);
    expect(mw.accountButton(accounts, scope, title)).toEqual(expected);
  });

  it.each([
    [[A], null, ""],
    [[A, B], null, " in both accounts"],
    [[A, B, C], null, " in all 3 accounts"],
    [[A, B, C], [A], ""],
    [[A, B, C], [A, C], " in both accounts"],
  ])(
    "scopePhrase with %j and scope %j is %j",
    async (accounts, scope, phrase) => {
      await showWith(accounts);
      if (scope) MainWindow.setScope(scope);
      expect(MainWindow.scopePhrase()).toBe(phrase);
    },
  );

  it("new accounts get the automatic colours in turn", async () => {
    const six = ["1", "2", "3", "4", "5", "6"].map((n) => n + "@example.com");
    await showWith(six);
    expect(
      six.map((address) => SettingsStore.accountPrefs(address).color),
    ).toEqual(["blue", "red", "orange", "purple", "green", "blue"]);
    const colours = { [A]: "red", [C]: undefined };
    expect(
      mw.newAccountColours(
        [A, B, C],
        (address) => colours[address] ?? (address === B ? "pink" : undefined),
      ),
    ).toEqual([[C, "blue"]]);
    expect(mw.newAccountColours([C, A], (address) => colours[address])).toEqual(
      [[C, "blue"]],
    );
  });
});

describe("list width", () => {
  it.each([
    ["5000", "720px", "720"],
    ["0", "", "360"],
    ["abc", "", "360"],
    ["100", "280px", "280"],
    ["401.6", "402px", "402"],
    [null, "", "360"],
  ])("a stored %j opens at %j", async (stored, property, valueNow) => {
    if (stored !== null) localStorage.setItem("listWidth", stored);
    mw.applyStoredListWidth();
    expect(app().style.getPropertyValue("--list-width")).toBe(property);
    expect(
      document.getElementById("resizer").getAttribute("aria-valuenow"),
    ).toBe(valueNow);
  });

  it("keys and a double-click set the width and store it", () => {
    const resizer = document.getElementById("resizer");
    resizer.closest(".list-pane").getBoundingClientRect = () => ({
      left: 220,
      width: 700,
    });
    const key = (k, shiftKey = false) => {
      const event = new KeyboardEvent("keydown", {
        key: k,
        shiftKey,
        bubbles: true,
        cancelable: true,
      });
      resizer.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(key("ArrowRight", true)).toBe(true);
    expect(localStorage.getItem("listWidth")).toBe("720");
    expect(key("ArrowLeft")).toBe(true);
    expect(localStorage.getItem("listWidth")).toBe("690");
    expect(key("Tab")).toBe(false);
    resizer.dispatchEvent(new MouseEvent("dblclick"));
    expect(localStorage.getItem("listWidth")).toBe("360");
    expect(app().style.getPropertyValue("--list-width")).toBe("360px");
  });
});

describe("reload and events", () => {
  it("a burst of changes within 60 ms gives one reload", async () => {
    await showWith([A]);
    core.calls.length = 0;
    for (let i = 0; i < 5; i += 1) {
      MainWindow.reload();
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(core.names().filter((name) => name === "threads")).toHaveLength(1);
    expect(
      core.calls.filter(
        ([name, args]) => name === "labels" && args.accounts === null,
      ),
    ).toHaveLength(2);
    MainWindow.reload();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(core.names().filter((name) => name === "threads")).toHaveLength(2);
  });

  it("a failing labels call ends the reload before the list", async () => {
    await showWith([A]);
    core.calls.length = 0;
    bridge.invoke.mockImplementation((command) => {
      core.calls.push([command]);
      return command === "labels"
        ? Promise.reject("offline")
        : Promise.resolve([]);
    });
    MainWindow.reload();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(core.names()).toEqual(["labels"]);
  });

  it.each([
    [[true], true],
    [[true, false], false],
    [[true, true, false], true],
    [[false, false, true], true],
    [[true, false, false, true], true],
  ])("syncing events %j leave the spinner %s", (events, spinning) => {
    for (const active of events) MainWindow.syncing(active);
    expect(
      document.getElementById("sync-btn").classList.contains("spinning"),
    ).toBe(spinning);
  });

  it("a notification widens the scope, opens Inbox and the thread", async () => {
    core = fakeCore(bridge, {
      labels: labelRows,
      threads: [
        { account: C, id: "t9", subject: "Hello <i>you</i>", sender: "Ann" },
      ],
    });
    await showWith([A, B, C]);
    MainWindow.setScope([A]);
    MainWindow.openMailbox("SENT");
    document.getElementById("settings").hidden = false;
    await MainWindow.openFromNotification({ account: C, thread: "t9" });
    expect(MainWindow.scope).toBeNull();
    expect(MainWindow.mailbox).toBe("INBOX");
    expect(document.getElementById("settings").hidden).toBe(true);
    expect(document.querySelector("#threads .thread-subject").textContent).toBe(
      "Hello <i>you</i>",
    );
    expect(document.getElementById("reader").textContent).toBe(
      "Hello <i>you</i>",
    );
    expect(app().dataset.view).toBe("reader");
    expect(app().hasAttribute("data-open")).toBe(true);
  });

  it.each([
    [0, true, {}],
    [5, true, { value: 5 }],
    [5, false, {}],
  ])(
    "the badge for %i unread with counting %s gets %j",
    async (unread, counting, args) => {
      core = fakeCore(bridge, {
        labels: [{ id: "INBOX", kind: "system", unread }],
      });
      SettingsStore.current.inbox.unreadBadge = counting;
      await MainWindow.updateBadge();
      expect(core.calls.at(-1)).toEqual([
        "plugin:window|set_badge_count",
        args,
      ]);
      expect(core.calls.some(([name]) => name === "labels")).toBe(counting);
    },
  );

  it("the badge counts the unified view whatever the scope", async () => {
    await showWith([A, B, C]);
    MainWindow.setScope([B]);
    core.calls.length = 0;
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(core.calls).toContainEqual(["labels", { accounts: [B] }]);
    const badgeAt = core.names().indexOf("plugin:window|set_badge_count");
    expect(core.calls[badgeAt - 1]).toEqual(["labels", { accounts: null }]);
  });

  it("the view button follows inbox.view and switches it", () => {
    const button = document.getElementById("view-btn");
    SettingsStore.set("inbox.view", "smart");
    expect(button.getAttribute("aria-label")).toBe("Switch to plain list");
    expect(button.querySelector("i").className).toBe("ti ti-stack-2");
    button.click();
    expect(SettingsStore.get("inbox.view")).toBe("list");
    expect(button.dataset.tip).toBe("Switch to Smart Inbox");
    expect(button.querySelector("i").className).toBe("ti ti-list");
  });
});
