import { describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import {
  A,
  labelRows,
  threadRow,
  useMainWindow,
} from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

const row = (id) => threadRow(A, id);
const SENDERS = ['"Ann Lee" <Ann@Example.com>', "bob@example.org"];

// A promise the test settles by hand, for an answer still under way.
function deferred() {
  let resolve, reject;
  const promise = new Promise((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

// The core for one test: the fixture's labels, the Inbox's rows, and what the test adds.
const answer = (extra = {}) =>
  (w.core = fakeCore(bridge, {
    labels: labelRows,
    threads: [row("inbox1")],
    search_local: ({ query }) => Promise.resolve([row("local-" + query)]),
    suggest_senders: () => Promise.resolve(SENDERS),
    search: ({ query }) => Promise.resolve([row("server-" + query)]),
    ...extra,
  }));

const field = (which = "top") =>
  document.querySelector(`#app .search-${which} input`);
function type(text, which = "top") {
  const input = field(which);
  input.focus();
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
const key = (name, which = "top") =>
  field(which).dispatchEvent(
    new KeyboardEvent("keydown", {
      key: name,
      bubbles: true,
      cancelable: true,
    }),
  );
async function pressReturn(which = "top") {
  field(which).form.requestSubmit();
  await settle();
}
const shownIds = () =>
  [...document.querySelectorAll("#threads .thread-row")].map(
    (e) => e.dataset.id,
  );
const title = () => document.getElementById("list-title").textContent;
const options = () =>
  [...document.querySelectorAll("#app .suggest .suggest-option")].map((o) => ({
    name: o.querySelector(".suggest-name").textContent,
    address: o.querySelector(".suggest-address").textContent,
    active: o.classList.contains("active"),
  }));
const calls = (name) => w.core.calls.filter(([command]) => command === name);

async function showInbox() {
  answer();
  await w.showWith([A]);
  w.core.calls.length = 0;
}

describe("live search while typing", () => {
  // A key that went down `ago` ms before its text arrived; null for text without a key.
  it.each([
    ["a keystroke 30 ms before its text", 30, 30],
    ["text without a key (a paste)", null, 60],
    ["a key long before the text", 200, 60],
  ])("%s waits %i ms in all", async (_, ago, wait) => {
    await showInbox();
    if (ago !== null) {
      const down = new KeyboardEvent("keydown", { key: "i", bubbles: true });
      Object.defineProperty(down, "timeStamp", {
        value: performance.now() - ago,
      });
      field().dispatchEvent(down);
    }
    type("inv");
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(calls("search_local")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("search_local")).toHaveLength(1);
  });

  it("fast typing sends one live search, for the whole word", async () => {
    await showInbox();
    for (const prefix of ["i", "in", "inv", "invo"]) {
      type(prefix);
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(calls("search_local")).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    await settle();
    const args = { query: "invo", accounts: null };
    expect(calls("search_local")).toEqual([["search_local", args]]);
    expect(calls("suggest_senders")).toEqual([["suggest_senders", args]]);
    expect(calls("search")).toEqual([]);
    expect(shownIds()).toEqual(["local-invo"]);
    expect(title()).toBe("Search: invo");
    expect(field("list").value).toBe("invo");
    expect(document.querySelector("#mailboxes .active")).toBeNull();
    expect(document.querySelector("#threads .section")).toBeNull();
  });

  it.each([
    ["a plain word", "ann", SENDERS.length],
    ['a "from:" term', "from:ann", 0],
    ['a "from:" term after a word', "report from:ann", 0],
  ])("%s (%s) shows %i sender suggestions", async (_, query, count) => {
    await showInbox();
    type(query);
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(shownIds()).toEqual(["local-" + query]);
    expect(options()).toHaveLength(count);
  });

  it("suggestions are named as text, and the query in the title is text", async () => {
    const markup = '"<img src=x onerror=alert(1)>" <evil@example.com>';
    answer({ suggest_senders: () => Promise.resolve([markup]) });
    await w.showWith([A]);
    type("<b>bold</b>");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(options()).toEqual([
      {
        name: "<img src=x onerror=alert(1)>",
        address: "evil@example.com",
        active: false,
      },
    ]);
    expect(document.querySelector("#app .suggest img:not(.site-icon)")).toBe(
      null,
    );
    expect(title()).toBe("Search: <b>bold</b>");
    expect(document.querySelector("#list-title b")).toBeNull();
  });

  it("an answer to an older keystroke is dropped", async () => {
    const slow = deferred();
    answer({
      search_local: ({ query }) =>
        query === "ol"
          ? slow.promise
          : Promise.resolve([row("local-" + query)]),
    });
    await w.showWith([A]);
    type("ol");
    await vi.advanceTimersByTimeAsync(60);
    type("old");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    slow.resolve([row("stale")]);
    await settle();
    expect(shownIds()).toEqual(["local-old"]);
    expect(title()).toBe("Search: old");
  });

  it("emptying the field shows the mailbox again and closes the reader", async () => {
    await showInbox();
    type("ann");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    w.MailState.thread = { account: A, id: "local-ann" };
    document.getElementById("app").dataset.open = "";
    type("  ");
    expect(options()).toEqual([]);
    expect(w.MailState.search).toBeNull();
    expect(w.MailState.thread).toBeNull();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(shownIds()).toEqual(["inbox1"]);
    expect(title()).toBe("Inbox");
    expect(field("list").value).toBe("  ");
    expect(document.querySelector("#mailboxes .active").dataset.mailbox).toBe(
      "INBOX",
    );
  });

  it("a new mail while searching refreshes the sidebar but not the results", async () => {
    await showInbox();
    type("ann");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    w.core.calls.length = 0;
    w.MainWindow.reload();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.names()).toContain("labels");
    expect(w.core.names()).not.toContain("threads");
    expect(shownIds()).toEqual(["local-ann"]);
  });
});

describe("the sender suggestions", () => {
  async function suggesting() {
    await showInbox();
    type("ann");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    w.core.calls.length = 0;
  }

  it("arrows move the highlight within the list and Return chooses it", async () => {
    await suggesting();
    const highlighted = () => options().findIndex((o) => o.active);
    key("ArrowUp");
    expect(highlighted()).toBe(-1);
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowDown");
    expect(highlighted()).toBe(1);
    key("ArrowUp");
    expect(highlighted()).toBe(0);
    key("Enter");
    await settle();
    expect(field("top").value).toBe("from:ann@example.com");
    expect(field("list").value).toBe("from:ann@example.com");
    expect(options()).toEqual([]);
    const args = { query: "from:ann@example.com", accounts: null };
    expect(w.core.calls).toEqual([
      ["search_local", args],
      ["search", args],
    ]);
    expect(shownIds()).toEqual(["server-from:ann@example.com"]);
  });

  it("a press on an option chooses it and keeps the focus in the field", async () => {
    await suggesting();
    const press = new MouseEvent("mousedown", {
      bubbles: true,
      cancelable: true,
    });
    document.querySelectorAll("#app .suggest-option")[1].dispatchEvent(press);
    await settle();
    expect(press.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(field("top"));
    expect(w.core.calls.map(([, args]) => args.query)).toEqual([
      "from:bob@example.org",
      "from:bob@example.org",
    ]);
  });

  it("Escape closes the box and goes no further; leaving the field closes it too", async () => {
    await suggesting();
    const heard = vi.fn();
    document.addEventListener("keydown", heard);
    key("Escape");
    expect(options()).toEqual([]);
    expect(heard).not.toHaveBeenCalled();
    expect(field("top").value).toBe("ann");
    key("Escape");
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard.mock.calls[0][0].defaultPrevented).toBe(true);
    document.removeEventListener("keydown", heard);

    type("anne");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(options()).toHaveLength(2);
    field("top").blur();
    await vi.advanceTimersByTimeAsync(119);
    expect(options()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(options()).toEqual([]);
  });
});

describe("submitting a search", () => {
  it.each([[""], ["   "]])(
    "Return on the field %j does nothing",
    async (text) => {
      await showInbox();
      field().value = text;
      await pressReturn();
      expect(w.core.calls).toEqual([]);
      expect(w.MailState.search).toBeNull();
      expect(shownIds()).toEqual(["inbox1"]);
      expect(title()).toBe("Inbox");
    },
  );

  it("shows the local rows at once, then Gmail's, from the list pane's field too", async () => {
    const server = deferred();
    answer({ search: () => server.promise });
    await w.showWith([A]);
    w.MailState.thread = { account: A, id: "inbox1" };
    field("list").value = "  invoice ";
    await pressReturn("list");
    expect(field("top").value).toBe("  invoice ");
    expect(w.MailState.thread).toBeNull();
    expect(shownIds()).toEqual(["local-invoice"]);
    expect(title()).toBe("Searching Gmail for “invoice”…");
    expect(calls("search")).toEqual([
      ["search", { query: "invoice", accounts: null }],
    ]);
    server.resolve([row("s1"), row("s2")]);
    await settle();
    expect(shownIds()).toEqual(["s1", "s2"]);
    expect(title()).toBe("Search: invoice");
    expect(document.getElementById("view-btn").hidden).toBe(true);
  });

  it("a server failure keeps the local rows and says so", async () => {
    answer({ search: () => Promise.reject("Gmail can't be reached") });
    await w.showWith([A]);
    field().value = "invoice";
    await pressReturn();
    expect(shownIds()).toEqual(["local-invoice"]);
    expect(title()).toBe("Search: invoice");
    expect(document.querySelector(".toast-text").textContent).toBe(
      "Showing results from this computer only: Gmail can't be reached",
    );
  });

  it("typing on while Gmail searches keeps the new local rows, even when Gmail fails", async () => {
    for (const outcome of ["resolve", "reject"]) {
      const server = deferred();
      answer({ search: () => server.promise });
      await w.showWith([A]);
      field().value = "inv";
      await pressReturn();
      type("invo");
      await vi.advanceTimersByTimeAsync(60);
      await settle();
      server[outcome](outcome === "resolve" ? [row("old-server")] : "offline");
      await settle();
      expect(shownIds()).toEqual(["local-invo"]);
      expect(title()).toBe("Search: invo");
      expect(document.querySelector(".toast")).toBeNull();
    }
  });

  it("opening a mailbox ends the search and drops its answers", async () => {
    const server = deferred();
    answer({ search: () => server.promise });
    await w.showWith([A]);
    field().value = "invoice";
    await pressReturn();
    w.MainWindow.openMailbox("INBOX");
    expect(field("top").value).toBe("");
    expect(field("list").value).toBe("");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    server.resolve([row("late")]);
    await settle();
    expect(shownIds()).toEqual(["inbox1"]);
    expect(title()).toBe("Inbox");
  });
});

describe("the search key", () => {
  it("focuses the displayed field and selects its text", async () => {
    await showInbox();
    const { MailEvents } = await import("../../../ui/src/mail/mail-state.js");
    field().value = "invoice";
    MailEvents.emit("focus-search");
    expect(document.activeElement).toBe(field("top"));
    expect(field().selectionStart).toBe(0);
    expect(field().selectionEnd).toBe(7);
  });
});
