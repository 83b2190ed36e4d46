// The editor's two mail bodies, its message rule and its link rules, on the real editor.
import { beforeEach, describe, expect, it } from "vitest";
import {
  ComposerEditor,
  linkAddress,
} from "../../../ui/src/composer/editor.js";
import { cleanHtml } from "../../../ui/src/composer/mail-body.js";
import { resetDocument } from "../page-document.js";

let editor;
beforeEach(() => {
  resetDocument();
  editor = new ComposerEditor({
    body: document.getElementById("compose-body"),
    bar: document.getElementById("format-bar"),
  });
});

const plain = (html, signature = "") => {
  editor.setContent(html);
  return ComposerEditor.toPlainText(editor.doc, signature);
};

describe("the plain-text body", () => {
  it.each([
    [
      "a link whose text is its address",
      '<p><a href="https://x.org/">https://x.org/</a></p>',
      "https://x.org/",
    ],
    [
      "a mail link written as its address",
      '<p>Write <a href="mailto:ann@x.org">ann@x.org</a></p>',
      "Write ann@x.org",
    ],
    [
      "a word linked to a web address",
      '<p>see <a href="https://x.org/a">here</a> now</p>',
      "see here <https://x.org/a> now",
    ],
    [
      "an ordered list from 3 with a two-line item",
      '<ol start="3"><li><p>one<br>two</p></li><li><p>three</p></li></ol>',
      "3. one\n   two\n4. three",
    ],
    [
      "a bulleted list",
      "<ul><li><p>a</p></li><li><p>b</p></li></ul>",
      "- a\n- b",
    ],
    [
      "a block quotation with an empty line",
      "<blockquote><p>a</p><p></p><p>b</p></blockquote>",
      "> a\n>\n> b",
    ],
    [
      "a quoted message",
      '<p>On Monday Ann wrote:</p><div data-quote="&lt;p&gt;x&lt;/p&gt;" data-text="Line 1\n\nLine 2  \n"></div>',
      "On Monday Ann wrote:\n> Line 1\n>\n> Line 2",
    ],
    ["a rule", "<p>a</p><hr><p>b</p>", "a\n---\nb"],
    ["trailing blank lines", "<p>Hi</p><p></p><p></p>", "Hi"],
  ])("writes %s", (_, html, text) => {
    expect(plain(html)).toBe(text);
  });

  it("writes the signature after a -- line", () => {
    expect(plain('<p>Hi</p><div data-signature=""></div>', "Ann\nAcme")).toBe(
      "Hi\n-- \nAnn\nAcme",
    );
  });
});

describe("the HTML body", () => {
  const quoted =
    '<p style="color:red">a &amp; b</p><blockquote><p>old</p></blockquote><img src="cid:x"><script>alert(1)</script><b onclick="x()">c</b>';

  it("carries the cleaned quote unchanged and styles only the user's blocks", () => {
    editor.setContent("<p>Hi</p><p></p><blockquote><p>mine</p></blockquote>");
    editor.editor.commands.insertContentAt(editor.doc.content.size, {
      type: "quote",
      attrs: { html: quoted, text: "old" },
    });
    const html = ComposerEditor.toMailHtml(editor.getHTML(), "");
    const clean = cleanHtml(quoted);
    expect(clean).not.toMatch(/script|onclick/);
    expect(html).toBe(
      '<p style="margin:0">Hi</p><p style="margin:0"><br></p>' +
        '<blockquote style="margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex"><p style="margin:0">mine</p></blockquote>' +
        '<p style="margin:0"><br></p><blockquote class="gmail_quote" style="margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex">' +
        clean +
        '</blockquote><p style="margin:0"><br></p>',
    );
  });

  it("turns a saved draft's Gmail quote back into a quote block", () => {
    editor.setContent(
      '<p>Hi</p><blockquote class="gmail_quote"><p>old <a href="javascript:x()">t</a></p></blockquote>',
    );
    const quote = editor.doc.child(1);
    expect(quote.type.name).toBe("quote");
    expect(quote.attrs.html).not.toContain("javascript:");
    expect(quote.attrs.text).toBe("old t");
  });

  it("puts the cleaned HTML signature in place of its block", () => {
    editor.setContent('<p>Hi</p><div data-signature=""></div>');
    expect(
      ComposerEditor.toMailHtml(
        editor.getHTML(),
        '<b>Ann</b><img src=x onerror="alert(1)">',
      ),
    ).toBe(
      '<p style="margin:0">Hi</p><div class="signature"><b>Ann</b><img src="x"></div><p style="margin:0"><br></p>',
    );
  });

  it("writes each line of a text as a paragraph", () => {
    expect(ComposerEditor.paragraphsOf("-- \nA & <B>\n")).toBe(
      "<p>-- </p><p>A &amp; &lt;B&gt;</p><p></p>",
    );
  });
});

describe("whether there is a message", () => {
  it.each([
    ["an empty draft", "<p></p>", false],
    ["blank lines", "<p> </p><p></p>", false],
    ["a word", "<p></p><p>Hi</p>", true],
    ["a list", "<ul><li><p></p></li></ul>", true],
    ["only a text signature", "<p></p><p>-- </p><p>Ann</p>", false],
    ["only an HTML signature", '<p></p><div data-signature=""></div>', false],
    [
      "only an attribution and its quote",
      '<p></p><p>On Monday Ann wrote: </p><div data-quote="x"></div>',
      false,
    ],
    [
      "text above the signature",
      '<p>Hi</p><div data-signature=""></div>',
      true,
    ],
  ])("%s", (_, html, expected) => {
    editor.setContent(html);
    expect(ComposerEditor.hasMessage(editor.doc)).toBe(expected);
    expect(editor.editor.view.dom.classList.contains("has-message")).toBe(
      expected,
    );
  });
});

describe("links", () => {
  it.each([
    ["https://x.org/a", true],
    ["http://x.org", true],
    ["mailto:ann@x.org", true],
    ["javascript:alert(1)", false],
    [" JavaScript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["file:///etc/passwd", false],
  ])("keeps %s only when it is allowed", (href, kept) => {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = "t";
    const p = document.createElement("p");
    p.append(a);
    editor.setContent(p.outerHTML);
    const marks = editor.doc.firstChild.firstChild.marks;
    expect(marks.some((mark) => mark.type.name === "link")).toBe(kept);
    expect(ComposerEditor.toMailHtml(editor.getHTML(), "")).toContain(
      kept ? "<a " : "<p",
    );
    if (!kept)
      expect(ComposerEditor.toMailHtml(editor.getHTML(), "")).not.toMatch(
        /javascript|data:|file:/i,
      );
  });

  it.each([
    ["", ""],
    ["example.org/page", "https://example.org/page"],
    ["ann@example.org", "mailto:ann@example.org"],
    ["ftp://files.example.org", "ftp://files.example.org"],
    ["@example.org", "https://@example.org"],
    ["a b@c.d", "https://a b@c.d"],
  ])("reads the link field %j as %j", (input, address) => {
    expect(linkAddress(input)).toBe(address);
  });

  it("applies the link field to the selection and refuses a script address", () => {
    editor.setContent("<p>here</p>");
    editor.editor.commands.setTextSelection({ from: 1, to: 5 });
    editor.startLink();
    expect(editor.bar.classList.contains("linking")).toBe(true);
    editor.linkInput.value = "example.org";
    editor.applyLink();
    expect(editor.getHTML()).toContain('href="https://example.org"');
    expect(editor.bar.classList.contains("linking")).toBe(false);

    editor.editor.commands.setTextSelection({ from: 1, to: 5 });
    editor.startLink();
    editor.linkInput.value = "javascript:alert(1)";
    editor.applyLink();
    expect(editor.getHTML()).not.toContain("javascript");
  });
});

describe("the quote's fold", () => {
  it("folds the attribution and its quote behind a toggle", () => {
    editor.setContent(
      '<p>Hi</p><p>On Monday Ann wrote:</p><div data-quote="&lt;p&gt;x&lt;/p&gt;"></div>',
    );
    const dom = editor.editor.view.dom;
    const toggle = dom.querySelector(".quote-toggle");
    expect(toggle.title).toBe("Show quoted text");
    expect(dom.querySelectorAll(".quote-folded")).toHaveLength(2);
    toggle.click();
    expect(dom.querySelector(".quote-toggle").title).toBe("Hide quoted text");
    expect(dom.querySelectorAll(".quote-folded")).toHaveLength(0);
  });

  it("leaves a forward unfolded", () => {
    editor.setContent('<p>To: ann@x.org</p><div data-quote="x"></div>');
    expect(editor.editor.view.dom.querySelector(".quote-toggle")).toBeNull();
  });
});
