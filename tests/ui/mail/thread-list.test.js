import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/shell/bridge.js", () => bridge);

let MainWindow;
let ThreadList;

const rows = [
  { id: "t1", sender: "Ann <ann@example.com>", subject: "<i>Hello</i>" },
  { id: "t2", sender: "Bob", subject: "Later" },
];
const labels = [
  { id: "Label_1", name: "Receipts", kind: "user", unread: 0, color: null },
];

beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  fakeCore(bridge, { labels, threads: rows });
  ({ MainWindow } = await import("../../../ui/src/mail/main-window.js"));
  ({ ThreadList } = await import("../../../ui/src/mail/thread-list.js"));
  ThreadList.init();
  MainWindow.accounts = ["a@example.com"];
  await MainWindow.renderSidebar();
});

describe("the list placeholder", () => {
  it.each([
    ["a system mailbox", "SENT", null, "Sent"],
    ["All Mail", null, null, "All Mail"],
    ["a label, by its sidebar name", "Label_1", null, "Receipts"],
    ["a label no longer in the sidebar", "Label_9", null, ""],
    ["a search", "INBOX", "from:ann", "Search: from:ann"],
  ])("titles %s", async (_, mailbox, search, title) => {
    MainWindow.mailbox = mailbox;
    MainWindow.search = search;
    await ThreadList.load();
    expect(document.getElementById("list-title").textContent).toBe(title);
  });

  it("shows rows as text and opens the clicked one", async () => {
    await ThreadList.load();
    const shown = [...document.querySelectorAll("#threads .thread-row")];
    expect(
      shown.map((row) => row.querySelector(".thread-subject").textContent),
    ).toEqual(["<i>Hello</i>", "Later"]);
    expect(document.querySelector("#threads i")).toBeNull();
    shown[1].querySelector(".thread-from").click();
    await settle();
    expect(MainWindow.thread).toBe("t2");
    expect(document.getElementById("app").dataset.view).toBe("reader");
    expect(document.querySelector("#reader .reader-subject").textContent).toBe(
      "Later",
    );
  });
});
