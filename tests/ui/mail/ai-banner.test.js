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

const row = (id) => threadRow(A, id);
const message = (subject) => ({
  id: "m-" + subject,
  sender: "Ann <ann@example.com>",
  recipients: "me@example.com",
  cc: "",
  date: Date.UTC(2026, 5, 10),
  subject,
  message_id: "",
  refs: "",
  html: null,
  text: "Hello",
  reply_to: "",
  attachments: [],
});

const banner = () => document.querySelector("#reader .ai-labelled");
const toasts = () =>
  [...document.querySelectorAll(".toast-text")].map((t) => t.textContent);

describe("the AI-label banner", () => {
  const w = useMainWindow(bridge);

  async function opened(answers, id = "t") {
    w.core = fakeCore(bridge, {
      labels: labelRows,
      threads: [row("t"), row("u")],
      thread: ({ id: thread }) =>
        Promise.resolve([message("Subject " + thread)]),
      ...answers,
    });
    await w.showWith([A]);
    const { MessageView } =
      await import("../../../ui/src/mail/message-view.js");
    MessageView.openThread({ account: A, id });
    await settle();
    return MessageView;
  }

  it.each([
    [
      "the account's label names, or the id of a label since deleted",
      ["Label_2", "Label_9"],
      "Labelled by AI: <b>Work</b>, Label_9",
    ],
    ["nothing for a thread without AI labels", [], null],
    [
      "nothing when the question fails",
      () => Promise.reject("no such thread"),
      null,
    ],
  ])("shows %s", async (_, answer, text) => {
    await opened({ ai_labels: answer });
    expect(w.core.calls).toContainEqual(["ai_labels", { account: A, id: "t" }]);
    expect(
      banner()?.querySelector(".ai-labelled-text").textContent ?? null,
    ).toBe(text);
    if (text) {
      // Right under the subject, with the label names as text.
      expect(banner().previousElementSibling.className).toBe("reader-subject");
      expect(banner().querySelector("b")).toBeNull();
    }
  });

  it("Undo takes the labels off, removes the banner and says so", async () => {
    await opened({ ai_labels: ["Label_1"] });
    banner().querySelector("button").click();
    await settle();
    expect(w.core.calls.at(-1)).toEqual([
      "ai_undo_labels",
      { account: A, id: "t" },
    ]);
    expect(banner()).toBeNull();
    expect(toasts()).toEqual(["AI labels removed"]);
  });

  it("a failed Undo shows the error and keeps the button off", async () => {
    await opened({
      ai_labels: ["Label_1"],
      ai_undo_labels: () => Promise.reject("a@example.com isn't signed in"),
    });
    const undo = banner().querySelector("button");
    undo.click();
    await settle();
    expect(toasts()).toEqual(["a@example.com isn't signed in"]);
    expect(banner()).not.toBeNull();
    expect(undo.disabled).toBe(true);
  });

  it("an answer for a thread left behind shows nothing on the next one", async () => {
    let answer;
    const MessageView = await opened({
      ai_labels: ({ id }) =>
        id === "t"
          ? new Promise((resolve) => (answer = resolve))
          : Promise.resolve([]),
    });
    MessageView.openThread({ account: A, id: "u" });
    await settle();
    answer(["Label_1"]);
    await settle();
    expect(document.querySelector("#reader .reader-subject").textContent).toBe(
      "Subject u",
    );
    expect(banner()).toBeNull();
  });
});
