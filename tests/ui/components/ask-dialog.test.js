import { describe, expect, it } from "vitest";
import { AskDialog } from "../../../ui/src/components/ask-dialog.js";

const dialog = document.getElementById("ask");
const $ = (selector) => dialog.querySelector(selector);
const input = () => $("input");
const type = (text) => () => (input().value = text);

// The dialog's box is 100..400 on both axes; the backdrop lies around it.
dialog.getBoundingClientRect = () => ({
  left: 100,
  top: 100,
  right: 400,
  bottom: 400,
  width: 300,
  height: 300,
});
const clickDialogAt = (x, y) =>
  dialog.dispatchEvent(
    new MouseEvent("click", { bubbles: true, clientX: x, clientY: y }),
  );

// The ways a user can end the dialog.
const gestures = {
  ok: () => $("[data-ok]").click(),
  cancel: () => $("[data-cancel]").click(),
  alt: () => $("[data-alt]").click(),
  backdrop: () => clickDialogAt(5, 5),
  padding: () => clickDialogAt(150, 150),
  inside: () => $("p").click(),
  escape: () => dialog.dispatchEvent(new Event("cancel", { cancelable: true })),
  // Escape pressed twice: the engine closes the dialog with no cancelable event first.
  forcedClose: () => dialog.close(),
  enter: () =>
    input().dispatchEvent(
      new KeyboardEvent("keydown", {
        key: "Enter",
        bubbles: true,
        cancelable: true,
      }),
    ),
};

async function answer(call, ...steps) {
  const result = call();
  expect(AskDialog.isOpen()).toBe(true);
  for (const step of steps)
    typeof step === "function" ? step() : gestures[step]();
  const value = await result;
  expect(AskDialog.isOpen()).toBe(false);
  return value;
}

describe("AskDialog.ask", () => {
  it("fills the dialog as text and focuses OK", async () => {
    const result = AskDialog.ask({
      title: "<b>Delete</b>",
      message: "Gone & <i>forever</i>",
      confirm: "Delete",
      danger: true,
    });
    expect($("#ask-title").textContent).toBe("<b>Delete</b>");
    expect($("p").textContent).toBe("Gone & <i>forever</i>");
    expect(dialog.querySelector("b, i:not(.ti)")).toBeNull();
    expect($("[data-ok]").textContent).toBe("Delete");
    expect($("[data-ok]").classList.contains("danger")).toBe(true);
    expect($("[data-cancel]").textContent).toBe("Cancel");
    expect($("[data-alt]").hidden).toBe(true);
    expect(document.activeElement).toBe($("[data-ok]"));
    gestures.cancel();
    expect(await result).toBeNull();
  });

  it.each([
    ["OK", {}, "ok", "ok"],
    ["Cancel", {}, "cancel", null],
    ["the third button", { alt: "Discard" }, "alt", "alt"],
    ["the backdrop", {}, "backdrop", null],
    ["Escape", { alt: "Discard" }, "escape", null],
    [
      "Escape with escapeIsAlt",
      { alt: "Discard", escapeIsAlt: true },
      "escape",
      "alt",
    ],
    ["a forced close", {}, "forcedClose", null],
    [
      "a forced close with escapeIsAlt",
      { alt: "Discard", escapeIsAlt: true },
      "forcedClose",
      "alt",
    ],
  ])("%s answers as it should", async (_, options, gesture, expected) => {
    expect(
      await answer(() => AskDialog.ask({ title: "Q", ...options }), gesture),
    ).toBe(expected);
  });

  it("clicks inside the content or its padding do not answer, and old handlers do not linger", async () => {
    const first = answer(
      () => AskDialog.ask({ title: "One" }),
      "inside",
      "padding",
      "ok",
    );
    expect(await first).toBe("ok");
    // A second question must not be answered by the first one's handlers.
    const second = AskDialog.ask({ title: "Two", alt: "Other" });
    expect($("[data-alt]").hidden).toBe(false);
    expect($("[data-ok]").classList.contains("danger")).toBe(false);
    gestures.alt();
    expect(await second).toBe("alt");
  });

  it.each([
    ["ok", true],
    ["cancel", false],
    ["escape", false],
  ])("confirm answered by %s gives %s", async (gesture, expected) => {
    expect(
      await answer(
        () => AskDialog.confirm({ title: "Sure?", confirm: "OK" }),
        gesture,
      ),
    ).toBe(expected);
  });
});

describe("AskDialog.prompt", () => {
  it.each([
    ["OK gives the trimmed text", [type("  Work  "), "ok"], "Work"],
    ["Enter in the field presses OK", [type("Home"), "enter"], "Home"],
    ["blanks give null", [type("   "), "ok"], null],
    ["Cancel gives null", [type("Work"), "cancel"], null],
    ["Escape gives null", [type("Work"), "escape"], null],
    ["the starting text is kept", ["ok"], "Start"],
  ])("%s", async (_, steps, expected) => {
    expect(
      await answer(
        () => AskDialog.prompt({ title: "Name", value: "Start" }),
        ...steps,
      ),
    ).toBe(expected);
    expect(input().hidden).toBe(true);
  });

  it("shows the field with its text selected and focused", async () => {
    const result = AskDialog.prompt({ title: "Rename", value: "Old" });
    expect(input().hidden).toBe(false);
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 3]);
    gestures.cancel();
    await result;
  });
});

describe("AskDialog.promptColour", () => {
  const colors = [
    { name: "Red", attributes: { class: "label-dot", "data-color": "fb4c2f" } },
    {
      name: "Blue",
      attributes: { class: "label-dot", "data-color": "4a86e8" },
    },
  ];
  const swatch = (name) => () =>
    $(`.ask-swatches [data-name="${name}"]`).click();

  it("draws one radio swatch per colour, the first checked", async () => {
    const result = AskDialog.promptColour({ title: "New label", colors });
    const swatches = [
      ...dialog.querySelectorAll('.ask-swatches [role="radio"]'),
    ];
    expect($(".ask-swatches").hidden).toBe(false);
    expect(
      swatches.map((s) => [
        s.getAttribute("aria-label"),
        s.dataset.color,
        s.getAttribute("aria-checked"),
      ]),
    ).toEqual([
      ["Red", "fb4c2f", "true"],
      ["Blue", "4a86e8", "false"],
    ]);
    swatch("Blue")();
    expect(swatches.map((s) => s.getAttribute("aria-checked"))).toEqual([
      "false",
      "true",
    ]);
    gestures.cancel();
    await result;
    expect($(".ask-swatches").hidden).toBe(true);
  });

  it.each([
    [
      "the first colour unless another is chosen",
      [type("Travel"), "ok"],
      { text: "Travel", color: "Red" },
    ],
    [
      "the chosen colour",
      [type("Travel"), swatch("Blue"), "enter"],
      { text: "Travel", color: "Blue" },
    ],
    ["null when cancelled", [type("Travel"), swatch("Blue"), "cancel"], null],
    ["null for blank text", [type(" "), "ok"], null],
  ])("answers %s", async (_, steps, expected) => {
    expect(
      await answer(
        () => AskDialog.promptColour({ title: "New label", colors }),
        ...steps,
      ),
    ).toEqual(expected);
  });
});
