// Writing with AI in the composer on the real editor: what a request works on, the conversation
// it sends, the menu it offers, and how the answer goes back in.
import { beforeEach, describe, expect, it } from "vitest";
import { ComposerEditor } from "../../../ui/src/composer/editor.js";
import {
  aiTarget,
  conversationText,
  menuItems,
  runRequest,
} from "../../../ui/src/composer/ai-writing.js";
import { resetDocument } from "../page-document.js";

let editor;
beforeEach(() => {
  resetDocument();
  editor = new ComposerEditor({
    body: document.getElementById("compose-body"),
    bar: document.getElementById("format-bar"),
  });
});

const quote = '<div data-quote="&lt;p&gt;Old&lt;/p&gt;" data-text="Old"></div>';
const state = () => editor.editor.state;

// Selects the first occurrence of `text` through the last of `through` (or `text` alone).
function select(text, through = text) {
  let from = null;
  let to = null;
  state().doc.descendants((node, pos) => {
    if (!node.isText) return;
    const at = node.text.indexOf(text);
    if (from === null && at >= 0) from = pos + at;
    const end = node.text.lastIndexOf(through);
    if (end >= 0) to = pos + end + through.length;
  });
  editor.editor.commands.setTextSelection({ from, to });
}

describe("aiTarget", () => {
  it.each([
    [
      "a selection inside a line",
      "<p>Hello there world</p>",
      ["there"],
      "there",
    ],
    [
      "a selection over two paragraphs",
      "<p>one two</p><p>three four</p>",
      ["two", "three"],
      "two\n\nthree",
    ],
  ])("%s is the selected text", (_, html, [text, through], expected) => {
    editor.setContent(html);
    select(text, through);
    expect(aiTarget(state())).toMatchObject({
      text: expected,
      selection: true,
    });
  });

  it("a selected signature is no selection: the message above it is the target", () => {
    editor.setContent("<p>Note</p><div data-signature></div>");
    editor.editor.commands.setNodeSelection(6);
    expect(aiTarget(state())).toMatchObject({
      from: 0,
      to: 6,
      text: "Note",
      selection: false,
    });
  });

  // Each case: the document, the target's text, and the block the range stops before.
  it.each([
    [
      "above a text signature",
      "<p>  Hi Ann,</p><p>See you<br>soon</p><p></p><p>-- </p><p>Bo</p>",
      "Hi Ann,\n\nSee you\nsoon",
      "-- ",
    ],
    [
      "above an HTML signature",
      "<p>Note</p><div data-signature></div>",
      "Note",
      "signature",
    ],
    [
      "above a reply's attribution",
      `<p>Thanks!</p><p>On Mon, Ann wrote:</p>${quote}`,
      "Thanks!",
      "On Mon, Ann wrote:",
    ],
    [
      "above a forwarded message",
      "<p>FYI</p><p>---------- Forwarded message ---------</p><p>From: Ann</p>",
      "FYI",
      "---------- Forwarded message ---------",
    ],
    [
      "above a block quotation",
      "<p>a</p><blockquote><p>q</p></blockquote><p>b</p>",
      "a",
      "blockquote",
    ],
    ["with no end", "<p>just</p><p>this</p>", "just\n\nthis", null],
    ["in a draft with nothing typed", "<p></p><p>-- </p><p>Bo</p>", "", "-- "],
    [
      "in a reply with nothing typed",
      `<p></p><p>On Mon, Ann wrote:</p>${quote}`,
      "",
      "On Mon, Ann wrote:",
    ],
  ])("without a selection it is the message %s", (_, html, text, stop) => {
    editor.setContent(html);
    editor.caretToStart();
    const target = aiTarget(state());
    expect(target).toMatchObject({ from: 0, text, selection: false });
    const next = state().doc.resolve(target.to).nodeAfter;
    const named =
      next &&
      (next.type.name === "paragraph" ? next.textContent : next.type.name);
    expect(named).toBe(stop);
  });
});

const button = () => {
  const b = document.createElement("button");
  document.body.append(b);
  return b;
};

async function run(answer) {
  const statuses = [];
  const b = button();
  await runRequest({
    button: b,
    editor: editor.editor,
    target: aiTarget(state()),
    setStatus: (text) => statuses.push(text),
    ask: () =>
      answer instanceof Error
        ? Promise.reject(answer.message)
        : Promise.resolve(answer),
  });
  return { statuses, button: b };
}

const toast = () => document.querySelector(".toast-text")?.textContent ?? null;

describe("the answer", () => {
  it("replaces only the selection, joining the text around it", async () => {
    editor.setContent("<p>Hello there world</p><p>-- </p><p>Bo</p>");
    select("there");
    await run("dear\nfriend");
    expect(editor.getHTML()).toBe(
      "<p>Hello dear</p><p>friend world</p><p>-- </p><p>Bo</p>",
    );
  });

  it("replaces the message and leaves the signature and the quote", async () => {
    editor.setContent(
      `<p>hi ann</p><p>thx</p><p>On Mon, Ann wrote:</p>${quote}`,
    );
    editor.caretToStart();
    await run("Hi Ann,\n\nThanks!");
    const html = editor.getHTML();
    expect(
      html.startsWith(
        "<p>Hi Ann,</p><p></p><p>Thanks!</p><p>On Mon, Ann wrote:</p>",
      ),
    ).toBe(true);
    expect(html).toContain("data-quote");
  });

  it("goes in as text, never as markup", async () => {
    editor.setContent("<p>x</p>");
    await run('<b>bold</b> <img src="x" onerror="alert(1)">');
    expect(editor.getHTML()).toBe(
      '<p>&lt;b&gt;bold&lt;/b&gt; &lt;img src="x" onerror="alert(1)"&gt;</p>',
    );
  });

  it.each([
    ["an empty answer", "", "The AI returned nothing"],
    ["an answer of blanks", " \n ", "The AI returned nothing"],
    [
      "a refusal of the core",
      new Error("Choose a Writing model in Settings → AI first"),
      "Choose a Writing model in Settings → AI first",
    ],
  ])("%s changes nothing and shows its text", async (_, answer, text) => {
    editor.setContent("<p>keep me</p>");
    const { statuses, button: b } = await run(answer);
    expect(editor.getHTML()).toBe("<p>keep me</p>");
    expect(toast()).toBe(text);
    expect(statuses).toEqual(["Writing with AI…", ""]);
    expect(b.disabled).toBe(false);
    expect(b.classList.contains("busy")).toBe(false);
  });

  it("holds the button while the request runs", async () => {
    editor.setContent("<p>x</p>");
    const b = button();
    let answer;
    const done = runRequest({
      button: b,
      editor: editor.editor,
      target: aiTarget(state()),
      setStatus: () => {},
      ask: () => new Promise((resolve) => (answer = resolve)),
    });
    expect(b.disabled).toBe(true);
    expect(b.classList.contains("busy")).toBe(true);
    answer("y");
    await done;
    expect(b.disabled).toBe(false);
    expect(editor.getHTML()).toBe("<p>y</p>");
  });
});

describe("the conversation text", () => {
  const date = (n) => Date.UTC(2026, 0, n);
  const format = (d) => d.toISOString().slice(0, 10);
  const message = (n, fields) => ({
    sender: `P${n} <p${n}@x.org>`,
    date: date(n),
    ...fields,
  });

  it("sends the last eight messages, oldest first, in their form", () => {
    const messages = Array.from({ length: 12 }, (_, i) =>
      message(i + 1, { text: `body ${i + 1}` }),
    );
    const text = conversationText(messages, format);
    const parts = text.split("\n\n---\n\n");
    expect(parts).toHaveLength(8);
    expect(parts[0]).toBe("From: P5 <p5@x.org>\nDate: 2026-01-05\n\nbody 5");
    expect(parts[7]).toBe("From: P12 <p12@x.org>\nDate: 2026-01-12\n\nbody 12");
  });

  it.each([
    [
      "a long body keeps its last 4000 characters",
      { text: "a" + "b".repeat(4500) },
      "b".repeat(4000),
    ],
    [
      "runs of line breaks become one blank line",
      { text: "\n one\n\n\n\ntwo \n" },
      "one\n\ntwo",
    ],
    [
      "without plain text the HTML's text",
      { text: "", html: "<p>Hi</p><p>there</p>" },
      "Hi\nthere",
    ],
  ])("%s", (_, fields, body) => {
    expect(conversationText([message(1, fields)], format)).toBe(
      `From: P1 <p1@x.org>\nDate: 2026-01-01\n\n${body}`,
    );
  });
});

describe("the menu", () => {
  const labels = (items) =>
    items.map((item) => (item === "-" ? "-" : item.label));
  const rewrites = [
    "Improve writing",
    "Make shorter",
    "Make friendlier",
    "Make more formal",
    "Fix spelling & grammar",
    "-",
    "Custom instruction…",
  ];

  it.each([
    [
      "a new mail with nothing typed",
      "",
      false,
      ["Write something to edit it with AI"],
    ],
    ["a reply with nothing typed", "", true, ["Draft a reply"]],
    [
      "a reply with notes",
      "notes",
      true,
      ["Draft a reply from my notes", "-", ...rewrites],
    ],
    ["a new mail with text", "text", false, rewrites],
  ])("in %s", (_, text, canReply, expected) => {
    const items = menuItems({ text }, canReply);
    expect(labels(items)).toEqual(expected);
    expect(items.filter((item) => item.disabled).length).toBe(
      text === "" && !canReply ? 1 : 0,
    );
  });
});
