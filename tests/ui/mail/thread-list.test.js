import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";
import { A, B, threadRow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

// Wednesday 10 June 2026, 15:00 local time. The clock stands still, so that rows made one after
// another share one date: a tick between them would reorder the newest-first list.
const NOW = new Date(2026, 5, 10, 15, 0).getTime();

let MailState;
let MainWindow;
let SettingsStore;
let ThreadList;
let list;
let core;

const row = (id, extra = {}) =>
  threadRow(A, id, "INBOX", { date: Date.now(), ...extra });
const rows = (n) => Array.from({ length: n }, (_, i) => row("t" + i));
const labels = [
  { id: "Label_1", name: "Receipts", kind: "user", unread: 0, color: null },
  { id: "Label_2", name: "Work", kind: "user", unread: 0, color: "#16A766" },
  { id: "Label_3", name: "Travel", kind: "user", unread: 0, color: null },
];

const shownIds = () =>
  [...document.querySelectorAll("#threads .thread-row")].map(
    (e) => e.dataset.id,
  );
const headings = () =>
  [...document.querySelectorAll("#threads .section")].map((e) => e.textContent);

async function start(answers) {
  core = fakeCore(bridge, { labels, threads: [], thread: [], ...answers });
  await MainWindow.renderSidebar();
}

beforeEach(async () => {
  vi.setSystemTime(NOW);
  vi.resetModules();
  resetDocument();
  localStorage.clear();
  core = fakeCore(bridge, { labels, threads: [] });
  const mw = await import("../../../ui/src/mail/main-window.js");
  ({ MailState } = await import("../../../ui/src/mail/mail-state.js"));
  ({ ThreadList } = await import("../../../ui/src/mail/thread-list.js"));
  list = await import("../../../ui/src/mail/thread-list.js");
  ({ MainWindow } = mw);
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  mw.init();
  MailState.accounts = [A];
  await MainWindow.renderSidebar();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the list's title", () => {
  it.each([
    ["a system mailbox", "SENT", null, "Sent"],
    ["All Mail", null, null, "All Mail"],
    ["a label, by its name in the scope", "Label_1", null, "Receipts"],
    ["a label no longer in the scope", "Label_9", null, ""],
    ["a search", "INBOX", "from:ann", "Search: from:ann"],
  ])("titles %s", async (_, mailbox, search, title) => {
    await start({ search: [] });
    MailState.mailbox = mailbox;
    MailState.search = search;
    await ThreadList.load();
    expect(document.getElementById("list-title").textContent).toBe(title);
    expect(document.querySelector("#threads .empty").textContent).toBe(
      search ? "No results" : "No messages",
    );
  });
});

describe("sections of the smart inbox", () => {
  it.each([
    [
      "a starred row, pinned on top",
      { starred: true, unread: true },
      {},
      "pinned",
    ],
    [
      "a starred unread row, not pinned",
      { starred: true, unread: true, primary: false },
      { pinnedOnTop: false },
      "notifications",
    ],
    [
      "a starred read row, not pinned",
      { starred: true },
      { pinnedOnTop: false },
      "seen",
    ],
    ["a read row", {}, {}, "seen"],
    ["an unread row from a person", { unread: true }, {}, "people"],
    [
      "an unread notification",
      { unread: true, primary: false },
      {},
      "notifications",
    ],
    ["an unread row, unsplit", { unread: true }, { splitUnread: false }, "new"],
    ["a row read by opening it", { seen: true }, {}, "people"],
  ])("puts %s in its section", (_, fields, inbox, section) => {
    for (const [key, value] of Object.entries(inbox))
      SettingsStore.current.inbox[key] = value;
    const { seen, ...rest } = fields;
    const r = row("x", rest);
    if (seen) MailState.seen.add(A + " x");
    expect(ThreadList.sectionOf(r)).toBe(section);
  });

  it("sorts by section, then newest first, with headings for the drawn sections", async () => {
    const now = Date.now();
    await start({
      threads: [
        row("old-seen", { date: now - 5000 }),
        row("new-person", { unread: true, date: now - 4000 }),
        row("pin", { starred: true, date: now - 9000 }),
        row("newer-person", { unread: true, date: now - 1000 }),
      ],
    });
    await ThreadList.load();
    expect(shownIds()).toEqual([
      "pin",
      "newer-person",
      "new-person",
      "old-seen",
    ]);
    expect(headings()).toEqual(["Pinned", "People", "Seen"]);
  });
});

describe("date groups", () => {
  it.each([
    [new Date(2026, 5, 10, 0, 0), "Today"],
    [new Date(2026, 5, 9, 23, 59), "Yesterday"],
    [new Date(2026, 5, 9, 0, 0), "Yesterday"],
    [new Date(2026, 5, 4, 0, 0), "This week"],
    [new Date(2026, 5, 3, 23, 59), "June"],
    [new Date(2026, 0, 1), "January"],
    [new Date(2025, 11, 31), "December 2025"],
  ])("%s is under %s", (date, label) => {
    expect(list.dateLabel(date.getTime(), NOW)).toBe(label);
  });

  it("heads each run of one label, but not in a search", async () => {
    const day = 24 * 3600 * 1000;
    SettingsStore.current.inbox.view = "list";
    await start({
      threads: [row("a"), row("b"), row("c", { date: Date.now() - 40 * day })],
      search: [row("a"), row("c", { date: Date.now() - 40 * day })],
    });
    await ThreadList.load();
    expect(headings()).toHaveLength(2);
    expect(headings()[0]).toBe("Today");
    MailState.search = "x";
    await ThreadList.load();
    expect(headings()).toEqual([]);
  });
});

describe("rows", () => {
  it("shows mail's text as text, with character references decoded", async () => {
    await start({
      threads: [
        row("t1", {
          sender: '"<b>Ann</b>" <ann@example.com>',
          subject: "<img src=x onerror=alert(1)>",
          snippet: "Fish &amp; chips &lt;b&gt; &#8217;n&#x27; <i>raw</i>",
          unread: true,
          count: 3,
        }),
        row("t2", { sender: "", subject: "" }),
      ],
    });
    await ThreadList.load();
    const [first, second] = document.querySelectorAll("#threads .thread-row");
    expect(first.querySelector(".thread-from").textContent).toBe("<b>Ann</b>");
    expect(first.querySelector(".thread-count").textContent).toBe("3");
    expect(first.querySelector(".thread-subject").textContent).toBe(
      "<img src=x onerror=alert(1)>",
    );
    expect(first.querySelector(".thread-snippet").textContent).toBe(
      "Fish & chips <b> \u2019n' <i>raw</i>",
    );
    expect(first.getAttribute("aria-label")).toBe(
      "Unread, <b>Ann</b>, <img src=x onerror=alert(1)>",
    );
    expect(
      document.querySelector("#threads img:not(.site-icon), #threads b"),
    ).toBeNull();
    expect(second.getAttribute("aria-label")).toBe("(no sender), (no subject)");
  });

  it("chips the account's other user labels: two, then +n", async () => {
    await start({
      threads: [row("t1", { labels: "INBOX Label_1 Label_2 Label_3" })],
    });
    const chips = () =>
      [...document.querySelectorAll("#threads .row-label")].map((c) => [
        c.textContent,
        c.dataset.color,
      ]);
    await ThreadList.load();
    expect(chips()).toEqual([
      ["Receipts", undefined],
      ["Work", "16a766"],
      ["+1", undefined],
    ]);
    MailState.mailbox = "Label_1";
    await ThreadList.load();
    expect(chips()).toEqual([
      ["Work", "16a766"],
      ["Travel", undefined],
    ]);
    MailState.mailbox = "name:Work";
    await ThreadList.load();
    expect(chips()).toEqual([
      ["Receipts", undefined],
      ["Travel", undefined],
    ]);
  });

  it("drops a threads answer that a newer load overtook", async () => {
    let release;
    const slow = new Promise((resolve) => (release = resolve));
    await start({ threads: () => slow });
    const first = ThreadList.load();
    core = fakeCore(bridge, { labels, threads: [row("new")] });
    await ThreadList.load();
    release([row("old")]);
    await first;
    expect(shownIds()).toEqual(["new"]);
  });

  it.each(["smart", "list"])(
    "adds 80 rows near the end under the headings a full drawing gives (%s view)",
    async (view) => {
      SettingsStore.current.inbox.view = view;
      const hour = 3600 * 1000;
      await start({
        threads: rows(200).map((r, i) => ({
          ...r,
          unread: i % 3 === 0,
          date: Date.now() - i * 5 * hour,
        })),
      });
      await ThreadList.load();
      document.getElementById("threads").dispatchEvent(new Event("scroll"));
      const grown = [shownIds(), headings()];
      expect(grown[0]).toHaveLength(160);
      ThreadList.render();
      expect([shownIds(), headings()]).toEqual(grown);
    },
  );

  it("draws 80 rows, 80 more near the end, and the open row's next 39", async () => {
    await start({ threads: rows(300) });
    await ThreadList.load();
    expect(shownIds()).toHaveLength(80);
    const threads = document.getElementById("threads");
    threads.dispatchEvent(new Event("scroll"));
    expect(shownIds()).toHaveLength(160);
    MailState.thread = { account: A, id: "t200" };
    ThreadList.render();
    expect(shownIds()).toHaveLength(240);
    MailState.mailbox = "SENT";
    MailState.thread = null;
    ThreadList.render();
    expect(shownIds()).toHaveLength(80);
  });

  describe("a search's rows, the first pane's worth before the paint", () => {
    const drawnRow = (id) =>
      document.querySelector(`#threads .thread-row[data-id="${id}"]`);
    const allDrawn = (n) =>
      vi.waitFor(() => expect(shownIds()).toHaveLength(n));
    const search = (open) => {
      MailState.search = "subject";
      MailState.rows = rows(100);
      MailState.thread = open ? { account: A, id: open } : null;
      ThreadList.render();
    };

    it("ends with the rows, marks and buttons a whole drawing gives", async () => {
      search(null);
      expect(shownIds()).toEqual(rows(24).map((r) => r.id));
      await allDrawn(80);
      expect(shownIds()).toEqual(rows(80).map((r) => r.id));
      expect(headings()).toEqual([]);
      const late = drawnRow("t50").outerHTML;
      MailState.search = null;
      MailState.mailbox = "SENT";
      ThreadList.render();
      expect(drawnRow("t50").outerHTML).toBe(late);
    });

    it("draws as many rows as the last paint showed fill the pane, and two more", async () => {
      const pane = document.getElementById("threads");
      Object.defineProperty(pane, "clientHeight", {
        value: 460,
        configurable: true,
      });
      const offsetTop = vi
        .spyOn(HTMLElement.prototype, "offsetTop", "get")
        .mockImplementation(function () {
          return [...this.parentNode.children].indexOf(this) * 92;
        });
      search(null);
      expect(shownIds()).toHaveLength(24);
      await allDrawn(80);
      search(null);
      expect(shownIds()).toEqual(rows(7).map((r) => r.id));
      await allDrawn(80);
      search("t30");
      expect(shownIds()).toHaveLength(31);
      await allDrawn(80);
      offsetTop.mockRestore();
    });

    it("holds the open row in the first step", async () => {
      search("t40");
      expect(shownIds()).toHaveLength(41);
      expect(drawnRow("t40").classList.contains("selected")).toBe(true);
      await allDrawn(80);
    });

    it("a move, a scroll or leaving before the rest is drawn keeps every row once", async () => {
      search("t2");
      // A keyboard move redraws the list; the first drawing's rest must not follow.
      MailState.thread = { account: A, id: "t3" };
      ThreadList.render();
      await allDrawn(80);
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(shownIds()).toEqual(rows(80).map((r) => r.id));
      expect(document.querySelectorAll("#threads .selected")).toHaveLength(1);
      expect(drawnRow("t3").classList.contains("selected")).toBe(true);

      search(null);
      document.getElementById("threads").dispatchEvent(new Event("scroll"));
      expect(shownIds()).toEqual(rows(100).map((r) => r.id));
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(shownIds()).toEqual(rows(100).map((r) => r.id));

      // Leaving the search before its rest is drawn: the mailbox's rows alone.
      search(null);
      MailState.search = null;
      MailState.mailbox = "SENT";
      ThreadList.render();
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(shownIds()).toEqual(rows(80).map((r) => r.id));
    });
  });

  it("turns scheduled mail into rows without paging, headings or selection", async () => {
    MailState.mailbox = "SCHEDULED";
    const at = new Date(2026, 5, 10, 9, 30).getTime();
    const item = (id, extra) => ({
      account: A,
      id,
      draft_id: "d" + id,
      send_at: at,
      draft: { to: "bo@example.com" },
      ui: { fields: { subject: "Plan" } },
      sending: false,
      error: null,
      ...extra,
    });
    await start({
      scheduled: [
        item(1),
        item(2, { sending: true }),
        item(3, { error: "quota", ui: null }),
      ],
    });
    await ThreadList.load();
    expect(shownIds()).toEqual([`${A}:1`, `${A}:2`, `${A}:3`]);
    const snippets = [
      ...document.querySelectorAll("#threads .thread-snippet"),
    ].map((s) => s.textContent);
    expect(snippets[0]).toMatch(/^Sends .*9.30/);
    expect(snippets.slice(1)).toEqual([
      "Sending…",
      "Couldn't send yet, trying again: quota",
    ]);
    expect(document.querySelector("#threads .thread-from").textContent).toBe(
      "To: bo@example.com",
    );
    expect(
      document.querySelectorAll("#threads .thread-subject")[2].textContent,
    ).toBe("(no subject)");
    expect(MailState.scheduled.get(`${A}:3`).draft_id).toBe("d3");
    expect(headings()).toEqual([]);
    expect(core.names()).not.toContain("load_more");
    const edited = [];
    const { MailEvents } = await import("../../../ui/src/mail/mail-state.js");
    MailEvents.on("edit-scheduled", (id) => edited.push(id));
    document
      .querySelector("#threads .thread-row")
      .dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
    expect(edited).toEqual([`${A}:1`]);
    expect(MailState.picked.size).toBe(0);
  });
});

describe("paging", () => {
  it("pages once per end, stops when exhausted and backs off 60 s after a failure", async () => {
    vi.useFakeTimers();
    try {
      let answer = () => Promise.resolve([0, true]);
      await start({ load_more: () => answer() });
      const pages = () => core.names().filter((n) => n === "load_more").length;
      await ThreadList.loadMore();
      expect(core.calls.at(-1)).toEqual([
        "load_more",
        { accounts: null, label: "INBOX" },
      ]);
      answer = () => Promise.reject("offline");
      await ThreadList.loadMore();
      await ThreadList.loadMore();
      expect(pages()).toBe(2);
      vi.advanceTimersByTime(60_001);
      answer = () => Promise.resolve([5, false]);
      await ThreadList.loadMore();
      expect(pages()).toBe(3);
      await vi.advanceTimersByTimeAsync(100);
      expect(core.names()).toContain("threads");
      await ThreadList.loadMore();
      expect(pages()).toBe(3);
      MailState.search = "x";
      MailState.mailbox = "SENT";
      await ThreadList.loadMore();
      expect(pages()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks for a page when the loaded list doesn't fill its box", async () => {
    await start({ threads: rows(3), load_more: [0, false] });
    await ThreadList.load();
    expect(core.names()).toContain("load_more");
  });
});

describe("selection", () => {
  const keys = () => [...MailState.picked].map((key) => key.split(" ")[1]);
  beforeEach(async () => {
    await start({ threads: rows(400) });
    await ThreadList.load();
  });

  it("ranges from the anchor, capped at 250 without a toast", () => {
    MailState.thread = { account: A, id: "t0" };
    ThreadList.select(A + " t300", true);
    expect(MailState.picked.size).toBe(250);
    expect(keys()[249]).toBe("t249");
    expect(document.querySelector(".toast")).toBeNull();
    expect(document.querySelector("#reader .picked-title").textContent).toBe(
      "250 emails selected",
    );
    expect(document.getElementById("app").dataset.picked).toBe("");
  });

  it("refuses a 251st row with a toast", () => {
    MailState.picked = new Set(
      MailState.rows.slice(0, 250).map((r) => A + " " + r.id),
    );
    ThreadList.select(A + " t260", false);
    expect(MailState.picked.size).toBe(250);
    expect(document.querySelector(".toast").textContent).toBe(
      "You can select up to 250 emails at once",
    );
  });

  it("leaves the open row open when it is toggled alone", () => {
    MailState.thread = { account: A, id: "t5" };
    ThreadList.select(A + " t5", false);
    expect(MailState.picked.size).toBe(0);
    expect(MailState.thread).toEqual({ account: A, id: "t5" });
  });

  it("opens the one row left of a selection", async () => {
    MailState.thread = { account: A, id: "t5" };
    ThreadList.select(A + " t7", false);
    expect(keys()).toEqual(["t5", "t7"]);
    ThreadList.select(A + " t5", false);
    await settle();
    expect(MailState.picked.size).toBe(0);
    expect(MailState.thread).toEqual({ account: A, id: "t7" });
  });

  it("selects the first 250 of all, with the toast past 250", () => {
    ThreadList.selectAll();
    expect(MailState.picked.size).toBe(250);
    expect(document.querySelector(".toast").textContent).toBe(
      "Selected the first 250 emails, the most Zarvo changes at once",
    );
    const selected = document.querySelectorAll(
      '#threads .thread-row[aria-selected="true"]',
    );
    expect(selected).toHaveLength(80);
    ThreadList.clearSelection();
    expect(MailState.picked.size).toBe(0);
    expect(document.querySelector("#reader .reader-empty").textContent).toBe(
      "No email selected",
    );
  });
});

describe("removing a row", () => {
  beforeEach(async () => {
    await start({ threads: rows(3), thread: [] });
    await ThreadList.load();
  });
  it.each([
    [
      "the open middle row opens the next",
      "t1",
      "t1",
      "reader",
      { account: A, id: "t2" },
    ],
    [
      "the open last row opens the new last",
      "t2",
      "t2",
      "reader",
      { account: A, id: "t1" },
    ],
    [
      "a row not open keeps the open one",
      "t0",
      "t2",
      "reader",
      { account: A, id: "t0" },
    ],
    [
      "the open row from the list view clears the reader",
      "t1",
      "t1",
      "list",
      null,
    ],
  ])("%s", async (_, open, removed, view, after) => {
    MailState.thread = { account: A, id: open };
    document.getElementById("app").dataset.view = view;
    ThreadList.removeRow(A + " " + removed);
    await settle();
    expect(shownIds()).not.toContain(removed);
    expect(MailState.thread).toEqual(after);
  });
});
