import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";
import { A, B, labelRows, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const item = (id, group, extra = {}) => ({
  account: A,
  id,
  group,
  sender: `Shop ${id} <shop${id}@example.com>`,
  subject: "Subject " + id,
  ...extra,
});

const dialog = () => document.getElementById("cleanup");
const pill = () => document.getElementById("cleanup-status");
const body = () => dialog().querySelector(".cu-body");
const section = (group) =>
  dialog().querySelector(`.cu-group[data-group="${group}"]`);
const rows = (group) =>
  [...section(group).querySelectorAll(".cu-row")].map((row) => ({
    sender: row.querySelector(".cu-sender").textContent,
    subject: row.querySelector(".cu-subject").textContent,
    ticked: row.querySelector("input").checked,
  }));
const pillText = () =>
  [...pill().querySelectorAll(".pill-texts > *")].map((e) => e.textContent);

// The answer of `ai_cleanup`, held until the test lets it go.
function heldAnswer() {
  const held = {};
  held.promise = new Promise((resolve, reject) => {
    held.resolve = resolve;
    held.reject = reject;
  });
  return held;
}

describe("the clean-up dialog", () => {
  let CleanupDialog;
  let toast;
  let core;

  async function start(answers) {
    core = fakeCore(bridge, answers);
    ({ CleanupDialog } =
      await import("../../../ui/src/mail/cleanup-dialog.js"));
    toast = { show: vi.fn() };
    CleanupDialog.init({ scope: () => [A, B], toast });
  }

  async function sorted(items, answers = {}) {
    await start({ ai_cleanup: items, ...answers });
    CleanupDialog.open();
    await settle();
  }

  beforeEach(() => {
    vi.resetModules();
    resetDocument();
  });

  it("keeps running when minimised and reopens from the pill without a second request", async () => {
    const held = heldAnswer();
    await start({ ai_cleanup: () => held.promise });
    CleanupDialog.open();
    expect(dialog().open).toBe(true);
    expect(body().querySelector(".cu-waiting-title").textContent).toBe(
      "Sorting your Inbox with AI…",
    );
    expect(core.calls).toEqual([["ai_cleanup", { accounts: [A, B] }]]);
    expect(pill().hidden).toBe(true);

    body().querySelector(".cu-minimise").click();
    expect(dialog().open).toBe(false);
    expect(pill().hidden).toBe(false);
    expect(pillText()).toEqual(["Sorting your Inbox", "You can keep working"]);
    expect(pill().querySelector(".pill-dismiss")).toBeNull();

    held.resolve([
      item("1", "newsletter"),
      item("2", "done"),
      item("3", "keep"),
    ]);
    await settle();
    expect(pillText()).toEqual(["Your Inbox is sorted", "2 emails to review"]);

    pill().querySelector(".pill-texts").click();
    await settle();
    expect(dialog().open).toBe(true);
    expect(pill().hidden).toBe(true);
    expect(core.names()).toEqual(["ai_cleanup"]);
    expect(rows("newsletter")).toHaveLength(1);

    // Closing after showing the result forgets it: the next open asks again.
    dialog().querySelector(".cu-close").click();
    expect(pill().hidden).toBe(true);
    CleanupDialog.open();
    expect(core.names()).toEqual(["ai_cleanup", "ai_cleanup"]);
  });

  it("lists the groups in order, the first open, every row ticked, with the keep count", async () => {
    await sorted([
      item("1", "done", { sender: "ann@example.com", subject: "" }),
      item("2", "newsletter", { sender: '"Daily, News" <news@example.com>' }),
      item("3", "keep"),
      item("4", "newsletter", { sender: "Shop <<shop@example.com>" }),
    ]);
    const groups = [...dialog().querySelectorAll(".cu-group")];
    expect(groups.map((g) => g.dataset.group)).toEqual(["newsletter", "done"]);
    expect(groups.map((g) => g.classList.contains("open"))).toEqual([
      true,
      false,
    ]);
    expect(section("newsletter").querySelector(".cu-title").textContent).toBe(
      "Newsletters",
    );
    expect(
      section("newsletter").querySelector(".cu-all").getAttribute("aria-label"),
    ).toBe("Select all Newsletters");
    expect(section("newsletter").querySelector(".cu-count").textContent).toBe(
      "2",
    );
    expect(rows("newsletter")).toEqual([
      { sender: "Daily, News", subject: "Subject 2", ticked: true },
      { sender: "Shop", subject: "Subject 4", ticked: true },
    ]);
    expect(rows("done")).toEqual([
      { sender: "ann@example.com", subject: "(no subject)", ticked: true },
    ]);
    expect(dialog().querySelector(".cu-keep").textContent).toBe(
      "1 email stays in your Inbox. Archived mail stays in All Mail.",
    );

    // A click on a header opens or collapses its group, but not on its box or button.
    section("done").querySelector(".cu-title").click();
    expect(section("done").classList.contains("open")).toBe(true);
    section("done").querySelector(".cu-all").click();
    expect(section("done").classList.contains("open")).toBe(true);
  });

  it("says the Inbox is tidy when every thread stays, and the pill has nothing to archive", async () => {
    await sorted([item("1", "keep"), item("2", "keep")]);
    expect(body().textContent).toBe("Your Inbox already looks tidy.");
    // Reopened from a minimised run instead: the pill's words.
    resetDocument();
    vi.resetModules();
    const held = heldAnswer();
    await start({ ai_cleanup: () => held.promise });
    CleanupDialog.open();
    dialog().close();
    held.resolve([item("1", "keep")]);
    await settle();
    expect(pillText()).toEqual(["Your Inbox is sorted", "Nothing to archive"]);
    pill().querySelector(".pill-dismiss").click();
    expect(pill().hidden).toBe(true);
    CleanupDialog.open();
    expect(core.names()).toEqual(["ai_cleanup", "ai_cleanup"]);
  });

  it("shows the core's failure in the dialog, or in the pill until it is opened", async () => {
    await sorted([], {
      ai_cleanup: () =>
        Promise.reject("Choose an AI model in Settings → AI first"),
    });
    expect(body().textContent).toBe(
      "Choose an AI model in Settings → AI first",
    );
    dialog().close();
    expect(pill().hidden).toBe(true);

    CleanupDialog.open();
    dialog().close();
    await settle();
    expect(pillText()).toEqual([
      "Couldn't sort your Inbox",
      "Click to see why",
    ]);
  });

  it("ticking and unticking rows updates the count, the select-all box and Archive", async () => {
    await sorted([item("1", "newsletter"), item("2", "newsletter")]);
    const group = section("newsletter");
    const [first, second] = group.querySelectorAll(".cu-row input");
    const all = group.querySelector(".cu-all");
    const count = () => group.querySelector(".cu-count").textContent;
    const archive = group.querySelector(".cu-archive");

    first.click();
    expect([count(), all.checked, all.indeterminate]).toEqual([
      "1 of 2",
      false,
      true,
    ]);
    second.click();
    expect([count(), all.checked, all.indeterminate]).toEqual([
      "0 of 2",
      false,
      false,
    ]);
    expect(archive.disabled).toBe(true);
    archive.click();
    await settle();
    expect(core.names()).toEqual(["ai_cleanup"]);

    all.click();
    expect([count(), all.checked, archive.disabled]).toEqual([
      "2",
      true,
      false,
    ]);
    expect([first.checked, second.checked]).toEqual([true, true]);
  });

  it("archives per account, keeps what one account refused, and undoes what went", async () => {
    await sorted(
      [
        item("1", "newsletter"),
        item("2", "newsletter", { account: B }),
        item("3", "newsletter"),
        item("4", "done"),
      ],
      {
        modify_many: ({ account, add }) =>
          account === B && add.length === 0
            ? Promise.reject("Gmail API 500: Backend Error")
            : Promise.resolve(null),
      },
    );
    section("newsletter").querySelector(".cu-archive").click();
    await settle();
    expect(core.calls.slice(1)).toEqual([
      [
        "modify_many",
        {
          account: A,
          ids: ["1", "3"],
          add: [],
          remove: ["INBOX"],
          trash: false,
        },
      ],
      [
        "modify_many",
        { account: B, ids: ["2"], add: [], remove: ["INBOX"], trash: false },
      ],
    ]);
    expect(toast.show).toHaveBeenCalledWith(
      "Couldn't archive 1 of 3: Gmail API 500: Backend Error",
    );
    expect(rows("newsletter").map((r) => r.subject)).toEqual(["Subject 2"]);
    expect(section("newsletter").querySelector(".cu-count").textContent).toBe(
      "1",
    );
    const note = section("newsletter").previousElementSibling;
    expect(note.querySelector(".cu-note-text").textContent).toBe(
      "Archived 2 emails",
    );

    note.querySelector(".cu-undo").click();
    await settle();
    expect(core.calls.at(-1)).toEqual([
      "modify_many",
      { account: A, ids: ["1", "3"], add: ["INBOX"], remove: [], trash: false },
    ]);
    expect(note.textContent).toBe("Moved back to your Inbox");
    expect(rows("newsletter")).toHaveLength(1);
  });

  it("archiving a group's last rows removes the group and keeps its note with Undo", async () => {
    await sorted([item("1", "done")], {
      modify_many: ({ add }) =>
        add.length > 0 ? Promise.reject("offline") : Promise.resolve(null),
    });
    section("done").querySelector(".cu-archive").click();
    await settle();
    expect(section("done")).toBeNull();
    const note = body().querySelector(".cu-note");
    expect(note.querySelector(".cu-note-text").textContent).toBe(
      "Archived 1 email",
    );
    // A failed Undo says why and can be tried again.
    const undo = note.querySelector(".cu-undo");
    undo.click();
    await settle();
    expect(toast.show).toHaveBeenCalledWith("offline");
    expect(undo.disabled).toBe(false);
    expect(note.querySelector(".cu-note-text").textContent).toBe(
      "Archived 1 email",
    );
  });
});

describe("the list's clean-up button", () => {
  const w = useMainWindow(bridge);

  it("loads the dialog on first use and sorts the Inbox of the scope", async () => {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: [],
      ai_cleanup: [],
    });
    await w.showWith([A, B, "c@example.com"]);
    w.MainWindow.setScope([B]);
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    const button = document.getElementById("cleanup-btn");
    expect(button.hidden).toBe(false);
    button.click();
    await vi.dynamicImportSettled();
    await settle();
    expect(dialog().open).toBe(true);
    expect(w.core.calls).toContainEqual(["ai_cleanup", { accounts: [B] }]);
    expect(body().textContent).toBe("Your Inbox already looks tidy.");
  });
});
