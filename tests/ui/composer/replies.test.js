// Replies, forwards and reopened drafts over a fake core: who they go to, their subjects, the
// quoted message, the threading fields, the copied attachments and the signature swap.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const ME = "me@example.com";
const OTHER = "other@example.com";

let Composer;
let compose;
let replies;
let MailState;
let SettingsStore;
let core;
let answers;

const message = (fields) => ({
  id: "m1",
  sender: "Ann Lee <ann@example.com>",
  recipients: ME,
  cc: "",
  date: Date.UTC(2026, 0, 5, 9, 30),
  subject: "Plans",
  message_id: "<m1@example.com>",
  refs: "<m0@example.com>",
  html: null,
  text: "See you",
  reply_to: "",
  attachments: [],
  ...fields,
});

beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  answers = {};
  core = fakeCore(bridge, {
    save_draft: (args) => Promise.resolve(args.draftId ?? "d1"),
    suggest_contacts: [],
    thread: (args) => Promise.resolve(answers.thread?.(args) ?? []),
    find_draft: (args) => Promise.resolve(answers.find_draft?.(args) ?? null),
    attachment_data: (args) => answers.attachment_data(args),
  });
  ({ MailState } = await import("../../../ui/src/mail/mail-state.js"));
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  MailState.accounts = [ME, OTHER];
  MailState.scope = null;
  MailState.thread = { account: ME, id: "t1" };
  ({ Composer } = await import("../../../ui/src/composer/composer.js"));
  compose = (await import("../../../ui/src/composer/compose.js")).compose;
  replies = await import("../../../ui/src/composer/replies.js");
});

const chips = (id) => {
  const text = compose.draft()[id];
  return text ? text.split(", ") : [];
};

describe("who a reply goes to", () => {
  it.each([
    [
      "someone's mail goes back to them",
      "reply",
      {},
      ["Ann Lee <ann@example.com>"],
      [],
    ],
    [
      "a Reply-To with several addresses and a comma in a quoted name wins",
      "reply",
      { reply_to: '"Lee, Ann" <ann@example.com>, list@example.com' },
      ['"Lee, Ann" <ann@example.com>', "list@example.com"],
      [],
    ],
    [
      "my own mail goes to its To list",
      "reply",
      {
        sender: `Me <${ME}>`,
        recipients: "bob@example.com, Cy <cy@example.com>",
      },
      ["bob@example.com", "Cy <cy@example.com>"],
      [],
    ],
    [
      "reply all leaves me out and does not repeat To in Cc, even with a name",
      "all",
      {
        recipients: `${ME}, Bob <bob@example.com>`,
        cc: `"Ann L." <ANN@example.com>, ${OTHER.toUpperCase()}, Bob <bob@example.com>, dee@example.com`,
      },
      ["Ann Lee <ann@example.com>"],
      ["Bob <bob@example.com>", "dee@example.com"],
    ],
    [
      "a group's members are the addresses, whole",
      "all",
      { recipients: 'Team: "Ng, Al" <al@example.com>, bo@example.com;' },
      ["Ann Lee <ann@example.com>"],
      ['"Ng, Al" <al@example.com>', "bo@example.com"],
    ],
  ])("%s", (_, kind, fields, to, cc) => {
    expect(replies.replyRecipients(kind, message(fields), [ME, OTHER])).toEqual(
      { to, cc },
    );
  });
});

describe("subjects", () => {
  it.each([
    ["Plans", "Re: Plans", "Fwd: Plans"],
    ["RE: Plans", "RE: Plans", "Fwd: RE: Plans"],
    ["Fw: Plans", "Re: Fw: Plans", "Fw: Plans"],
    ["FWD:Plans", "Re: FWD:Plans", "FWD:Plans"],
    ["Fwd Plans", "Re: Fwd Plans", "Fwd: Fwd Plans"],
    ["Re Plans", "Re: Re Plans", "Fwd: Re Plans"],
    ["", "Re: ", "Fwd: "],
  ])("%j", (subject, reply, forward) => {
    expect(replies.replySubject(subject)).toBe(reply);
    expect(replies.forwardSubject(subject)).toBe(forward);
  });
});

describe("the quoted message", () => {
  it("starts with the attribution and the forwarding header", () => {
    const m = message({ sender: '"Lee, Ann" <ann@example.com>' });
    expect(replies.attribution(m, "5 Jan")).toBe("On 5 Jan, Lee, Ann wrote:");
    expect(replies.forwardHeader(m, "5 Jan")).toEqual([
      "---------- Forwarded message ----------",
      'From: "Lee, Ann" <ann@example.com>',
      "Date: 5 Jan",
      "Subject: Plans",
      `To: ${ME}`,
    ]);
  });

  it("quotes sanitised HTML without its inline images, and text from the HTML", () => {
    const block = replies.quoteBlock(
      message({
        text: null,
        html: '<p onclick="x()">Hi <b>there</b></p><img src="CID:logo@x"><img src="https://e.com/a.png"><script>bad()</script>',
      }),
      ["On it, Ann wrote:"],
    );
    const div = new DOMParser()
      .parseFromString(block, "text/html")
      .querySelector("[data-quote]");
    const quoted = div.getAttribute("data-quote");
    expect(quoted).toContain("<b>there</b>");
    expect(quoted).toContain("https://e.com/a.png");
    expect(quoted).not.toMatch(/cid:|script|onclick/i);
    expect(div.getAttribute("data-text")).toBe("Hi there");
    expect(block.startsWith("<p></p><p>On it, Ann wrote:</p><div")).toBe(true);
  });

  it("quotes plain text as paragraphs, escaped", () => {
    const block = replies.quoteBlock(message({ text: "a <b>\nc" }), ["h"]);
    const div = new DOMParser()
      .parseFromString(block, "text/html")
      .querySelector("[data-quote]");
    expect(div.getAttribute("data-quote")).toBe("<p>a &lt;b&gt;</p><p>c</p>");
    expect(div.getAttribute("data-text")).toBe("a <b>\nc");
  });
});

describe("Composer.reply", () => {
  it("a reply of the thread's last message carries its threading fields and the quote", async () => {
    answers.thread = () => [
      message({ id: "m0" }),
      message({ message_id: "<last@x>" }),
    ];
    await Composer.reply("reply");
    expect(document.getElementById("compose-title").textContent).toBe("Reply");
    expect(chips("to")).toEqual(["Ann Lee <ann@example.com>"]);
    expect(document.querySelector("#compose-form [name=subject]").value).toBe(
      "Re: Plans",
    );
    const draft = compose.draft();
    expect(draft).toMatchObject({
      thread_id: "t1",
      in_reply_to: "<last@x>",
      references: "<m0@example.com>",
    });
    expect(draft.body).toMatch(/^\n\nOn .*, Ann Lee wrote:\n> See you$/);
  });

  it("quotes nothing when the settings say so; a forward still does", async () => {
    SettingsStore.current.composer.quoteOriginal = false;
    await Composer.reply("all", message({}));
    expect(compose.draft().body).toBe("");
    await Composer.close(true);
    await Composer.reply("forward", message({}));
    expect(compose.draft().body).toContain(
      "---------- Forwarded message ----------",
    );
    expect(compose.draft().thread_id).toBeUndefined();
    expect(chips("to")).toEqual([]);
  });

  it("a forward copies every attachment that fits, in order, and sending waits for them", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    answers.attachment_data = ({ idx }) =>
      idx === 0
        ? held.then(() => "QUJD")
        : idx === 2
          ? Promise.reject("gone")
          : Promise.resolve("WFla");
    const m = message({
      attachments: [
        {
          idx: 0,
          filename: "logo.png",
          mime: "image/png",
          size: 3,
          content_id: "logo",
        },
        { idx: 1, filename: "", mime: "text/plain", size: 3, content_id: null },
        {
          idx: 2,
          filename: "lost.pdf",
          mime: "application/pdf",
          size: 3,
          content_id: null,
        },
        {
          idx: 3,
          filename: "huge.iso",
          mime: "",
          size: 26_214_400,
          content_id: null,
        },
      ],
    });
    const { Toast } = await import("../../../ui/src/components/toast.js");
    const toasts = vi.spyOn(Toast, "show");
    await Composer.reply("forward", m);
    const input = document.getElementById("rcpt-to-input");
    input.value = "bob@example.com";
    SettingsStore.current.composer.undoSendSeconds = 0;
    const sent = Composer.send();
    await settle();
    expect(core.names()).not.toContain("send");
    release();
    await sent;
    const [, args] = core.calls.find(([name]) => name === "send");
    expect(args.draft.attachments).toEqual([
      { name: "logo.png", mime: "image/png", data: "QUJD", size: 3 },
      { name: "attachment", mime: "text/plain", data: "WFla", size: 3 },
    ]);
    expect(
      core.calls
        .filter(([name]) => name === "attachment_data")
        .map(([, a]) => a),
    ).toEqual([
      { account: ME, message: "m1", idx: 0 },
      { account: ME, message: "m1", idx: 1 },
      { account: ME, message: "m1", idx: 2 },
    ]);
    expect(toasts).toHaveBeenCalledWith("Couldn't attach lost.pdf");
    expect(document.getElementById("compose-error").textContent).toBe(
      "huge.iso wasn't attached. Attachments can't go over 25.0 MB in total (Gmail's limit)",
    );
    expect(core.names()).not.toContain("save_draft");
  });
});

describe("Composer.openDraft", () => {
  const draftMessage = message({
    id: "dm",
    sender: ME,
    recipients: "bob@example.com",
    cc: "cy@example.com",
    subject: "Re: Plans",
    refs: "<m0@example.com> <m1@example.com>",
    html: '<p>Sure</p><blockquote class="gmail_quote"><p>See you</p><img src="cid:x"></blockquote>',
    text: "Sure",
    attachments: [
      {
        idx: 0,
        filename: "a.txt",
        mime: "text/plain",
        size: 2,
        content_id: null,
      },
    ],
  });

  it("reopens the draft with its fields, its quote, its attachments and the reply's context", async () => {
    answers.find_draft = () => ["r1", "dm", "boss@example.com"];
    answers.thread = () => [message({}), draftMessage];
    answers.attachment_data = () => Promise.resolve("aGk=");
    expect(await Composer.openDraft("t1", ME)).toBe(true);
    expect(document.getElementById("compose-title").textContent).toBe("Draft");
    expect([chips("to"), chips("cc"), chips("bcc")]).toEqual([
      ["bob@example.com"],
      ["cy@example.com"],
      ["boss@example.com"],
    ]);
    await settle();
    const html = compose.editor().getHTML();
    expect(html).toContain("data-quote");
    expect(html).not.toContain("cid:");
    expect(compose.current).toMatchObject({
      draftId: "r1",
      touched: false,
      inline: false,
    });
    expect(compose.draft()).toMatchObject({
      subject: "Re: Plans",
      thread_id: "t1",
      in_reply_to: "<m1@example.com>",
      references: "<m0@example.com> <m1@example.com>",
      attachments: [
        { name: "a.txt", mime: "text/plain", data: "aGk=", size: 2 },
      ],
    });
  });

  it.each([
    ["no draft", () => null, () => [draftMessage]],
    [
      "a draft whose message is not in the thread",
      () => ["r1", "dm", ""],
      () => [message({})],
    ],
    [
      "a failed thread",
      () => ["r1", "dm", ""],
      () => Promise.reject("offline"),
    ],
  ])("answers false for %s", async (_, found, thread) => {
    answers.find_draft = found;
    answers.thread = thread;
    expect(await Composer.openDraft("t1", ME)).toBe(false);
    expect(compose.isOpen()).toBe(false);
  });

  it("closed before its attachments arrived, it saves them with it", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    answers.find_draft = () => ["r1", "dm", ""];
    answers.thread = () => [draftMessage];
    answers.attachment_data = () => held.then(() => "aGk=");
    await Composer.openDraft("t1", ME);
    const closed = Composer.close(false);
    await settle();
    expect(core.names()).not.toContain("save_draft");
    release();
    await closed;
    const [, args] = core.calls.find(([name]) => name === "save_draft");
    expect(args.draftId).toBe("r1");
    expect(args.draft.attachments.map((file) => file.name)).toEqual(["a.txt"]);
  });

  it("a thread of the draft alone opens it without context", async () => {
    answers.find_draft = () => ["r1", "dm", ""];
    answers.thread = () => [{ ...draftMessage, attachments: [] }];
    expect(await Composer.openDraft("t1", ME)).toBe(true);
    expect(compose.current.context).toBeNull();
  });
});

describe("swapSignature", () => {
  const sign = (address, signature) => {
    SettingsStore.current.accounts = {
      ...(SettingsStore.current.accounts ?? {}),
      [address]: {
        ...(SettingsStore.current.accounts?.[address] ?? {}),
        signature,
      },
    };
  };

  it.each([
    [
      "text to none removes it",
      { mode: "text", text: "Ann", html: "" },
      null,
      "<p>Hi</p>",
      "<p>Hi</p>",
    ],
    [
      "none to text appends it",
      null,
      { mode: "text", text: "Bo", html: "" },
      "<p>Hi</p>",
      "<p>Hi</p><p></p><p>-- </p><p>Bo</p>",
    ],
    [
      "text to HTML",
      { mode: "text", text: "Ann", html: "" },
      { mode: "html", text: "", html: "<b>Bo</b>" },
      "<p>Hi</p>",
      "<p>Hi</p><p></p>SIGNATURE<p></p>",
    ],
    [
      "none into a mail with a block quote leaves it",
      null,
      { mode: "text", text: "Bo", html: "" },
      "<blockquote><p>x</p></blockquote>",
      null,
    ],
  ])("%s", async (_, from, to, typed, expected) => {
    sign(ME, from ?? { mode: "text", text: "", html: "" });
    sign(OTHER, to ?? { mode: "text", text: "", html: "" });
    await Composer.open(
      { body: typed + compose.newBody(ME).slice("<p></p>".length) },
      { account: ME },
    );
    const before = compose.editor().getHTML();
    Composer.swapSignature(ME, OTHER);
    const after = compose.editor().getHTML();
    if (expected === null) expect(after).toBe(before);
    else
      expect(
        after.replace(/<div data-signature[^>]*><\/div>/, "SIGNATURE"),
      ).toBe(expected);
  });
});
