import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import {
  A,
  B,
  C,
  labelRows,
  threadRow,
  useMainWindow,
} from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let mw;
beforeEach(async () => {
  mw = await import("../../../ui/src/mail/main-window.js");
});
const app = () => document.getElementById("app");

describe("the account scope", () => {
  it.each([
    ["a Gmail label", "Label_1", "INBOX"],
    ["a merged label", "name:Work", "INBOX"],
    ["All Mail", null, null],
    ["a system mailbox", "SENT", "SENT"],
  ])("setScope while %s is shown opens %s", async (_, before, after) => {
    await w.showWith([A, B, C]);
    w.MailState.mailbox = before;
    w.MainWindow.setScope([C, A]);
    expect(w.MailState.scope).toEqual([A, C]);
    expect(w.MailState.mailbox).toBe(after);
    w.MainWindow.setScope([C, B, A]);
    expect(w.MailState.scope).toBeNull();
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
      await w.showWith(accounts);
      if (scope) w.MainWindow.setScope(scope);
      expect(w.MainWindow.scopePhrase()).toBe(phrase);
    },
  );

  it("new accounts get the automatic colours in turn", async () => {
    const six = ["1", "2", "3", "4", "5", "6"].map((n) => n + "@example.com");
    await w.showWith(six);
    expect(
      six.map((address) => w.SettingsStore.accountPrefs(address).color),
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

describe("reload and events", () => {
  it("a burst of changes within 60 ms gives one reload", async () => {
    await w.showWith([A]);
    w.core.calls.length = 0;
    for (let i = 0; i < 5; i += 1) {
      w.MainWindow.reload();
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.names().filter((name) => name === "threads")).toHaveLength(1);
    expect(
      w.core.calls.filter(
        ([name, args]) => name === "labels" && args.accounts === null,
      ),
    ).toHaveLength(2);
    w.MainWindow.reload();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.names().filter((name) => name === "threads")).toHaveLength(2);
  });

  it("a failing labels call leaves the list as it was", async () => {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: [{ account: A, id: "t1", subject: "Kept", sender: "Ann" }],
    });
    await w.showWith([A]);
    bridge.invoke.mockImplementation((command) =>
      command === "labels"
        ? Promise.reject("offline")
        : Promise.resolve([
            { account: A, id: "t2", subject: "New", sender: "Bo" },
          ]),
    );
    w.MainWindow.reload();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(
      [...document.querySelectorAll("#threads .thread-subject")].map(
        (subject) => subject.textContent,
      ),
    ).toEqual(["Kept"]);
  });

  it.each([
    [[true], true],
    [[true, false], false],
    [[true, true, false], true],
    [[false, false, true], true],
    [[true, false, false, true], true],
  ])("syncing events %j leave the spinner %s", (events, spinning) => {
    for (const active of events) w.MainWindow.syncing(active);
    expect(
      document.getElementById("sync-btn").classList.contains("spinning"),
    ).toBe(spinning);
  });

  it("a notification widens the scope, opens Inbox and the thread of its account", async () => {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: [
        {
          account: A,
          id: "t9",
          subject: "Same id, other account",
          sender: "Bo",
        },
        { account: C, id: "t9", subject: "Hello <i>you</i>", sender: "Ann" },
      ],
      // The first message has no subject of its own, so the row's shows.
      thread: [
        { id: "m1", sender: "Ann", subject: "", text: "Hi", attachments: [] },
      ],
    });
    await w.showWith([A, B, C]);
    w.MainWindow.setScope([A]);
    w.MainWindow.openMailbox("SENT");
    // Without motion the window closes at once.
    w.SettingsStore.set("accessibility.reduceMotion", true);
    await w.MainWindow.openSettings("inbox");
    expect(document.getElementById("settings").hidden).toBe(false);
    await w.MainWindow.openFromNotification({ account: C, thread: "t9" });
    await settle();
    expect(w.MailState.scope).toBeNull();
    expect(w.MailState.mailbox).toBe("INBOX");
    expect(document.getElementById("settings").hidden).toBe(true);
    expect(
      [...document.querySelectorAll("#threads .thread-subject")].map(
        (subject) => subject.textContent,
      ),
    ).toEqual(["Same id, other account", "Hello <i>you</i>"]);
    expect(w.MailState.thread).toEqual({ account: C, id: "t9" });
    expect(w.core.calls).toContainEqual(["thread", { account: C, id: "t9" }]);
    expect(document.querySelector("#reader .reader-subject").textContent).toBe(
      "Hello <i>you</i>",
    );
    expect(app().dataset.view).toBe("reader");
    expect(app().hasAttribute("data-open")).toBe(true);
  });

  it("a notification's thread opens when the reload it starts overtakes its own list load", async () => {
    // Each list answers after 100 ms, so the reload 60 ms in ends after the direct load.
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: ({ label }) =>
        new Promise((resolve) =>
          setTimeout(
            () => resolve(label === "INBOX" ? [threadRow(A, "t9")] : []),
            100,
          ),
        ),
      thread: [
        {
          id: "m1",
          sender: "Ann",
          subject: "",
          text: "Hi",
          date: 1000,
          attachments: [],
        },
      ],
    });
    await w.showWith([A]);
    w.MainWindow.openMailbox("SENT");
    await vi.advanceTimersByTimeAsync(300);
    const opened = w.MainWindow.openFromNotification({
      account: A,
      thread: "t9",
    });
    await vi.advanceTimersByTimeAsync(300);
    await opened;
    expect(
      w.core.calls.filter(([name]) => name === "threads").slice(-2),
    ).toEqual([
      ["threads", { label: "INBOX", accounts: null }],
      ["threads", { label: "INBOX", accounts: null }],
    ]);
    expect(w.MailState.thread).toEqual({ account: A, id: "t9" });
  });

  it("the view button follows inbox.view and switches it", () => {
    const button = document.getElementById("view-btn");
    w.SettingsStore.set("inbox.view", "smart");
    expect(button.getAttribute("aria-label")).toBe("Switch to plain list");
    expect(button.querySelector("i").className).toBe("ti ti-stack-2");
    button.click();
    expect(w.SettingsStore.get("inbox.view")).toBe("list");
    expect(button.dataset.tip).toBe("Switch to Smart Inbox");
    expect(button.querySelector("i").className).toBe("ti ti-list");
  });
});
