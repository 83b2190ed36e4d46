import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/shell/bridge.js", () => bridge);

let MailState;
let MainWindow;
let SettingsStore;
let ThreadList;

const rows = [
  {
    account: "a@example.com",
    id: "t1",
    sender: "Ann <ann@example.com>",
    subject: "<i>Hello</i>",
  },
  { account: "a@example.com", id: "t2", sender: "Bob", subject: "Later" },
  { account: "b@example.com", id: "t2", sender: "Cy", subject: "Elsewhere" },
];
const labels = [
  { id: "Label_1", name: "Receipts", kind: "user", unread: 0, color: null },
];

beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  fakeCore(bridge, { labels, threads: rows });
  const mw = await import("../../../ui/src/mail/main-window.js");
  ({ MailState } = await import("../../../ui/src/mail/mail-state.js"));
  ({ ThreadList } = await import("../../../ui/src/mail/thread-list.js"));
  ({ MainWindow } = mw);
  ({ SettingsStore } = await import("../../../ui/src/shell/settings-store.js"));
  mw.init();
  MailState.accounts = ["a@example.com"];
  await MainWindow.renderSidebar();
});

describe("the list placeholder", () => {
  it.each([
    ["a system mailbox", "SENT", null, "Sent"],
    ["All Mail", null, null, "All Mail"],
    ["a label, by its name in the scope", "Label_1", null, "Receipts"],
    ["a label no longer in the scope", "Label_9", null, ""],
    ["a search", "INBOX", "from:ann", "Search: from:ann"],
  ])("titles %s", async (_, mailbox, search, title) => {
    MailState.mailbox = mailbox;
    MailState.search = search;
    await ThreadList.load();
    expect(document.getElementById("list-title").textContent).toBe(title);
  });

  it("titles a label hidden from the sidebar by its name", async () => {
    SettingsStore.current.sidebar.hidden = ["Label_1"];
    await MainWindow.renderSidebar();
    MailState.mailbox = "Label_1";
    await ThreadList.load();
    expect(document.querySelector('[data-mailbox="Label_1"]')).toBeNull();
    expect(document.getElementById("list-title").textContent).toBe("Receipts");
  });

  it("shows rows as text and opens the clicked one, known by account and id", async () => {
    await ThreadList.load();
    const shown = [...document.querySelectorAll("#threads .thread-row")];
    expect(
      shown.map((row) => row.querySelector(".thread-subject").textContent),
    ).toEqual(["<i>Hello</i>", "Later", "Elsewhere"]);
    expect(document.querySelector("#threads i")).toBeNull();
    shown[2].querySelector(".thread-from").click();
    await settle();
    expect(MailState.thread).toEqual({ account: "b@example.com", id: "t2" });
    expect(document.getElementById("app").dataset.view).toBe("reader");
    expect(document.querySelector("#reader .reader-subject").textContent).toBe(
      "Elsewhere",
    );
  });
});
