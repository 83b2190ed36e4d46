// The main window over a fresh document and a fake core, for the tests of its panes. Each test
// file mocks the bridge itself (the mock must be hoisted there) and passes it in.
import { afterEach, beforeEach, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

export const A = "a@example.com";
export const B = "b@example.com";
export const C = "c@example.com";

export const labelRows = [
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

// Before each test: fake timers, the modules loaded afresh and the window wired, over a fake
// core answering labelRows and no threads. The returned object holds what the test uses. The
// first-run card, which would take the focus, stays away unless `firstRun` asks for it.
export function useMainWindow(bridge, { firstRun = false } = {}) {
  const w = {};
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.resetModules();
    resetDocument();
    localStorage.clear();
    w.core = fakeCore(bridge, { labels: labelRows, threads: [] });
    const mw = await import("../../../ui/src/mail/main-window.js");
    ({ MainWindow: w.MainWindow } = mw);
    ({ MailState: w.MailState } =
      await import("../../../ui/src/mail/mail-state.js"));
    ({ SettingsStore: w.SettingsStore } =
      await import("../../../ui/src/base/settings-store.js"));
    w.SettingsStore.current.onboarding.done = !firstRun;
    mw.init();
  });
  afterEach(() => vi.useRealTimers());
  w.showWith = async (accounts) => {
    w.MainWindow.show(accounts);
    await vi.advanceTimersByTimeAsync(60);
    await settle();
  };
  // The list over `rows` in `mailbox`; the fake core answers each load with fresh copies, so
  // that the page's own edits of its rows never reach the next answer.
  w.showRows = async (
    rows,
    { mailbox = "INBOX", accounts = [A], answers = {} } = {},
  ) => {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: () => Promise.resolve(rows.map((r) => ({ ...r }))),
      thread: [],
      ...answers,
    });
    await w.showWith(accounts);
    if (mailbox !== "INBOX") {
      w.MainWindow.openMailbox(mailbox);
      await vi.advanceTimersByTimeAsync(60);
      await settle();
    }
  };
  return w;
}

// A thread row of the list; its read and pinned flags follow its labels, `extra` sets any field.
export const threadRow = (account, id, labels = "INBOX", extra = {}) => ({
  account,
  id,
  subject: "Subject " + id,
  sender: "Ann <ann@example.com>",
  snippet: "",
  date: 1000,
  count: 1,
  unread: labels.split(" ").includes("UNREAD"),
  starred: labels.split(" ").includes("STARRED"),
  primary: true,
  labels,
  ...extra,
});

// The sidebar's entries as the user sees them.
export const entries = () =>
  [...document.querySelectorAll("#mailboxes a.mailbox")].map((entry) => ({
    group: entry.dataset.group,
    id: entry.dataset.mailbox,
    name: entry.querySelector(".mailbox-name").textContent,
    count: entry.querySelector(".count")?.textContent ?? null,
    active: entry.classList.contains("active"),
  }));
