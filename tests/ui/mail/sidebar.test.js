import { beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../fake-core.js";
import {
  A,
  B,
  entries,
  labelRows,
  useMainWindow,
} from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let sidebar;
beforeEach(async () => {
  sidebar = await import("../../../ui/src/mail/sidebar.js");
});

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
      sidebar.orderEntries(keys, order, hidden).map((entry) => entry.key),
    ).toEqual(expected);
  });

  it("a new order lists the shown entries, then the remembered ones not shown", () => {
    expect(
      sidebar.sidebarOrder(
        ["SENT", "INBOX"],
        ["INBOX", "Label_9", "SENT", "ALL"],
      ),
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
    expect(sidebar.dragTarget(start, offset, pitch, count)).toBe(expected);
  });
});

describe("the rendered sidebar", () => {
  it("shows system entries, the Labels heading and label entries with counts as text", async () => {
    await w.showWith([A]);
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
    await w.showWith([A, B]);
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

    const older = w.MainWindow.renderSidebar();
    const olderAnswers = pending.splice(0);
    w.MailState.scope = [B];
    const newer = w.MainWindow.renderSidebar();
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
    expect(w.MailState.scopeLabels.map((label) => label.id)).toEqual([
      "Label_9",
    ]);
    expect(w.MailState.accountLabels.get(A).map((label) => label.id)).toEqual([
      "Label_9",
    ]);
  });

  it("asks for the scope's labels and each account's own together", async () => {
    await w.showWith([A, B]);
    w.core.calls.length = 0;
    bridge.invoke.mockImplementation((command, args) => {
      w.core.calls.push([command, args]);
      return new Promise(() => {});
    });
    w.MainWindow.renderSidebar();
    await settle();
    expect(w.core.calls).toEqual([
      ["labels", { accounts: null }],
      ["labels", { accounts: [A] }],
      ["labels", { accounts: [B] }],
    ]);
  });

  it("marks no entry active while a search is shown", async () => {
    await w.showWith([A]);
    w.MailState.search = "invoice";
    await w.MainWindow.renderSidebar();
    expect(entries().some((entry) => entry.active)).toBe(false);
    expect(document.querySelector("#mailboxes [aria-current]")).toBeNull();
  });

  it("follows the order and hiding settings and drops counts when the badge is off", async () => {
    w.SettingsStore.current.sidebar = {
      order: ["Label_1", "TRASH"],
      hidden: ["STARRED", "Label_2"],
    };
    w.SettingsStore.current.inbox.unreadBadge = false;
    await w.showWith([A]);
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
    w.SettingsStore.current.sidebar.hidden = [
      "STARRED",
      "Label_2",
      "Label_gone",
    ];
    await w.showWith([A]);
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
      "Mark all as read",
      "Hide from sidebar",
      "Show Starred",
      "Show <b>Work</b>",
    ]);
    items[2].click();
    expect(w.SettingsStore.get("sidebar.hidden")).toEqual([
      "Label_2",
      "Label_gone",
    ]);
    document
      .querySelector('[data-mailbox=""]')
      .dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      );
    document.querySelector('#menu [data-target="hide"]').click();
    expect(w.SettingsStore.get("sidebar.hidden")).toEqual([
      "Label_2",
      "Label_gone",
      "ALL",
    ]);
  });

  it.each([
    ["SENT", ["read", "hide"], []],
    ["SCHEDULED", ["read", "hide"], ["read"]],
    ["TRASH", ["read", "empty", "hide"], []],
    ["SPAM", ["read", "empty", "hide"], []],
    ["Label_1", ["read", "hide", "rename", "color", "delete"], []],
  ])(
    "the context menu of %s offers %j, with %j disabled",
    async (id, offered, disabled) => {
      await w.showWith([A]);
      document
        .querySelector(`[data-mailbox="${id}"]`)
        .dispatchEvent(
          new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
        );
      const items = [...document.querySelectorAll("#menu [data-target]")];
      expect(items.map((item) => item.dataset.target)).toEqual(offered);
      expect(
        items
          .filter((item) => item.disabled)
          .map((item) => item.dataset.target),
      ).toEqual(disabled);
      const empty = items.find((item) => item.dataset.target === "empty");
      if (empty) {
        expect(empty.textContent).toBe(
          id === "TRASH" ? "Empty Trash" : "Empty Spam",
        );
        expect(empty.classList.contains("danger")).toBe(true);
      }
    },
  );

  it("a click opens the mailbox; a drag of 4 px or more reorders and opens nothing", async () => {
    await w.showWith([A]);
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
    expect(w.MailState.mailbox).toBe("SENT");

    press(system[0], 5);
    move(66);
    expect(system[0].classList.contains("lifted")).toBe(true);
    expect(
      document.getElementById("mailboxes").classList.contains("sorting"),
    ).toBe(true);
    release();
    system[0].click();
    expect(w.MailState.mailbox).toBe("SENT");
    expect(system[0].classList.contains("lifted")).toBe(false);
    expect(w.SettingsStore.get("sidebar.order").slice(0, 4)).toEqual([
      "STARRED",
      "IMPORTANT",
      "INBOX",
      "SENT",
    ]);
    expect(w.SettingsStore.get("sidebar.order")).toContain("Label_2");
  });
});
