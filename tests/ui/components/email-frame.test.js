import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
// The tests live outside ui/, where the page's packages are installed.
import { JSDOM } from "../../../ui/node_modules/jsdom/lib/api.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const frameScript = readFileSync(
  join(
    dirname(fileURLToPath(import.meta.url)),
    "../../../ui/public/email-frame.js",
  ),
  "utf8",
);

let EmailFrame;
let SettingsStore;
let core;

beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  core = fakeCore(bridge, { attachment_data: "QUJD" });
  ({ EmailFrame } = await import("../../../ui/src/components/email-frame.js"));
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
});

describe("sanitising", () => {
  it("keeps a whole document with its style, without scripts, handlers or forms", () => {
    const { html } = EmailFrame.sanitize(
      '<html><head><style>p{color:red}</style><meta http-equiv="refresh" content="0;url=https://t.example/">' +
        '<base href="https://t.example/"><link rel="stylesheet" href="https://t.example/s.css"></head>' +
        '<body><p onclick="x()">Hi</p><script>x()</script><form action="https://t.example/"><input name="q">' +
        '<button>Go</button><textarea></textarea><select></select></form><iframe src="https://t.example/"></iframe>' +
        '<object data="https://t.example/o"></object><embed src="https://t.example/e">' +
        '<a href="javascript:alert(1)">j</a><svg><g onload="x()"></g></svg></body></html>',
    );
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelector("style").textContent).toBe("p{color:red}");
    expect(doc.querySelector("p").textContent).toBe("Hi");
    for (const selector of [
      "script",
      "form",
      "input",
      "button",
      "textarea",
      "select",
      "meta",
      "base",
      "link",
      "iframe",
      "object",
      "embed",
      "[onclick]",
      "[onload]",
      '[href^="javascript"]',
    ])
      expect(doc.querySelector(selector), selector).toBeNull();
    expect(html.startsWith("<html>")).toBe(true);
  });

  it.each([
    ["a plain body", "<p>Hello</p>", false],
    ["a data image", '<img src="data:image/png;base64,AAAA">', false],
    ["a cid image", '<img src="cid:logo@x">', false],
    ["an http image", '<img src="http://t.example/p.gif">', true],
    ["an HTTPS image in capitals", '<img src="HTTPS://t.example/p.gif">', true],
    ["a protocol-relative image", '<img src="//t.example/p.gif">', true],
    ["a source after blanks", '<img src="  \n https://t.example/p.gif">', true],
    ["a srcset", '<img srcset="https://t.example/p.gif 2x">', true],
    ["a poster", '<video poster="https://t.example/p.gif"></video>', true],
    [
      "a background attribute",
      '<table background="https://t.example/p.gif"></table>',
      true,
    ],
    [
      "url() in a style attribute",
      '<div style="background:url(https://t.example/p.gif)"></div>',
      true,
    ],
    [
      "url() in capitals in a style element",
      "<style>div{background:URL(https://t.example/p.gif)}</style>",
      true,
    ],
    [
      "a CSS escape of url(",
      "<style>div{background:\\75 rl(https://t.example/p.gif)}</style>",
      true,
    ],
    [
      "a one-character CSS escape",
      '<div style="background:u\\rl(https://t.example/p.gif)"></div>',
      true,
    ],
    [
      "image-set()",
      '<style>div{background-image:image-set("https://t.example/p.gif" 1x)}</style>',
      true,
    ],
    [
      "@import of a string",
      '<style>@import "https://t.example/s.css";</style>',
      true,
    ],
    [
      "an SVG image href",
      '<svg><image href="https://t.example/p.gif"></image></svg>',
      true,
    ],
    [
      "an SVG image xlink:href",
      '<svg><image xlink:href="https://t.example/p.gif"></image></svg>',
      true,
    ],
    [
      "an SVG filter image of a local fragment",
      '<svg><feImage href="#a"></feImage></svg>',
      false,
    ],
    ["an SVG link", '<svg><a href="https://t.example/">x</a></svg>', false],
    ["a link", '<a href="https://t.example/">x</a>', false],
    ...[
      "fill",
      "stroke",
      "filter",
      "mask",
      "clip-path",
      "marker-start",
      "marker-mid",
      "marker-end",
    ].map((name) => [
      `an SVG ${name} of another address`,
      `<svg><rect ${name}="url(https://t.example/p.svg#a)"></rect></svg>`,
      true,
    ]),
    [
      "a quoted SVG reference in capitals",
      `<svg><rect fill="URL( 'https://t.example/p.svg#a' )"></rect></svg>`,
      true,
    ],
    [
      "an escaped SVG reference",
      '<svg><rect fill="\\75 rl(https://t.example/p.svg#a)"></rect></svg>',
      true,
    ],
    [
      "a relative SVG reference",
      '<svg><rect filter="url(f.svg#a)"></rect></svg>',
      true,
    ],
    [
      "SVG references to a fragment and an inline part",
      `<svg><rect fill="url(#g)" mask="url( '#m' )" stroke="url(cid:s@x)"></rect></svg>`,
      false,
    ],
  ])("flags remote content: %s", (_, body, remote) => {
    expect(EmailFrame.sanitize(body).remote).toBe(remote);
  });

  it("keeps href only on links: HTML a and area, and SVG elements", () => {
    const { html } = EmailFrame.sanitize(
      '<math href="https://t.example/m"><mi href="https://t.example/mi" xlink:href="https://t.example/x">x</mi><mn xlink:href="https://t.example/n">1</mn></math>' +
        '<div href="https://t.example/d">d</div><a href="https://t.example/a">a</a>' +
        '<map name="m"><area href="https://t.example/ar" shape="rect" coords="0,0,9,9"></map>' +
        '<svg><a href="https://t.example/s"><text>s</text></a><image href="https://t.example/i"></image></svg>',
    );
    const doc = new DOMParser().parseFromString(html, "text/html");
    const linked = [...doc.querySelectorAll("*")]
      .filter((e) => [...e.attributes].some((a) => a.localName === "href"))
      .map((e) => e.localName);
    expect(linked).toEqual(["a", "area", "a", "image"]);
  });
});

describe("filling a frame", () => {
  it("sandboxes a srcdoc frame under its own policy, the frame script first", () => {
    const frame = document.createElement("iframe");
    const blocked = EmailFrame.load(
      frame,
      '<img src="https://t.example/p.gif"><p>Hi</p>',
    );
    expect(blocked).toBe(true);
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.classList.contains("loading")).toBe(true);
    const doc = new DOMParser().parseFromString(frame.srcdoc, "text/html");
    const [meta, script] = doc.head.children;
    const url = new URL("/email-frame.js", location.href).href;
    expect(meta.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(meta.getAttribute("content")).toBe(
      `default-src 'none'; script-src ${url}; style-src 'unsafe-inline'; form-action 'none'; img-src data: blob:; font-src data:`,
    );
    expect(script.getAttribute("src")).toBe(url);
    expect(script.hasAttribute("defer")).toBe(true);
    expect(script.dataset.even).toBe("1");
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(doc.querySelector("p").textContent).toBe("Hi");
  });

  it("allows remote content when asked, or by the setting, and evens fonts only by the setting", () => {
    const frame = document.createElement("iframe");
    expect(
      EmailFrame.load(frame, '<img src="https://t.example/p.gif">', true),
    ).toBe(false);
    expect(frame.srcdoc).toContain(
      "img-src data: blob: https: http:; media-src https: http:; font-src data: https: http:",
    );
    SettingsStore.current.appearance.loadRemoteImages = true;
    SettingsStore.current.appearance.uniformEmailFont = false;
    expect(EmailFrame.load(frame, '<img src="https://t.example/p.gif">')).toBe(
      false,
    );
    expect(frame.srcdoc).not.toContain("data-even");
    expect(frame.srcdoc).not.toContain("sans-serif!important");
  });

  it("quotes without scripts, same-origin only so it can be measured", () => {
    const frame = document.createElement("iframe");
    EmailFrame.loadQuote(frame, "<p>Quoted</p><script>x()</script>");
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin");
    expect(frame.srcdoc).toContain(
      "default-src 'none'; style-src 'unsafe-inline'; img-src data:",
    );
    expect(frame.srcdoc).not.toContain("<script");
  });

  it("sends the inline images the HTML names, matched without regard to case or encoding", async () => {
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const posted = vi.spyOn(frame.contentWindow, "postMessage");
    const message = {
      id: "m1",
      html: '<img src="cid:My%20Logo@X"><img src=CID:other>',
      attachments: [
        { idx: 0, mime: "image/png", content_id: "my logo@x" },
        { idx: 1, mime: "image/gif", content_id: "unused" },
        { idx: 2, mime: "image/gif", content_id: null },
      ],
    };
    EmailFrame.hookInlineImages(frame, message, "a@example.com");
    expect(core.calls).toEqual([]);
    frame.dispatchEvent(new Event("load"));
    await settle();
    expect(core.calls).toEqual([
      ["attachment_data", { account: "a@example.com", message: "m1", idx: 0 }],
    ]);
    expect(posted).toHaveBeenCalledWith(
      { type: "cid", cid: "my logo@x", src: "data:image/png;base64,QUJD" },
      "*",
    );
    frame.dispatchEvent(new Event("load"));
    await settle();
    expect(core.calls).toHaveLength(1);
  });
});

describe("the page's message listener", () => {
  let frames;
  let unlisten;
  afterEach(() => unlisten());
  const post = (data, source) =>
    window.dispatchEvent(new MessageEvent("message", { data, source }));

  beforeEach(async () => {
    const { listenToFrames } =
      await import("../../../ui/src/components/email-frame.js");
    unlisten = listenToFrames();
    frames = ["first", "second"].map(() => {
      const card = document.createElement("section");
      card.className = "message";
      const frame = document.createElement("iframe");
      card.append(frame);
      document.getElementById("reader").append(card);
      return frame;
    });
  });

  it("sizes the frame that sent a height, and no other", () => {
    post({ zarvo: true, type: "height", height: 321 }, frames[1].contentWindow);
    post({ zarvo: true, type: "height", height: 999 }, window);
    post({ type: "height", height: 5 }, frames[0].contentWindow);
    post({ zarvo: true, type: "height", height: "7" }, frames[0].contentWindow);
    expect(frames.map((f) => f.style.height)).toEqual(["", "321px"]);
  });

  it("opens links and replays keys only from the focused frame", () => {
    const keys = [];
    document.body.addEventListener("keydown", (e) =>
      keys.push([e.key, e.ctrlKey]),
    );
    const link = { zarvo: true, type: "link", url: "https://example.com/" };
    const key = {
      zarvo: true,
      type: "key",
      key: "e",
      code: "KeyE",
      ctrlKey: true,
    };
    post(link, frames[0].contentWindow);
    post(key, frames[0].contentWindow);
    expect(core.calls).toEqual([]);
    expect(keys).toEqual([]);
    frames[0].tabIndex = 0;
    frames[0].focus();
    expect(document.activeElement).toBe(frames[0]);
    post(key, frames[1].contentWindow);
    post(link, frames[1].contentWindow);
    post({ ...link, url: "javascript:alert(1)" }, frames[0].contentWindow);
    post({ ...link, url: "file:///etc/passwd" }, frames[0].contentWindow);
    expect(core.calls).toEqual([]);
    post(link, frames[0].contentWindow);
    post({ ...link, url: "MAILTO:bo@example.com" }, frames[0].contentWindow);
    post(key, frames[0].contentWindow);
    expect(core.calls).toEqual([
      ["plugin:opener|open_url", { url: "https://example.com/" }],
      ["plugin:opener|open_url", { url: "MAILTO:bo@example.com" }],
    ]);
    expect(keys).toEqual([["e", true]]);
  });

  it("shows hovered addresses without mailto: and hides on an empty one", () => {
    const bar = document.getElementById("link-status");
    post(
      { zarvo: true, type: "hover", url: "Mailto:bo@example.com" },
      frames[0].contentWindow,
    );
    expect([bar.hidden, bar.textContent]).toEqual([false, "bo@example.com"]);
    post({ zarvo: true, type: "hover", url: "" }, frames[0].contentWindow);
    expect(bar.hidden).toBe(true);
  });
});

// The frame script in a document of its own, as a frame would run it.
function runFrame(body, { even = false } = {}) {
  const dom = new JSDOM(
    `<!doctype html><html><head><script id="own"${even ? ' data-even="1"' : ""}></script></head><body>${body}</body></html>`,
    { runScripts: "outside-only", pretendToBeVisual: true },
  );
  const { window } = dom;
  window.ResizeObserver = class {
    observe() {}
  };
  const own = window.document.getElementById("own");
  Object.defineProperty(window.document, "currentScript", { get: () => own });
  const posted = [];
  window.addEventListener("message", (event) => posted.push(event.data));
  window.eval(frameScript);
  return { window, document: window.document, posted };
}

describe("the frame script", () => {
  const folded = (document) =>
    [...document.querySelectorAll(".zarvo-folded")].map(
      (e) => e.id || "(unnamed)",
    );
  it.each([
    [
      "Gmail",
      '<div class="gmail_quote" id="q">On Mon, Ann wrote:<blockquote>old</blockquote></div>',
    ],
    ["Apple Mail", '<blockquote type="cite" id="q">old</blockquote>'],
    [
      "Thunderbird",
      '<div class="moz-cite-prefix" id="q">On Mon, Ann wrote:</div><blockquote id="r">old</blockquote>',
    ],
    ["Yahoo", '<div class="yahoo_quoted" id="q">old</div>'],
    ["Outlook", '<div id="divRplyFwdMsg">From: Ann</div><div id="r">old</div>'],
    [
      "Outlook on the web",
      '<div id="appendonsend"></div><hr id="r"><div id="s">old</div>',
    ],
  ])("folds a %s quote behind a button", (_, quote) => {
    const { document } = runFrame(`<p id="reply">Thanks!</p>${quote}`);
    const button = document.querySelector("button.zarvo-fold");
    expect(button.textContent).toBe("•••");
    expect(button.title).toBe("Show quoted text");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    const hidden = folded(document);
    expect(hidden.length).toBeGreaterThan(0);
    expect(hidden).not.toContain("reply");
    button.click();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(button.title).toBe("Hide quoted text");
    expect(folded(document)).toEqual([]);
    button.click();
    expect(folded(document)).toEqual(hidden);
  });

  it("folds the wrapper's later children too, and leaves a forward alone", () => {
    const wrapped = runFrame(
      '<div id="w"><p>Reply</p><div><div class="gmail_quote" id="q">old</div></div><p id="after">sig</p></div><p id="tail">x</p>',
    );
    expect(folded(wrapped.document).sort()).toEqual(
      ["(unnamed)", "after", "tail"].sort(),
    );
    const forward = runFrame(
      '<div class="gmail_quote">---------- Forwarded message ---------</div>',
    );
    expect(forward.document.querySelector(".zarvo-fold")).toBeNull();
    const imageFirst = runFrame(
      '<img src="data:,"><blockquote type="cite">old</blockquote>',
    );
    expect(imageFirst.document.querySelector(".zarvo-fold")).not.toBeNull();
  });

  it("evens sizes between 12 and 17 px, judged before any change", () => {
    const { document } = runFrame(
      '<p id="a" style="font-size:12px">a</p><p id="b" style="font-size:18px">b<span id="c" style="font-size:13px">c</span></p><p id="d" style="font-size:11px">d</p>',
      { even: true },
    );
    const size = (id) =>
      document.getElementById(id).style.getPropertyValue("font-size");
    expect([size("a"), size("b"), size("c"), size("d")]).toEqual([
      "14px",
      "18px",
      "14px",
      "11px",
    ]);
  });

  it("never navigates by any button, and reports only web and mail links", async () => {
    const { document, window, posted } = runFrame(
      '<a id="web" href="https://example.com/x">w</a><a id="rel" href="/x">r</a><a id="tel" href="tel:123">t</a><a id="mail" href="mailto:bo@example.com"><b id="inner">m</b></a>',
    );
    // [target, event, button]
    const presses = [
      ["web", "click", 0],
      ["rel", "click", 0],
      ["tel", "click", 0],
      ["inner", "click", 0],
      ["web", "auxclick", 1],
      ["rel", "auxclick", 1],
      ["web", "auxclick", 2],
    ];
    const prevented = presses.map(([id, type, button]) => {
      const event = new window.MouseEvent(type, {
        bubbles: true,
        cancelable: true,
        button,
      });
      document.getElementById(id).dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toEqual(presses.map(() => true));
    document.dispatchEvent(
      new window.KeyboardEvent("keydown", {
        key: "e",
        code: "KeyE",
        shiftKey: true,
      }),
    );
    await new Promise((r) => setTimeout(r, 10));
    const links = posted.filter((m) => m.type === "link").map((m) => m.url);
    // The middle button's click goes out like a click; the right button's opens nothing.
    expect(links).toEqual([
      "https://example.com/x",
      "mailto:bo@example.com",
      "https://example.com/x",
    ]);
    expect(posted.find((m) => m.type === "key")).toEqual({
      zarvo: true,
      type: "key",
      key: "e",
      code: "KeyE",
      metaKey: false,
      ctrlKey: false,
      altKey: false,
      shiftKey: true,
    });
  });

  it("puts an inline image in from its parent only, matching its cid loosely", async () => {
    const { document, window } = runFrame(
      '<img id="i" src="cid:My%20Logo@X"><img id="j" src="cid:other">',
    );
    const message = {
      type: "cid",
      cid: "my logo@x",
      src: "data:image/png;base64,QUJD",
    };
    window.dispatchEvent(
      new window.MessageEvent("message", { data: message, source: null }),
    );
    expect(document.getElementById("i").getAttribute("src")).toBe(
      "cid:My%20Logo@X",
    );
    window.dispatchEvent(
      new window.MessageEvent("message", { data: message, source: window }),
    );
    expect(document.getElementById("i").getAttribute("src")).toBe(
      "data:image/png;base64,QUJD",
    );
    expect(document.getElementById("j").getAttribute("src")).toBe("cid:other");
  });

  it("keeps the system menu only for a selection", () => {
    const { document, window } = runFrame("<p id='p'>text</p>");
    const menu = () => {
      const event = new window.MouseEvent("contextmenu", {
        bubbles: true,
        cancelable: true,
      });
      document.getElementById("p").dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(menu()).toBe(true);
    window.getSelection().selectAllChildren(document.getElementById("p"));
    expect(menu()).toBe(false);
  });
});
