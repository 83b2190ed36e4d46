// The composer over a fake core: autosave, the one chain of saves and deletions, closing with
// each outcome, the From switch, the attachment limit and sending with the undo delay.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const A = "a@example.com";
const B = "b@example.com";

let Composer;
let MailState;
let compose;
let core;
let answers;

// An answer the test gives when it chooses.
function later() {
  let settleWith;
  const promise = new Promise((resolve, reject) => {
    settleWith = { resolve, reject };
  });
  return Object.assign(promise, settleWith);
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  resetDocument();
  answers = {
    save_draft: (args) => Promise.resolve(args.draftId ?? "d1"),
    schedule_send: () => Promise.resolve(7),
    menu: () => Promise.resolve(null),
  };
  core = fakeCore(bridge, {
    save_draft: (args) => answers.save_draft(args),
    schedule_send: (args) => answers.schedule_send(args),
    "plugin:menu|popup": () => answers.menu(),
    suggest_contacts: [],
  });
  ({ MailState } = await import("../../../ui/src/mail/mail-state.js"));
  MailState.accounts = [A, B];
  MailState.scope = null;
  ({ Composer } = await import("../../../ui/src/composer/composer.js"));
  await Composer.newEmail();
  compose = (await import("../../../ui/src/composer/compose.js")).compose;
});
afterEach(() => vi.useRealTimers());

const type = (text) => compose.editor().editor.commands.insertContent(text);
const status = () => document.getElementById("draft-status").textContent;
const error = () => document.getElementById("compose-error").textContent;
const toast = () => document.querySelector(".toast-text")?.textContent ?? null;
const saves = () => core.calls.filter(([name]) => name === "save_draft");
const dialogOpen = () => document.getElementById("composer").open;

describe("saving", () => {
  it("opens and closes at once without saving or a toast", async () => {
    expect(dialogOpen()).toBe(true);
    expect(document.getElementById("compose-title").textContent).toBe(
      "New Email",
    );
    await Composer.close(false);
    expect(saves()).toEqual([]);
    expect(toast()).toBeNull();
    expect(dialogOpen()).toBe(false);
  });

  it("saves 1.5 s after the last change and shows its progress", async () => {
    type("Hello");
    await vi.advanceTimersByTimeAsync(1499);
    expect(saves()).toEqual([]);
    const answer = later();
    answers.save_draft = () => answer;
    await vi.advanceTimersByTimeAsync(1);
    expect(status()).toBe("Saving…");
    answer.resolve("d1");
    await settle();
    expect(status()).toBe("Saved");
    const [, args] = saves()[0];
    expect(args).toMatchObject({ account: A, draftId: null });
    expect(args.draft).toMatchObject({ to: "", body: "Hello", subject: "" });
    expect(args.draft.html).toBe('<p style="margin:0">Hello</p>');
  });

  it("waits 15 s while the attachments pass 1,000,000 bytes", async () => {
    await Composer.close(true);
    await Composer.open(
      {},
      { attachments: [{ name: "a", mime: "", data: "", size: 1_000_001 }] },
    );
    type("x");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
  });

  it("saves once on closing within the delay and says so", async () => {
    type("H");
    await Composer.close(false);
    expect(toast()).toBe("Draft saved");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves()).toHaveLength(1);
  });

  it("a failed autosave says it will retry, and the next save updates the same draft", async () => {
    type("a");
    answers.save_draft = () => Promise.reject("offline");
    await vi.advanceTimersByTimeAsync(1500);
    expect(status()).toBe("Not saved — will retry");
    answers.save_draft = (args) => Promise.resolve(args.draftId ?? "d9");
    type("b");
    await vi.advanceTimersByTimeAsync(1500);
    type("c");
    await vi.advanceTimersByTimeAsync(1500);
    expect(saves().map(([, args]) => args.draftId)).toEqual([null, null, "d9"]);
  });

  it("reopens a draft whose save on closing fails, with its error line", async () => {
    type("Keep me");
    answers.save_draft = () => Promise.reject("offline");
    await Composer.close(false);
    expect(dialogOpen()).toBe(true);
    expect(compose.current.touched).toBe(true);
    expect(compose.editor().getText()).toBe("Keep me");
    expect(error()).toBe(
      "Couldn't save this draft to Gmail, so it's still open. Check your connection and close it again.",
    );
  });
});

describe("a new email after another", () => {
  it("keeps nothing of the last one: fields, attachments, draft or undo", async () => {
    await Composer.close(true);
    await Composer.open(
      {
        cc: "bo@example.org",
        bcc: "cy@example.org",
        subject: "Old",
        body: "<p>Old</p>",
      },
      {
        draftId: "d5",
        attachments: [{ name: "a.txt", mime: "text/plain", data: "", size: 1 }],
      },
    );
    document.getElementById("rcpt-to-input").value = "ann@example.org";
    type(" secret");
    expect(compose.recipients()).toEqual([
      "ann@example.org",
      "bo@example.org",
      "cy@example.org",
    ]);
    await Composer.close(false);
    expect(toast()).toBe("Draft saved");

    await Composer.newEmail();
    expect(compose.fields()).toEqual({
      to: "",
      cc: "",
      bcc: "",
      subject: "",
      body: "<p></p>",
    });
    expect(compose.current).toMatchObject({
      attachments: [],
      draftId: null,
      touched: false,
    });
    expect(document.getElementById("compose-files").hidden).toBe(true);
    expect(document.getElementById("cc-row").hidden).toBe(true);
    const undo = () => compose.editor().editor.commands.undo();
    expect(undo()).toBe(false);
    type("New");
    expect(undo()).toBe(true);
    expect(undo()).toBe(false);
    expect(compose.editor().getText()).toBe("");
    type("Next");
    await vi.advanceTimersByTimeAsync(1500);
    expect(saves().at(-1)[1]).toMatchObject({
      draftId: null,
      draft: { subject: "", to: "" },
    });
  });
});

describe("the chain of saves and deletions", () => {
  it("deletes a discarded draft only after its save in flight has created it", async () => {
    type("x");
    const answer = later();
    answers.save_draft = () => answer;
    await vi.advanceTimersByTimeAsync(1500);
    const closing = Composer.close(true);
    await settle();
    expect(core.names()).not.toContain("delete_draft");
    answer.resolve("d5");
    await closing;
    expect(core.calls.at(-1)).toEqual([
      "delete_draft",
      { account: A, draftId: "d5" },
    ]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(saves()).toHaveLength(1);
  });

  it("a From switch deletes the old account's draft after its create answered, then saves in the new one", async () => {
    type("x");
    const answer = later();
    answers.save_draft = () => answer;
    await vi.advanceTimersByTimeAsync(1500);
    document.querySelector(`#from-row [data-account="${B}"]`).click();
    await settle();
    expect(core.names()).not.toContain("delete_draft");
    answer.resolve("dA");
    await settle();
    expect(core.calls.at(-1)).toEqual([
      "delete_draft",
      { account: A, draftId: "dA" },
    ]);
    answers.save_draft = () => Promise.resolve("dB");
    await vi.advanceTimersByTimeAsync(1500);
    expect(saves().at(-1)[1]).toMatchObject({ account: B, draftId: null });
    expect(document.querySelector("#from-row .on").dataset.account).toBe(B);
  });
});

describe("closing by keys", () => {
  // The editor cancels Escape itself; the composer still reads it.
  const escape = () =>
    document.querySelector(".compose-editor").dispatchEvent(
      new KeyboardEvent("keydown", {
        key: "Escape",
        keyCode: 27,
        bubbles: true,
        cancelable: true,
      }),
    );

  it("Escape twice in a composer with content discards it", async () => {
    type("x");
    await vi.advanceTimersByTimeAsync(1500);
    escape();
    expect(document.getElementById("ask").open).toBe(true);
    expect(document.getElementById("ask-title").textContent).toBe(
      "Close this email?",
    );
    // The second Escape goes to the question, which is the top dialog.
    document
      .getElementById("ask")
      .dispatchEvent(new Event("cancel", { cancelable: true }));
    await settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(dialogOpen()).toBe(false);
    expect(core.calls.at(-1)).toEqual([
      "delete_draft",
      { account: A, draftId: "d1" },
    ]);
  });

  it("Escape in an empty composer closes it at once", async () => {
    escape();
    await settle();
    expect(dialogOpen()).toBe(false);
    expect(document.getElementById("ask").open).toBe(false);
  });
});

describe("keys in the editor", () => {
  const key = (target, init) =>
    target.dispatchEvent(
      new KeyboardEvent("keydown", {
        bubbles: true,
        cancelable: true,
        ...init,
      }),
    );

  it("Ctrl+Return sends without breaking the line", async () => {
    document.getElementById("rcpt-to-input").value = "ann@x.org";
    type("Hi");
    const editor = document.querySelector(".compose-editor");
    key(editor, { key: "Enter", keyCode: 13, ctrlKey: true });
    await vi.waitFor(() => expect(core.names()).toContain("schedule_send"));
    const [, args] = core.calls.find(([name]) => name === "schedule_send");
    expect(args.draft.html).toBe('<p style="margin:0">Hi</p>');
  });

  it("Escape in the link field ends linking and leaves the composer open", async () => {
    type("here");
    compose.editor().editor.commands.setTextSelection({ from: 1, to: 5 });
    compose.editor().startLink();
    const field = document.querySelector("#format-bar input");
    expect(document.activeElement).toBe(field);
    key(field, { key: "Escape", keyCode: 27 });
    await settle();
    expect(
      document.getElementById("format-bar").classList.contains("linking"),
    ).toBe(false);
    expect(document.getElementById("ask").open).toBe(false);
    expect(dialogOpen()).toBe(true);
  });

  it("an empty draft with a text signature types on its top line", async () => {
    await Composer.close(true);
    const { SettingsStore } =
      await import("../../../ui/src/base/settings-store.js");
    SettingsStore.current.composer.signature = "Ann";
    await Composer.newEmail();
    const { editor } = compose.editor();
    expect(editor.getHTML()).toBe("<p></p><p></p><p>-- </p><p>Ann</p>");
    editor.commands.setTextSelection(3);
    expect(editor.state.selection.from).toBe(1);
    editor.commands.insertContent("Hello");
    expect(editor.getHTML()).toBe("<p>Hello</p><p></p><p>-- </p><p>Ann</p>");
    expect(compose.draft().body).toBe("Hello\n\n-- \nAnn");
  });
});

describe("an HTML signature", () => {
  const hostile =
    '<b>Ann</b><img src="x" onerror="parent.hit()"><script>parent.hit()</script>' +
    '<form action="https://evil.example/"><input name="q"></form><a href="javascript:parent.hit()">site</a>';

  // [name, stored HTML, the sent HTML's signature, the sent text after "-- "]
  it.each([
    [
      "is sent as it was cleaned",
      hostile,
      '<div class="signature"><b>Ann</b><img src="x"><a>site</a></div>',
      "Annsite",
    ],
    [
      "that cleans to nothing adds no signature",
      "<script>parent.hit()</script>",
      null,
      null,
    ],
  ])("%s", async (_, html, sent, text) => {
    await Composer.close(true);
    const { SettingsStore } =
      await import("../../../ui/src/base/settings-store.js");
    SettingsStore.setAccountPref(A, "signature", {
      mode: "html",
      text: "",
      html,
    });
    MailState.scope = [A];
    await Composer.newEmail();
    const draft = compose.draft();
    const signature =
      new DOMParser()
        .parseFromString(draft.html, "text/html")
        .querySelector(".signature")?.outerHTML ?? null;
    expect(signature).toBe(sent);
    expect(draft.body.split("-- \n")[1] ?? null).toBe(text);
    expect(draft.html).not.toMatch(/onerror|script|form|javascript/i);
  });
});

describe("attachments", () => {
  it("refuses a file that would pass the limit before reading it", async () => {
    // The engine reads files on its own timers.
    vi.useRealTimers();
    await Composer.close(true);
    await Composer.open(
      {},
      {
        attachments: [
          { name: "big.bin", mime: "", data: "", size: 20_000_000 },
        ],
      },
    );
    const small = new File(["hello"], "a.txt", { type: "text/plain" });
    const seven = { name: "seven.bin", size: 7_000_000, type: "" };
    await compose.addFiles([small, seven, small]);
    await vi.waitFor(() => expect(error()).not.toBe(""));
    expect(error()).toBe(
      "Attachments can't go over 25.0 MB in total (Gmail's limit)",
    );
    expect(compose.current.attachments.map((file) => file.name)).toEqual([
      "big.bin",
      "a.txt",
    ]);
    expect(compose.current.attachments[1]).toMatchObject({
      mime: "text/plain",
      data: btoa("hello"),
      size: 5,
    });
  });

  it("says which file it couldn't read and attaches the rest", async () => {
    vi.useRealTimers();
    await Composer.close(true);
    await Composer.open({});
    // Not a readable file: the engine's reader fails on it, as on a dropped folder.
    const folder = { name: "Photos", size: 0, type: "" };
    const small = new File(["hello"], "a.txt", { type: "text/plain" });
    await compose.addFiles([folder, small]);
    await vi.waitFor(() =>
      expect(compose.current.attachments.map((file) => file.name)).toEqual([
        "a.txt",
      ]),
    );
    expect(error()).toBe("Couldn't attach Photos");
  });
});

describe("sending", () => {
  const setTo = (text) => {
    const input = document.getElementById("rcpt-to-input");
    input.value = text;
  };

  it.each([
    ["", "", "Add at least one recipient"],
    ["ann@x.org, nobody", "", "Check this address: nobody"],
  ])("refuses To %j Cc %j with %j", async (to, cc, problem) => {
    setTo(to);
    await compose.send();
    expect(error()).toBe(problem);
    expect(core.names()).not.toContain("schedule_send");
  });

  it("schedules from the send-later button pressed as soon as a new email shows", async () => {
    answers.menu = () => Promise.resolve("tomorrow");
    setTo("ann@example.org");
    document.getElementById("send-later").click();
    const scheduled = () =>
      core.calls.filter(([name]) => name === "schedule_send");
    await vi.waitFor(() => expect(scheduled()).toHaveLength(1));
    expect(scheduled()[0][1]).toMatchObject({
      draft: { to: "ann@example.org" },
    });
    expect(dialogOpen()).toBe(false);
  });

  it("sends with an empty To and a valid Cc", async () => {
    document.getElementById("rcpt-cc-input").value = "cc@x.org";
    await compose.send();
    expect(core.names()).toContain("schedule_send");
  });

  it("schedules the send, counts down, and Undo reopens the same draft", async () => {
    setTo("ann@x.org");
    document.querySelector('#compose-form [name="subject"]').value = "Hi";
    type("Body");
    const now = Date.now();
    await compose.send();
    expect(dialogOpen()).toBe(false);
    const [, args] = core.calls.find(([name]) => name === "schedule_send");
    expect(args).toMatchObject({
      account: A,
      draftId: "d1",
      sendAt: now + 5000,
    });
    expect(args.ui).toEqual({
      fields: {
        to: "ann@x.org",
        cc: "",
        bcc: "",
        subject: "Hi",
        body: "<p>Body</p>",
      },
      opts: { title: "New Email", context: null },
    });
    expect(toast()).toBe("Sending in 5s…");
    await vi.advanceTimersByTimeAsync(3000);
    expect(toast()).toBe("Sending in 2s…");
    document.querySelector(".toast-action").click();
    await settle();
    expect(core.calls.at(-1)).toEqual([
      "reschedule",
      { account: A, id: 7, sendAt: null },
    ]);
    expect(dialogOpen()).toBe(true);
    expect(compose.current).toMatchObject({ draftId: "d1", touched: true });
    expect(compose.editor().getText()).toBe("Body");
  });

  it("stays open with the error when saving before the send fails", async () => {
    setTo("ann@x.org");
    answers.save_draft = () => Promise.reject("offline");
    await compose.send();
    expect(dialogOpen()).toBe(true);
    expect(error()).toBe(
      "Couldn't save it to Drafts, so it wasn't sent. Check your connection and try again",
    );
  });

  it("sends at once with no undo delay, and keeps the composer on a failure", async () => {
    const { SettingsStore } =
      await import("../../../ui/src/base/settings-store.js");
    SettingsStore.current.composer.undoSendSeconds = 0;
    setTo("ann@x.org");
    core.calls.length = 0;
    bridge.invoke.mockImplementationOnce(() =>
      Promise.reject("Attachments are over Gmail's 25 MB limit"),
    );
    await compose.send();
    expect(error()).toBe("Attachments are over Gmail's 25 MB limit");
    expect(document.querySelector(".compose-send").disabled).toBe(false);
    await compose.send();
    expect(dialogOpen()).toBe(false);
    expect(toast()).toBe("Message sent");
  });
});
