// The settings window's signature editor: which signature an account's pick leaves, the fields
// each editor writes, and a preview that shows a hostile signature only as cleaned, script-less
// markup.
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(() => Promise.resolve(null)),
  listen: vi.fn(),
}));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let editor;
let SettingsStore;
beforeEach(async () => {
  vi.resetModules();
  editor = await import("../../../ui/src/settings/signature-editor.js");
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
});

const fallback = { mode: "text", text: "Ann", html: "<b>Ann</b>" };
const own = { mode: "html", text: "Mine", html: "<i>Mine</i>" };

describe("an account's signature pick", () => {
  it.each([
    ["Same as default with one of its own", "default", own, undefined],
    ["Same as default without", "default", undefined, undefined],
    [
      "Plain text without one copies the default",
      "text",
      undefined,
      { mode: "text", text: "Ann", html: "<b>Ann</b>" },
    ],
    [
      "HTML without one copies the default",
      "html",
      undefined,
      { mode: "html", text: "Ann", html: "<b>Ann</b>" },
    ],
    [
      "Plain text with one of its own keeps both its texts",
      "text",
      own,
      { mode: "text", text: "Mine", html: "<i>Mine</i>" },
    ],
  ])("%s", (_, choice, current, expected) => {
    expect(editor.pickedSignature(choice, current, fallback)).toEqual(expected);
  });

  it("an edit replaces one member of the signature the account shows", () => {
    SettingsStore.current.composer.signature = "Ann";
    expect(editor.editedSignature("a@x.org", "html", "<p>x</p>")).toEqual({
      mode: "text",
      text: "Ann",
      html: "<p>x</p>",
    });
  });
});

describe("the editor", () => {
  // [name, signature, account, the field's data, rows, whether a preview shows]
  it.each([
    [
      "default, plain text",
      { mode: "text", text: "Ann", html: "" },
      null,
      { path: "composer.signature" },
      4,
      false,
    ],
    [
      "default, HTML",
      { mode: "html", text: "", html: "<b>Ann</b>" },
      null,
      { path: "composer.signatureHtml" },
      7,
      true,
    ],
    [
      "an account's plain text",
      { mode: "text", text: "Ann", html: "" },
      "a@x.org",
      { accountSig: "text" },
      4,
      false,
    ],
    [
      "an account's HTML",
      { mode: "html", text: "", html: "<b>Ann</b>" },
      "a@x.org",
      { accountSig: "html" },
      7,
      true,
    ],
  ])("%s", (_, signature, account, data, rows, preview) => {
    const box = editor.signatureEditor(signature, account);
    const field = box.querySelector("textarea");
    expect({ ...field.dataset }).toEqual(data);
    expect(field.rows).toBe(rows);
    expect(field.value).toBe(
      signature.mode === "html" ? signature.html : signature.text,
    );
    expect(box.querySelector("iframe") !== null).toBe(preview);
  });

  it("previews a hostile signature cleaned, in a frame where nothing runs", () => {
    const hostile =
      '<b>Ann</b><script>parent.hit()</script><img src="data:," onerror="parent.hit()">' +
      '<form action="https://evil.example/"><input></form><a href="javascript:parent.hit()">x</a>';
    const frame = editor
      .signatureEditor({ mode: "html", text: "", html: hostile })
      .querySelector("iframe");
    expect(frame.title).toBe("Signature preview");
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    const shown = frame.srcdoc;
    expect(shown).toContain("<b>Ann</b>");
    expect(shown).toMatch(
      /Content-Security-Policy" content="default-src 'none'/,
    );
    expect(shown).not.toMatch(/<script|onerror|<form|<input|javascript:/i);
  });

  it("previews Nothing yet for an empty signature or one that cleans to nothing", () => {
    for (const html of ["", "<script>x()</script>"]) {
      const frame = editor
        .signatureEditor({ mode: "html", text: "", html })
        .querySelector("iframe");
      expect(frame.srcdoc).toContain(">Nothing yet</p>");
    }
  });

  it("refreshes the panel's preview", () => {
    const panel = document.createElement("div");
    panel.append(editor.signatureEditor({ mode: "html", text: "", html: "" }));
    editor.refreshSignaturePreview(panel, "<i>New</i>");
    expect(panel.querySelector("iframe").srcdoc).toContain("<i>New</i>");
  });
});
