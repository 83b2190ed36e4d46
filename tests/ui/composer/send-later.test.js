// A scheduled mail taken off its schedule for editing is remembered until it is back on it, and
// the next start puts a remembered one back or leaves it in Drafts.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const A = "a@example.com";
const HOUR = 3_600_000;
const KEY = "taken-scheduled";

let Composer;
let MailState;
let core;
let listed;
let scheduling;

const item = (extra) => ({
  account: A,
  id: 4,
  draft_id: "d4",
  send_at: Date.now() + HOUR,
  draft: { to: "bo@example.com", subject: "Plan", body: "Hi" },
  ui: {
    fields: { to: "bo@example.com", subject: "Plan", body: "<p>Hi</p>" },
    opts: { title: "New Email", context: null },
  },
  sending: false,
  error: null,
  ...extra,
});
const toast = () => document.querySelector(".toast-text")?.textContent ?? null;
const stored = () => JSON.parse(localStorage.getItem(KEY));
const named = (name) => core.calls.filter(([command]) => command === name);

beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  localStorage.clear();
  listed = [];
  scheduling = () => Promise.resolve(9);
  core = fakeCore(bridge, {
    save_draft: (args) => Promise.resolve(args.draftId ?? "d1"),
    schedule_send: () => scheduling(),
    take_scheduled: [
      { name: "a.txt", mime: "text/plain", data: "YQ==", size: 1 },
    ],
    scheduled: () => Promise.resolve(listed),
    suggest_contacts: [],
  });
  ({ MailState } = await import("../../../ui/src/mail/mail-state.js"));
  MailState.accounts = [A];
  MailState.scope = null;
  ({ Composer } = await import("../../../ui/src/composer/composer.js"));
});

describe("a scheduled mail being edited", () => {
  it("is remembered with its attachments while open and forgotten once back on its schedule", async () => {
    const taken = item();
    MailState.scheduled = new Map([[`${A}:4`, taken]]);
    await Composer.scheduledAction("edit", `${A}:4`);
    expect(named("take_scheduled")[0][1]).toEqual({ account: A, id: 4 });
    expect(stored()).toMatchObject({
      account: A,
      draftId: "d4",
      sendAt: taken.send_at,
      draft: { subject: "Plan", attachments: [{ name: "a.txt" }] },
    });
    expect(toast()).toBe("Paused while you edit. Closing keeps it scheduled.");
    await Composer.close(false);
    await settle();
    expect(named("schedule_send")[0][1]).toMatchObject({
      account: A,
      draftId: "d4",
      sendAt: taken.send_at,
    });
    expect(toast()).toMatch(/^Still scheduled for /);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("is kept remembered when quitting could not put it back, and forgotten when it could", async () => {
    MailState.scheduled = new Map([[`${A}:4`, item()]]);
    await Composer.editScheduled(`${A}:4`);
    core.calls.length = 0;
    scheduling = () => Promise.reject("offline");
    await Composer.flush();
    expect(named("schedule_send")).toHaveLength(1);
    expect(stored()).toMatchObject({ draftId: "d4" });
    scheduling = () => Promise.resolve(9);
    await Composer.flush();
    expect(named("schedule_send")).toHaveLength(2);
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe("at the next start", () => {
  it.each([
    [
      "its time still ahead: back on its schedule",
      { sendAt: Date.now() + HOUR },
      [],
      1,
      /^Still scheduled for /,
    ],
    [
      "already back on it: nothing again",
      { sendAt: Date.now() + HOUR },
      [item()],
      0,
      null,
    ],
    [
      "its time passed: left in Drafts",
      { sendAt: Date.now() - 1 },
      [],
      0,
      "Its send time passed while you edited, so it's in Drafts",
    ],
    [
      "its attachments were too large to keep: left in Drafts",
      { sendAt: Date.now() + HOUR, attachmentsLeft: true },
      [],
      0,
      /^Couldn't schedule it again, so it's in Drafts/,
    ],
  ])("%s", async (_, extra, rows, schedules, text) => {
    listed = rows;
    const record = {
      account: A,
      draftId: "d4",
      draft: { to: "bo@example.com", subject: "Plan", attachments: [] },
      ui: item().ui,
      ...extra,
    };
    localStorage.setItem(KEY, JSON.stringify(record));
    await Composer.restoreTaken();
    expect(named("schedule_send")).toHaveLength(schedules);
    if (schedules)
      expect(named("schedule_send")[0][1]).toEqual({
        account: A,
        draft: record.draft,
        draftId: "d4",
        sendAt: record.sendAt,
        ui: record.ui,
      });
    if (text === null) expect(toast()).toBeNull();
    else expect(toast()).toMatch(text);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("loads nothing when no mail was left off its schedule", async () => {
    await Composer.restoreTaken();
    expect(core.calls).toEqual([]);
    expect(Composer.isOpen()).toBe(false);
  });
});
