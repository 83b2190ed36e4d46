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

let Actions;
let Composer;
beforeEach(async () => {
  ({ Actions } = await import("../../../ui/src/mail/actions.js"));
  ({ Composer } = await import("../../../ui/src/composer/composer.js"));
});

const row = threadRow;
const key = (r) => r.account + " " + r.id;
const showRows = (...args) => w.showRows(...args);

const changes = () =>
  w.core.calls
    .filter(([command]) => command === "modify" || command === "modify_many")
    .map(([command, args]) => [command, args]);
const shown = () =>
  [...document.querySelectorAll("#threads .thread-row")].map(
    (e) => e.dataset.id,
  );
const toast = () =>
  document.querySelector(".toast .toast-text")?.textContent ?? null;
const menuItems = () =>
  [...document.querySelectorAll("#menu [data-target]")].map((item) => ({
    id: item.dataset.target,
    label: item.querySelector(".menu-label").textContent,
    disabled: item.disabled,
    checked: item.getAttribute("aria-checked"),
    key: item.querySelector("kbd")?.textContent ?? null,
  }));
const dialog = () => document.getElementById("ask");
// The label menus and dialogs load on first use.
const loaded = async () => {
  await vi.dynamicImportSettled();
  await settle();
};
const answer = (button) => dialog().querySelector(`[data-${button}]`).click();

describe("an action on one thread", () => {
  const modify = (add, remove, trash = false) => [
    "modify",
    { account: A, id: "t1", add, remove, trash },
  ];
  it.each([
    ["INBOX", "archive", "INBOX", [modify([], ["INBOX"])], true],
    ["INBOX", "trash", "INBOX", [modify(["TRASH"], ["INBOX"], true)], true],
    [
      "INBOX",
      "trashNow",
      "INBOX UNREAD",
      [modify(["TRASH"], ["INBOX"], true)],
      true,
    ],
    ["INBOX", "spam", "INBOX", [modify(["SPAM"], ["INBOX"])], true],
    ["INBOX", "unread", "INBOX", [modify(["UNREAD"], [])], false],
    ["INBOX", "unread", "INBOX UNREAD", [modify([], ["UNREAD"])], false],
    ["INBOX", "star", "INBOX", [modify(["STARRED"], [])], false],
    ["STARRED", "star", "INBOX STARRED", [modify([], ["STARRED"])], false],
    // Only the labels the thread carries are removed, so undo gives back only those.
    ["ARCHIVE", "archive", "Label_1", [modify([], [])], true],
    ["TRASH", "trash", "TRASH", [modify(["TRASH"], [], true)], true],
    [null, "spam", "Label_1", [modify(["SPAM"], [])], true],
    ["INBOX", "move", "INBOX", [], false],
    ["INBOX", "label", "INBOX", [], false],
  ])(
    "in %s, %s on a thread of %j sends %j",
    async (mailbox, action, labels, sent, gone) => {
      await showRows([row(A, "t1", labels), row(A, "t2", labels)], { mailbox });
      await w.MainWindow.runAction(action, key(row(A, "t1")));
      await settle();
      expect(changes()).toEqual(sent);
      expect(shown().includes("t1")).toBe(!gone);
      expect(shown()).toContain("t2");
    },
  );

  it.each([
    ["reply", "reply"],
    ["replyAll", "all"],
    ["forward", "forward"],
  ])(
    "%s opens the thread first, then asks the composer for %j",
    async (action, kind) => {
      await showRows([row(A, "t1"), row(A, "t2")]);
      Composer.reply = vi.fn();
      await w.MainWindow.runAction(action, key(row(A, "t2")));
      expect(w.MailState.thread).toEqual({ account: A, id: "t2" });
      expect(Composer.reply).toHaveBeenCalledWith(kind);
      delete Composer.reply;
      // Without the composer's entry nothing breaks.
      await expect(
        w.MainWindow.runAction(action, key(row(A, "t2"))),
      ).resolves.toBeUndefined();
      expect(changes()).toEqual([]);
    },
  );

  it("in the Scheduled view every action goes to the composer's scheduled mail, and no change is sent", async () => {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      scheduled: [
        {
          account: A,
          id: "s1",
          send_at: 5000,
          draft: { to: "x@example.com" },
          ui: {},
        },
      ],
    });
    await w.showWith([A]);
    w.MainWindow.openMailbox("SCHEDULED");
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    Composer.scheduledAction = vi.fn();
    for (const action of ["trash", "archive", "spam"])
      await w.MainWindow.runAction(action, A + " " + A + ":s1");
    // The row's menu closes once an entry is picked.
    document
      .querySelector("#threads .thread-row")
      .dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      );
    document.querySelector('#menu [data-target="sendNow"]').click();
    await settle();
    expect(document.getElementById("menu").hidden).toBe(true);
    expect(Composer.scheduledAction.mock.calls).toEqual([
      ["trash", A + ":s1"],
      ["archive", A + ":s1"],
      ["spam", A + ":s1"],
      ["sendNow", A + ":s1"],
    ]);
    delete Composer.scheduledAction;
    await w.MainWindow.runAction("trash", A + " " + A + ":s1");
    expect(changes()).toEqual([]);
    // Scheduled rows carry no row buttons.
    expect(document.querySelector("#threads [data-row-action]")).toBeNull();
  });

  it("archiving the open thread opens the next row, unless the list alone is shown", async () => {
    await showRows([row(A, "t1"), row(A, "t2"), row(A, "t3")]);
    await w.MainWindow.runAction("unread", key(row(A, "t1"))); // nothing opens
    w.MessageView = (
      await import("../../../ui/src/mail/message-view.js")
    ).MessageView;
    await w.MessageView.openThread({ account: A, id: "t1" });
    await w.MainWindow.runAction("archive");
    expect(w.MailState.thread).toEqual({ account: A, id: "t2" });
    document.getElementById("app").dataset.view = "list";
    await w.MainWindow.runAction("archive");
    expect(w.MailState.thread).toBeNull();
    expect(shown()).toEqual(["t3"]);
  });

  it("a failed change says so and keeps the optimistic state until the next reload", async () => {
    await showRows([row(A, "t1", "INBOX UNREAD")], {
      answers: { modify: () => Promise.reject("Gmail said no") },
    });
    await w.MainWindow.runAction("unread", key(row(A, "t1")));
    expect(toast()).toBe("Couldn't update message: Gmail said no");
    expect(
      document
        .querySelector("#threads .thread-row")
        .classList.contains("unread"),
    ).toBe(false);
  });
});

describe("the multi-selection", () => {
  const three = [row(A, "a1"), row(B, "b1"), row(A, "a2"), row(A, "a3")];
  async function pick(rows, keys, options) {
    await showRows(rows, { accounts: [A, B], ...options });
    w.MailState.picked = new Set(keys);
    document.getElementById("app").dataset.view = "reader";
  }

  it("archives as one undo entry of one modify_many and one modify, and undo gives INBOX back", async () => {
    await pick(three, [key(three[0]), key(three[1]), key(three[2])]);
    await w.MainWindow.runAction("archive");
    expect(changes()).toEqual([
      [
        "modify_many",
        {
          account: A,
          ids: ["a1", "a2"],
          add: [],
          remove: ["INBOX"],
          trash: false,
        },
      ],
      [
        "modify",
        { account: B, id: "b1", add: [], remove: ["INBOX"], trash: false },
      ],
    ]);
    expect(shown()).toEqual(["a3"]);
    expect(w.MailState.picked.size).toBe(0);
    expect(document.getElementById("app").dataset.view).toBe("list");
    expect(Actions.undoDepth()).toBe(1);
    w.core.calls.length = 0;
    await w.MainWindow.undo();
    expect(toast()).toBe("Undone");
    expect(changes()).toEqual([
      [
        "modify_many",
        {
          account: A,
          ids: ["a1", "a2"],
          add: ["INBOX"],
          remove: [],
          trash: false,
        },
      ],
      [
        "modify",
        { account: B, id: "b1", add: ["INBOX"], remove: [], trash: false },
      ],
    ]);
    await w.MainWindow.undo();
    expect(toast()).toBe("Nothing to undo");
  });

  it.each([
    ["unread", "INBOX UNREAD", "INBOX", { add: [], remove: ["UNREAD"] }],
    ["unread", "INBOX", "INBOX", { add: ["UNREAD"], remove: [] }],
    ["star", "INBOX STARRED", "INBOX", { add: ["STARRED"], remove: [] }],
    [
      "star",
      "INBOX STARRED",
      "INBOX STARRED",
      { add: [], remove: ["STARRED"] },
    ],
  ])(
    "%s over rows of %j and %j sends %j and keeps the panel",
    async (action, one, other, change) => {
      const rows = [row(A, "a1", one), row(A, "a2", other)];
      await pick(rows, rows.map(key));
      await w.MainWindow.runSelectionAction(action);
      expect(changes()).toEqual([
        [
          "modify_many",
          { account: A, ids: ["a1", "a2"], ...change, trash: false },
        ],
      ]);
      expect(Actions.undoDepth()).toBe(0);
      expect(document.getElementById("app").hasAttribute("data-picked")).toBe(
        true,
      );
    },
  );

  it.each([
    ["move", "Select one email to move"],
    ["label", "Select one email to label"],
    ["reply", "Select one email to do that"],
  ])("%s says %j", async (action, text) => {
    await pick(three, [key(three[0]), key(three[1])]);
    await w.MainWindow.runAction(action);
    expect(toast()).toBe(text);
    expect(w.MailState.picked.size).toBe(2);
  });

  it("a failed modify_many names the number of emails", async () => {
    await pick(three, [key(three[0]), key(three[2])], {
      answers: { modify_many: () => Promise.reject("offline") },
    });
    await w.MainWindow.runAction("spam");
    expect(toast()).toBe("Couldn't update 2 emails: offline");
  });
});

describe("undo", () => {
  it("of a move from Spam to Inbox takes INBOX away and gives SPAM back", async () => {
    await showRows([row(A, "t1", "SPAM")], { mailbox: "SPAM" });
    await Actions.openLabelMenu("move", w.MailState.rows[0], { x: 10, y: 10 });
    document.querySelector('#menu [data-target="INBOX"]').click();
    await settle();
    expect(shown()).toEqual([]);
    await w.MainWindow.undo();
    expect(changes()).toEqual([
      [
        "modify",
        {
          account: A,
          id: "t1",
          add: ["INBOX"],
          remove: ["SPAM"],
          trash: false,
        },
      ],
      [
        "modify",
        {
          account: A,
          id: "t1",
          add: ["SPAM"],
          remove: ["INBOX"],
          trash: false,
        },
      ],
    ]);
  });

  it("of a delete takes the thread out of Trash", async () => {
    await showRows([row(A, "t1")]);
    await w.MainWindow.runAction("trash", key(row(A, "t1")));
    await w.MainWindow.undo();
    expect(changes().at(-1)).toEqual([
      "modify",
      { account: A, id: "t1", add: ["INBOX"], remove: ["TRASH"], trash: false },
    ]);
  });

  it("a cancelled delete leaves the row and the stack as they were; a confirmed one asks first", async () => {
    await showRows([row(A, "t1"), row(A, "t2")]);
    w.SettingsStore.set("general.confirmDelete", true);
    await w.MainWindow.runAction("archive", key(row(A, "t2")));
    const asked = w.MainWindow.runAction("trash", key(row(A, "t1")));
    await loaded();
    expect(dialog().querySelector("#ask-title").textContent).toBe(
      "Delete this email?",
    );
    expect(dialog().querySelector("p").textContent).toBe(
      "“Subject t1” will move to Trash.",
    );
    answer("cancel");
    await asked;
    expect(shown()).toEqual(["t1"]);
    expect(Actions.undoDepth()).toBe(1);
    const confirmed = w.MainWindow.runAction("trash", key(row(A, "t1")));
    await loaded();
    answer("ok");
    await confirmed;
    expect(shown()).toEqual([]);
    expect(Actions.undoDepth()).toBe(2);
  });

  it("puts the rows back in their places at once when their view is still shown", async () => {
    const rows = ["t1", "t2", "t3", "t4"].map((id) => row(A, id));
    await showRows(rows);
    w.MailState.picked = new Set([key(rows[0]), key(rows[2])]);
    await w.MainWindow.runAction("archive");
    await w.MainWindow.runAction("spam", key(rows[3]));
    expect(shown()).toEqual(["t2"]);
    w.MainWindow.undo();
    expect(shown()).toEqual(["t2", "t4"]);
    w.MainWindow.undo();
    expect(shown()).toEqual(["t1", "t2", "t3", "t4"]);
  });

  // A hundred changes and undos take their time on a loaded machine.
  it("reaches back 50 changes; the oldest falls off", async () => {
    // Changes of threads the list doesn't show, so that each one draws only a short list.
    await showRows([row(A, "shown")]);
    for (let i = 0; i < 51; i += 1)
      await w.MainWindow.recordChange([row(A, "t" + i)], [], ["INBOX"]);
    expect(Actions.undoDepth()).toBe(50);
    // Undo reaches over a change of mailbox.
    w.MainWindow.openMailbox("SENT");
    w.core.calls.length = 0;
    for (let i = 0; i < 51; i += 1) await w.MainWindow.undo();
    const undone = changes().map(([, args]) => args.id);
    expect(undone).toHaveLength(50);
    expect(undone[0]).toBe("t50");
    expect(undone).not.toContain("t0");
    expect(toast()).toBe("Nothing to undo");
  }, 20000);
});

describe("the Move to menu", () => {
  it.each([
    ["INBOX", ["INBOX"]],
    ["Label_1", ["ARCHIVE"]],
    ["SPAM", ["SPAM"]],
    ["TRASH INBOX", ["INBOX", "TRASH"]],
  ])("for a thread of %j disables %j", async (labels, disabled) => {
    await showRows([row(A, "t1", labels)], { mailbox: null });
    Actions.openLabelMenu("move", w.MailState.rows[0], { x: 5, y: 5 });
    expect(document.querySelector("#menu h4").textContent).toBe("Move to");
    const items = menuItems();
    expect(items.map((item) => item.id)).toEqual([
      "INBOX",
      "ARCHIVE",
      "SPAM",
      "TRASH",
    ]);
    expect(
      items.filter((item) => item.disabled).map((item) => item.id),
    ).toEqual(disabled);
  });

  it.each([
    [null, true],
    ["Label_1", false],
  ])("moving to Archive in %j keeps the row: %j", async (mailbox, kept) => {
    await showRows([row(A, "t1", "INBOX Label_1")], { mailbox });
    Actions.openLabelMenu("move", w.MailState.rows[0], { x: 5, y: 5 });
    document.querySelector('#menu [data-target="ARCHIVE"]').click();
    await settle();
    expect(shown().includes("t1")).toBe(kept);
    expect(changes()).toEqual([
      [
        "modify",
        { account: A, id: "t1", add: [], remove: ["INBOX"], trash: false },
      ],
    ]);
  });
});

describe("the row's buttons and context menu", () => {
  const rightClick = (target, x = 40, y = 50) => {
    const event = new MouseEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      clientX: x,
      clientY: y,
    });
    target.dispatchEvent(event);
    return event;
  };
  const rowElement = (id) =>
    document.querySelector(`#threads .thread-row[data-id="${id}"]`);

  it("a row button runs its action without opening the row; Archive shows only for Inbox threads", async () => {
    await showRows([row(A, "t1"), row(A, "t2", "Label_1")], { mailbox: null });
    const buttons = (id) => [
      ...rowElement(id).querySelectorAll("[data-row-action]"),
    ];
    expect(
      buttons("t1").map((b) => [b.dataset.rowAction, b.dataset.tip]),
    ).toEqual([
      ["reply", "Reply (R)"],
      ["archive", "Archive (E)"],
      ["trash", "Delete (Backspace)"],
    ]);
    expect(buttons("t2").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Reply",
      "Delete",
    ]);
    buttons("t1")[1].click();
    await settle();
    expect(w.MailState.thread).toBeNull();
    expect(changes()).toEqual([
      [
        "modify",
        { account: A, id: "t1", add: [], remove: ["INBOX"], trash: false },
      ],
    ]);
  });

  it("right-click marks the row, opens its menu at the pointer and keeps the native menu away", async () => {
    await showRows([row(A, "t1", "INBOX UNREAD STARRED")]);
    const event = rightClick(rowElement("t1"), 40, 50);
    expect(event.defaultPrevented).toBe(true);
    expect(rowElement("t1").classList.contains("context")).toBe(true);
    const menu = document.getElementById("menu");
    expect([menu.style.left, menu.style.top]).toEqual(["40px", "50px"]);
    expect(
      menuItems().map((item) => [item.id, item.label, item.key, item.disabled]),
    ).toEqual([
      ["reply", "Reply", "R", false],
      ["replyAll", "Reply all", "Shift+R", false],
      ["forward", "Forward", "F", false],
      ["unread", "Mark as read", "U", false],
      ["star", "Unpin", "D", false],
      ["move", "Move to…", "V", false],
      ["label", "Label…", "L", false],
      ["archive", "Archive", "E", false],
      ["spam", "Spam", "!", false],
      ["trash", "Delete", "Backspace", false],
    ]);
    // Move opens its menu in place, the row still marked.
    document.querySelector('#menu [data-target="move"]').click();
    expect(document.querySelector("#menu h4").textContent).toBe("Move to");
    expect(rowElement("t1").classList.contains("context")).toBe(true);
    document.querySelector('#menu [data-target="SPAM"]').click();
    await settle();
    expect(rowElement("t1")).toBeNull();
  });

  it("on a selected row it offers the selection's actions", async () => {
    const rows = [row(A, "t1", "INBOX"), row(A, "t2", "INBOX STARRED")];
    await showRows(rows);
    w.MailState.picked = new Set(rows.map(key));
    // The smart inbox lists the pinned t2 first; changes go in list order.
    rightClick(rowElement("t2"));
    expect(document.querySelector("#menu h4").textContent).toBe("2 emails");
    expect(menuItems().map((item) => [item.id, item.label])).toEqual([
      ["unread", "Mark as unread"],
      ["star", "Pin"],
      ["archive", "Archive"],
      ["spam", "Spam"],
      ["trash", "Delete"],
    ]);
    document.querySelector('#menu [data-target="archive"]').click();
    await settle();
    // Closed, so the keys reach the window again.
    expect(document.getElementById("menu").hidden).toBe(true);
    expect(changes()).toEqual([
      [
        "modify_many",
        {
          account: A,
          ids: ["t2", "t1"],
          add: [],
          remove: ["INBOX"],
          trash: false,
        },
      ],
    ]);
  });

  it("the selection panel's Pin turns to Unpin once every selected row is pinned", async () => {
    const rows = [row(A, "t1", "INBOX"), row(A, "t2", "INBOX STARRED")];
    await showRows(rows);
    w.MailState.picked = new Set(rows.map(key));
    const pin = () =>
      document.querySelector('#reader [data-picked-action="star"] span')
        .textContent;
    await w.MainWindow.runSelectionAction("star");
    await settle();
    expect(w.MailState.rows.every((one) => one.starred)).toBe(true);
    expect(pin()).toBe("Unpin");
    document.querySelector('#reader [data-picked-action="star"]').click();
    await settle();
    expect(w.MailState.rows.some((one) => one.starred)).toBe(false);
    expect(pin()).toBe("Pin");
  });

  it("the native menu stays where text can be edited or is selected", async () => {
    await showRows([row(A, "t1")]);
    const field = document.querySelector(".search-top input");
    expect(rightClick(field).defaultPrevented).toBe(false);
    expect(rightClick(document.getElementById("reader")).defaultPrevented).toBe(
      true,
    );
  });
});

describe("mailbox-wide commands", () => {
  const mailboxMenu = (id) =>
    document
      .querySelector(`#mailboxes [data-mailbox="${id}"]`)
      .dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      );

  it("Mark all as read on a label names it and sends mark_all_read with the scope", async () => {
    await showRows([], { accounts: [A, B] });
    mailboxMenu("Label_1");
    document.querySelector('#menu [data-target="read"]').click();
    await settle();
    await loaded();
    expect(dialog().querySelector("#ask-title").textContent).toBe(
      "Mark all of Receipts as read?",
    );
    expect(dialog().querySelector("p").textContent).toBe(
      "Every unread email in Receipts in both accounts is marked read in Gmail, including older ones not shown here.",
    );
    answer("ok");
    await settle();
    expect(w.core.calls.filter(([c]) => c === "mark_all_read")).toEqual([
      ["mark_all_read", { label: "Label_1", accounts: null }],
    ]);
  });

  it.each([
    ["TRASH", "Trash"],
    ["SPAM", "Spam"],
  ])(
    "Empty %s asks, then empties; a refusal shows the core's words",
    async (id, box) => {
      await showRows([row(A, "t1", id)], {
        mailbox: id,
        answers: {
          empty_mailbox: () =>
            Promise.reject("Only Trash and Spam can be emptied"),
        },
      });
      const button = document.getElementById("empty-btn");
      expect(button.textContent).toBe("Empty " + box);
      button.click();
      await loaded();
      expect(dialog().querySelector("#ask-title").textContent).toBe(
        `Empty ${box}?`,
      );
      expect(
        dialog().querySelector("[data-ok]").classList.contains("danger"),
      ).toBe(true);
      answer("cancel");
      await settle();
      expect(w.core.names()).not.toContain("empty_mailbox");
      button.click();
      await loaded();
      answer("ok");
      await settle();
      expect(w.core.calls.filter(([c]) => c === "empty_mailbox")).toEqual([
        ["empty_mailbox", { label: id, accounts: null }],
      ]);
      expect(toast()).toBe("Only Trash and Spam can be emptied");
    },
  );
});

describe("the reader toolbar", () => {
  const bar = () => document.querySelector(".reader-pane > .toolbar");
  // Buttons laid out 30 px apart from x = 40 in a toolbar `width` wide.
  function layout(width) {
    const original = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function () {
      if (this === bar()) return { left: 0, right: width, top: 0, bottom: 48 };
      const shown = [...bar().querySelectorAll(".actions > button")].filter(
        (b) => !b.classList.contains("folded") && !b.hidden,
      );
      const i = shown.indexOf(this);
      if (i < 0) return { left: 0, right: 0, top: 0, bottom: 0 };
      return { left: 40 + i * 30, right: 70 + i * 30, top: 10, bottom: 38 };
    };
    return () => (Element.prototype.getBoundingClientRect = original);
  }
  const all = [
    "trash",
    "archive",
    "unread",
    "move",
    "label",
    "star",
    "reply",
    "replyAll",
    "forward",
  ];

  it.each([
    [400, []],
    [250, ["reply", "replyAll", "forward"]],
    [130, ["unread", "move", "label", "star", "reply", "replyAll", "forward"]],
  ])(
    "at %s px folds %j behind More, and More reaches each of them",
    async (width, folded) => {
      const { fitToolbar, foldedActions } =
        await import("../../../ui/src/mail/action-buttons.js");
      await showRows([row(A, "t1"), row(A, "t2")]);
      const restore = layout(width);
      try {
        fitToolbar();
        expect(foldedActions()).toEqual(folded);
        const more = document.getElementById("more-btn");
        expect(more.hidden).toBe(folded.length === 0);
        const visible = all.filter((a) => !folded.includes(a));
        expect(visible.length + folded.length).toBe(all.length);
        if (folded.length === 0) return;
        w.MailState.thread = { account: A, id: "t1" };
        more.click();
        expect(menuItems().map((item) => item.id)).toEqual(folded);
        Composer.reply = vi.fn();
        document.querySelector('#menu [data-target="reply"]').click();
        await settle();
        expect(Composer.reply).toHaveBeenCalledWith("reply");
        delete Composer.reply;
      } finally {
        restore();
      }
    },
  );

  it("Move to from the toolbar hangs below its button, and a second press closes it", async () => {
    await showRows([row(A, "t1")]);
    w.MailState.thread = { account: A, id: "t1" };
    const move = bar().querySelector('[data-action="move"]');
    move.click();
    expect(document.querySelector("#menu h4").textContent).toBe("Move to");
    expect(document.getElementById("menu").hidden).toBe(false);
    move.click();
    expect(document.getElementById("menu").hidden).toBe(true);
    // So does the action asked twice without a place, as its key does.
    await Actions.openLabelMenu("move", w.MailState.rows[0]);
    expect(document.getElementById("menu").hidden).toBe(false);
    await Actions.openLabelMenu("move", w.MailState.rows[0]);
    expect(document.getElementById("menu").hidden).toBe(true);
  });
});

describe("labels on threads and in the sidebar", () => {
  const accountLabels = {
    [A]: [
      { id: "Label_1", name: "Receipts", kind: "user", unread: 0, color: null },
      {
        id: "Label_2",
        name: "<b>Work</b>",
        kind: "user",
        unread: 0,
        color: "#16A766",
      },
    ],
    [B]: [
      { id: "Label_9", name: "Other", kind: "user", unread: 0, color: null },
    ],
  };
  const labelAnswers = (extra = {}) => ({
    labels: ({ accounts }) =>
      Promise.resolve(
        accounts?.length === 1 ? (accountLabels[accounts[0]] ?? []) : labelRows,
      ),
    ...extra,
  });

  it("the Labels menu lists the thread's own account's labels and toggles them in place", async () => {
    await showRows([row(A, "t1", "INBOX Label_1"), row(B, "u1")], {
      accounts: [A, B],
      answers: labelAnswers(),
    });
    await Actions.openLabelMenu(
      "label",
      w.MailState.rows.find((r) => r.id === "t1"),
      { x: 5, y: 5 },
    );
    expect(document.querySelector("#menu h4").textContent).toBe("Labels");
    expect(menuItems().map((item) => [item.label, item.checked])).toEqual([
      ["Receipts", "true"],
      ["<b>Work</b>", "false"],
      ["New label…", null],
    ]);
    expect(document.querySelector("#menu .label-dot.none")).not.toBeNull();
    document.querySelector('#menu [data-target="label:Label_2"]').click();
    expect(document.getElementById("menu").hidden).toBe(false);
    expect(menuItems().map((item) => item.checked)).toEqual([
      "true",
      "true",
      null,
    ]);
    await settle();
    expect(changes()).toEqual([
      [
        "modify",
        { account: A, id: "t1", add: ["Label_2"], remove: [], trash: false },
      ],
    ]);
    expect(Actions.undoDepth()).toBe(0);
  });

  it("New label… creates it in the thread's account and adds it", async () => {
    await showRows([row(A, "t1")], {
      answers: labelAnswers({ create_label: "Label_7" }),
    });
    await Actions.openLabelMenu("label", w.MailState.rows[0], { x: 5, y: 5 });
    document.querySelector('#menu [data-target="new-label"]').click();
    expect(document.getElementById("menu").hidden).toBe(true);
    expect(dialog().querySelector("#ask-title").textContent).toBe("New label");
    dialog().querySelector("input").value = "  Trips ";
    answer("ok");
    await settle();
    expect(
      w.core.calls.filter(([c]) => c === "create_label" || c === "modify"),
    ).toEqual([
      ["create_label", { account: A, name: "Trips" }],
      [
        "modify",
        { account: A, id: "t1", add: ["Label_7"], remove: [], trash: false },
      ],
    ]);
  });

  it("New label from the sidebar is made over three accounts, with one toast for the one that failed", async () => {
    await showRows([], {
      accounts: [A, B, C],
      answers: labelAnswers({
        create_label: ({ account }) =>
          account === B
            ? Promise.reject("Label name exists or conflicts")
            : Promise.resolve("L"),
      }),
    });
    w.SettingsStore.setAccountPref(B, "title", "Work <b>mail</b>");
    document.querySelector(".label-add").click();
    await loaded();
    expect(dialog().querySelector("p").textContent).toBe(
      "Created in Gmail for all 3 accounts.",
    );
    const swatches = [
      ...dialog().querySelectorAll(".ask-swatches [data-name]"),
    ];
    expect(swatches.map((s) => [s.dataset.name, s.dataset.color])).toEqual([
      ["Red", "fb4c2f"],
      ["Orange", "ffad47"],
      ["Yellow", "fad165"],
      ["Green", "16a766"],
      ["Mint", "43d692"],
      ["Teal", "2da2bb"],
      ["Blue", "4a86e8"],
      ["Purple", "a479e2"],
      ["Pink", "f691b3"],
      ["Grey", "999999"],
    ]);
    swatches[3].click();
    dialog().querySelector("input").value = "Receipts";
    answer("ok");
    await settle();
    const made = w.core.calls.filter(
      ([c]) => c === "create_label" || c === "set_label_color",
    );
    expect(made).toEqual([
      ["create_label", { account: A, name: "Receipts" }],
      ["create_label", { account: B, name: "Receipts" }],
      ["create_label", { account: C, name: "Receipts" }],
      [
        "set_label_color",
        {
          label: "name:Receipts",
          background: "#16a766",
          text: "#ffffff",
          accounts: [A],
        },
      ],
      [
        "set_label_color",
        {
          label: "name:Receipts",
          background: "#16a766",
          text: "#ffffff",
          accounts: [C],
        },
      ],
    ]);
    expect(toast()).toBe(
      "Couldn't create the label in Work <b>mail</b>: Label name exists or conflicts",
    );
    expect(document.querySelector(".toast").innerHTML).not.toContain("<b>");
  });

  it.each([
    [[A], "Created in Gmail."],
    [[A, B], "Created in Gmail for both accounts."],
  ])(
    "with %j signed in the New label dialog says %j",
    async (accounts, text) => {
      await showRows([], { accounts });
      document.querySelector(".label-add").click();
      await loaded();
      expect(dialog().querySelector("p").textContent).toBe(text);
    },
  );

  const labelMenu = (id) =>
    document
      .querySelector(`#mailboxes [data-mailbox="${id}"]`)
      .dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      );

  it("renaming the merged label being viewed follows it to its new name", async () => {
    const merged = [
      { id: "name:Work", name: "Work", kind: "user", unread: 0, color: null },
    ];
    await showRows([], {
      accounts: [A, B],
      mailbox: "name:Work",
      answers: { labels: merged },
    });
    labelMenu("name:Work");
    document.querySelector('#menu [data-target="rename"]').click();
    await loaded();
    await settle();
    expect(dialog().querySelector("input").value).toBe("Work");
    dialog().querySelector("input").value = "Jobs";
    answer("ok");
    await settle();
    expect(w.core.calls.filter(([c]) => c === "rename_label")).toEqual([
      ["rename_label", { label: "name:Work", name: "Jobs", accounts: null }],
    ]);
    expect(w.MailState.mailbox).toBe("name:Jobs");
  });

  it("deleting the label being viewed opens Inbox; a colour is chosen from a second menu", async () => {
    await showRows([], { mailbox: "Label_1" });
    labelMenu("Label_1");
    document.querySelector('#menu [data-target="color"]').click();
    await loaded();
    expect(document.querySelector("#menu h4").textContent).toBe("Receipts");
    document.querySelector('#menu [data-target="Yellow"]').click();
    await settle();
    labelMenu("Label_1");
    document.querySelector('#menu [data-target="delete"]').click();
    await loaded();
    await settle();
    expect(dialog().querySelector("#ask-title").textContent).toBe(
      "Delete “Receipts”?",
    );
    answer("ok");
    await settle();
    expect(
      w.core.calls.filter(
        ([c]) => c === "set_label_color" || c === "delete_label",
      ),
    ).toEqual([
      [
        "set_label_color",
        {
          label: "Label_1",
          background: "#fad165",
          text: "#000000",
          accounts: null,
        },
      ],
      ["delete_label", { label: "Label_1", accounts: null }],
    ]);
    expect(w.MailState.mailbox).toBe("INBOX");
  });
});
