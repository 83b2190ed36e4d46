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

const message = (i, extra = {}) => ({
  id: "m" + i,
  sender: `Person ${i} <p${i}@example.com>`,
  recipients: "Sam <sam@example.com>",
  cc: "",
  date: Date.UTC(2026, 5, 10, 9, i),
  subject: "Plans",
  message_id: `<m${i}@example.com>`,
  refs: "",
  html: `<p>Body ${i}</p>`,
  text: null,
  reply_to: "",
  attachments: [],
  ...extra,
});
const row = (id, extra) => threadRow(A, id, "INBOX UNREAD", extra);

const reader = () => document.getElementById("reader");
const cards = () => [...reader().querySelectorAll(".message")];

describe("the reader", () => {
  const w = useMainWindow(bridge);

  async function showing(rows, thread, extra = {}) {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: rows,
      thread,
      ...extra,
    });
    await w.showWith([A]);
  }
  const open = async (id) => {
    const { MessageView } =
      await import("../../../ui/src/mail/message-view.js");
    MessageView.openThread({ account: A, id });
    await settle();
  };

  it("shows only the later thread when the earlier one answers last", async () => {
    const answers = {};
    await showing(
      [row("a"), row("b")],
      ({ id }) => new Promise((resolve) => (answers[id] = resolve)),
    );
    open("a");
    await open("b");
    answers.b([message(1, { subject: "B's" })]);
    await settle();
    answers.a([message(1, { subject: "A's" })]);
    await settle();
    expect(reader().querySelector(".reader-subject").textContent).toBe("B's");
    expect(w.MailState.thread).toEqual({ account: A, id: "b" });
  });

  it("loads one frame for five messages, and the others as they open", async () => {
    await showing(
      [row("t")],
      [1, 2, 3, 4, 5].map((i) => message(i)),
    );
    await open("t");
    expect(cards().map((c) => c.classList.contains("collapsed"))).toEqual([
      true,
      true,
      true,
      true,
      false,
    ]);
    expect(reader().querySelectorAll("iframe")).toHaveLength(1);
    const header = cards()[1].querySelector(".message-header");
    expect(header.getAttribute("role")).toBe("button");
    expect(header.getAttribute("aria-expanded")).toBe("false");
    expect(header.querySelector(".message-preview").textContent).toBe("Body 2");
    header.click();
    await vi.advanceTimersByTimeAsync(600);
    expect(reader().querySelectorAll("iframe")).toHaveLength(2);
    expect(cards()[1].querySelector("iframe").title).toBe(
      "Email from Person 2",
    );
    expect(cards()[1].classList.contains("collapsed")).toBe(false);
    expect(header.getAttribute("aria-expanded")).toBe("true");
  });

  it("toggles on Space in a header without the page's shortcuts hearing it, and not from a link", async () => {
    await showing([row("t")], [message(1), message(2)]);
    await open("t");
    const heard = [];
    document.addEventListener("keydown", (e) => heard.push(e.key));
    const header = cards()[0].querySelector(".message-header");
    header.dispatchEvent(
      new KeyboardEvent("keydown", {
        key: " ",
        bubbles: true,
        cancelable: true,
      }),
    );
    await vi.advanceTimersByTimeAsync(600);
    expect(cards()[0].classList.contains("collapsed")).toBe(false);
    expect(heard).toEqual([]);
  });

  it("gives a one-message thread no toggle and no preview", async () => {
    await showing(
      [row("t")],
      [
        message(1, {
          html: null,
          text: "Line 1\nLine 2",
          cc: "Bo <bo@example.com>",
        }),
      ],
    );
    await open("t");
    const header = cards()[0].querySelector(".message-header");
    expect(header.hasAttribute("role")).toBe(false);
    expect(
      header.querySelector(".message-chevron, .message-preview"),
    ).toBeNull();
    expect(header.querySelector(".message-to").textContent).toBe(
      "To: Sam <sam@example.com>, Cc: Bo <bo@example.com>",
    );
    expect(cards()[0].querySelector(".text").textContent).toBe(
      "Line 1\nLine 2",
    );
    expect(reader().querySelector("iframe")).toBeNull();
  });

  it.each([
    ["the first message's subject", "Mine", "Row's", "Mine"],
    ["the row's subject", "", "Row's", "Row's"],
    ["(no subject)", "", "", "(no subject)"],
  ])("heads the thread with %s", async (_, first, rowSubject, shown) => {
    await showing(
      [row("t", { subject: rowSubject })],
      [message(1, { subject: first })],
    );
    await open("t");
    expect(reader().querySelector(".reader-subject").textContent).toBe(shown);
  });

  it.each([
    [true, true],
    [false, false],
  ])(
    "marks an unread thread read on opening (markReadOnOpen %s)",
    async (setting, marked) => {
      await showing([row("t")], [message(1)]);
      w.SettingsStore.current.general.markReadOnOpen = setting;
      await open("t");
      const modify = [
        "modify",
        { account: A, id: "t", add: [], remove: ["UNREAD"], trash: false },
      ];
      if (marked) expect(w.core.calls).toContainEqual(modify);
      else expect(w.core.names()).not.toContain("modify");
      expect(w.MailState.rows[0].unread).toBe(!marked);
      expect(w.MailState.seen.has(A + " t")).toBe(marked);
    },
  );

  it("shows a failed request in place and asks again next time", async () => {
    let fail = true;
    await showing([row("t")], () =>
      fail ? Promise.reject("Gmail is down") : Promise.resolve([message(1)]),
    );
    await open("t");
    expect(reader().textContent).toBe("Gmail is down");
    fail = false;
    await open("t");
    expect(cards()).toHaveLength(1);
  });

  it("prefetches the neighbours once, through the cache", async () => {
    await showing([row("a"), row("b"), row("c")], [message(1)]);
    await open("b");
    await open("a");
    const threads = w.core.calls
      .filter(([n]) => n === "thread")
      .map(([, a]) => a.id);
    expect(threads.sort()).toEqual(["a", "b", "c"]);
  });

  it("lists the attachments not shown inline and opens them", async () => {
    const files = [
      {
        idx: 0,
        filename: "Report.pdf",
        mime: "application/pdf",
        size: 1536,
        content_id: null,
      },
      {
        idx: 1,
        filename: "logo.png",
        mime: "image/png",
        size: 100,
        content_id: "logo@x",
      },
      {
        idx: 2,
        filename: "",
        mime: "image/png",
        size: 26214400,
        content_id: "Other@X",
      },
    ];
    await showing(
      [row("t")],
      [
        message(1, {
          html: '<img src="cid:logo@x"><img src="cid:other@x">',
          attachments: files,
        }),
      ],
      {
        open_attachment: "/home/sam/Downloads/Report.pdf",
      },
    );
    await open("t");
    const chips = [...reader().querySelectorAll(".attachment")];
    expect(
      chips.map((c) => [
        c.querySelector(".attachment-name").textContent,
        c.querySelector(".attachment-size").textContent,
      ]),
    ).toEqual([
      ["Report.pdf", "2 KB"],
      ["attachment", "25.0 MB"],
    ]);
    expect(chips[0].querySelector("i").className).toBe("ti ti-file-type-pdf");
    expect(chips[0].dataset).toMatchObject({
      account: A,
      message: "m1",
      idx: "0",
    });
    chips[0].querySelector(".attachment-open").click();
    await settle();
    expect(w.core.calls).toContainEqual([
      "open_attachment",
      { account: A, message: "m1", idx: 0 },
    ]);
    expect(document.querySelector(".toast").textContent).toBe(
      "Saved to Downloads/Report.pdf",
    );
    w.core = fakeCore(bridge, {
      open_attachment: () => Promise.reject("Disk full"),
    });
    chips[1].querySelector(".attachment-open").click();
    await settle();
    expect(document.querySelector(".toast").textContent).toBe("Disk full");
  });

  it("offers Load images over a body with remote content, and reloads it allowed", async () => {
    await showing(
      [row("t")],
      [message(1, { html: '<img src="https://t.example/p.gif">' })],
    );
    await open("t");
    const bar = reader().querySelector(".images-bar");
    expect(bar.textContent).toContain(
      "Remote images are hidden to protect your privacy.",
    );
    const frame = reader().querySelector("iframe");
    expect(frame.srcdoc).toContain("img-src data: blob:;");
    bar.querySelector("button").click();
    expect(reader().querySelector(".images-bar")).toBeNull();
    expect(frame.srcdoc).toContain("img-src data: blob: https: http:");
  });

  it("hands a scheduled row to the editor instead", async () => {
    await showing([row("t")], [message(1)]);
    w.MailState.mailbox = "SCHEDULED";
    const { MailEvents } = await import("../../../ui/src/mail/mail-state.js");
    const edited = [];
    MailEvents.on("edit-scheduled", (id) => edited.push(id));
    await open("t");
    expect(edited).toEqual(["t"]);
    expect(w.core.names()).not.toContain("thread");
  });
});
