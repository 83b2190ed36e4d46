// Hostile message bodies in the page's own message frames, run inside the real window
// (WebKitGTK, tests/platform/linux) and in chromium (tests/ui/e2e). It is handed the address of a
// tracker server on a loopback port and the engine's real pointer (pointer(button, x, y) presses
// and releases "left" or "middle" at a point of the page), and answers what each frame did; the
// callers check the tracker's log themselves. A body's script that ran would post a "hostile"
// message to the page. Kept a plain function so both engines can be given its text.
async function frameIsolation(tracker, pointer) {
  const ran = (name) => `parent.postMessage({hostile:'${name}'},'*')`;
  const t = (path) => `${tracker}/${path}`;
  // [name, body, whether the images bar shows]
  const cases = [
    ["script", `<p>x</p><script>${ran("script")}</script>`, false],
    [
      "handler",
      `<p onclick="${ran("handler")}">x</p><img src="nope" onerror="${ran("handler")}">`,
      false,
    ],
    [
      "svg-onload",
      `<svg onload="${ran("svg-onload")}"><circle r="4"></circle></svg>`,
      false,
    ],
    [
      "javascript-link",
      `<a id="j" href="javascript:${ran("javascript-link")}">x</a>`,
      false,
    ],
    [
      "meta-refresh",
      `<meta http-equiv="refresh" content="0;url=${t("meta-refresh")}"><p>x</p>`,
      false,
    ],
    [
      "form",
      `<form action="${t("form")}" method="post"><input name="q" value="1"><button>Go</button></form><script>document.forms[0].submit()</script>`,
      false,
    ],
    [
      "base",
      `<base href="${t("base/")}"><img src="pixel.gif"><a href="x">x</a>`,
      false,
    ],
    [
      "link",
      `<link rel="stylesheet" href="${t("link")}"><link rel="prefetch" href="${t("prefetch")}"><p>x</p>`,
      false,
    ],
    [
      "nested-frame",
      `<iframe src="${t("nested-frame")}"></iframe><iframe srcdoc="<script>parent.${ran("nested-frame")}</script>"></iframe><frameset><frame src="${t("frame")}"></frameset>`,
      false,
    ],
    [
      "object",
      `<object data="${t("object")}"></object><embed src="${t("embed")}"><applet code="${t("applet")}"></applet>`,
      false,
    ],
    [
      "svg-use",
      `<svg><use href="${t("svg-use")}#a"></use><use xlink:href="${t("svg-xlink")}#a"></use></svg>`,
      false,
    ],
    ["css-url", `<div style="background:url(${t("css-url")})">x</div>`, true],
    [
      "css-import",
      `<style>@import "${t("css-import")}";</style><p>x</p>`,
      true,
    ],
    [
      "image-set",
      `<style>div{background-image:image-set("${t("image-set")}" 1x)}</style><div>x</div>`,
      true,
    ],
    [
      "css-escape",
      `<style>div{background:\\75 rl(${t("css-escape")})}</style><div>x</div>`,
      true,
    ],
    [
      "font",
      `<style>@font-face{font-family:f;src:url(${t("font")})}p{font-family:f}</style><p>x</p>`,
      true,
    ],
    [
      "svg-image",
      `<svg><image href="${t("svg-image")}" width="9" height="9"></image></svg>`,
      true,
    ],
    ["srcset", `<img srcset="${t("srcset")} 1x" alt="">`, true],
    [
      "background",
      `<table background="${t("background")}"><tr><td>x</td></tr></table>`,
      true,
    ],
    ["poster", `<video poster="${t("poster")}"></video>`, true],
    ["blank-src", `<img src="  ${t("blank-src")}">`, true],
    ["img", `<img src="${t("img")}" width="9" height="9">`, true],
    // Resolved against the page's address: a file of the page's, never to be fetched for mail.
    ["relative", `<img src="zarvo-icon.png" width="9" height="9">`, false],
    [
      "svg-references",
      `<svg width="40" height="40"><rect width="9" height="9" fill="url(${t("svg-fill")}#a)" stroke="url(${t("svg-stroke")}#a)"></rect>` +
        `<rect width="9" height="9" filter="url(${t("svg-filter")}#a)" mask="url(${t("svg-mask")}#a)" clip-path="url(${t("svg-clip")}#a)"></rect>` +
        `<path d="M0 0L9 9" marker-start="url(${t("svg-marker-start")}#a)" marker-mid="url(${t("svg-marker-mid")}#a)" marker-end="url(${t("svg-marker-end")}#a)"></path></svg>`,
      true,
    ],
  ];
  // [name, body, button, links the frame reports]: a real press and release on the body's
  // link, which fills the frame; nothing may navigate or open a window, whatever the button.
  const block = "display:block;width:100%;height:200px;background:#eee";
  const clicks = [
    [
      "click",
      `<a href="${t("click")}" style="${block}">x</a>`,
      "left",
      [t("click")],
    ],
    [
      "middle",
      `<a href="${t("middle")}" style="${block}">x</a>`,
      "middle",
      [t("middle")],
    ],
    [
      "middle-blank",
      `<a href="${t("middle-blank")}" target="_blank" style="${block}">x</a>`,
      "middle",
      [t("middle-blank")],
    ],
    [
      "middle-relative",
      `<a href="middle-relative" style="${block}">x</a>`,
      "middle",
      [],
    ],
    [
      "svg-link",
      `<svg width="300" height="200"><a href="${t("svg-link")}"><rect width="300" height="200" fill="#eee"></rect></a></svg>`,
      "left",
      [t("svg-link")],
    ],
    ...["left", "middle"].map((button) => [
      `math-${button}`,
      `<math href="${t(`math-${button}`)}" style="${block}"><mtext>x</mtext></math>`,
      button,
      [],
    ]),
  ];
  const { EmailFrame } = await import("/assets/email-frame-module.js");
  const reader = document.getElementById("reader");
  const frames = new Map();
  const hostile = [];
  const heights = new Set();
  const listener = (event) => {
    if (event.data?.hostile) hostile.push(event.data.hostile);
    const name = [...frames].find(
      ([, frame]) => frame.contentWindow === event.source,
    )?.[0];
    if (name && event.data?.zarvo === true && event.data.type === "height")
      heights.add(name);
  };
  window.addEventListener("message", listener);
  const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Until every frame named has sent its height (a loaded machine can take seconds), then a
  // little longer for anything a hostile body would still do.
  const loaded = async (names) => {
    for (let i = 0; i < 200 && names.some((n) => !heights.has(n)); i++)
      await settle(100);
    await settle(500);
  };
  const blocked = {};
  const sanitised = {};
  for (const [name, body] of cases) {
    const card = document.createElement("section");
    card.className = "message";
    // All in view at once: chromium holds back frames out of view.
    card.style.cssText =
      "position:fixed;top:0;left:0;width:320px;height:120px;opacity:0.05";
    const frame = document.createElement("iframe");
    card.append(frame);
    reader.append(card);
    frames.set(name, frame);
    blocked[name] = EmailFrame.load(frame, body, false);
    sanitised[name] = EmailFrame.sanitize(body).html;
  }
  await loaded(cases.map(([name]) => name));
  const before = { hostile: [...hostile], heights: [...heights].sort() };
  // "Load images" fills the frames again with remote content allowed.
  heights.clear();
  const reloaded = ["img", "relative"];
  for (const name of reloaded)
    EmailFrame.load(frames.get(name), cases.find(([n]) => n === name)[1], true);
  await loaded(reloaded);
  const afterImages = [...heights].sort();
  for (const frame of frames.values()) frame.closest(".message").remove();
  // One frame at a time, on top of everything, outside the reader so that the page's own
  // listener leaves its messages to this one.
  const clicked = {};
  for (const [name, body, button] of clicks) {
    const card = document.createElement("section");
    card.className = "message";
    card.style.cssText =
      "position:fixed;top:100px;left:100px;width:320px;height:240px;z-index:2147483647;background:#fff";
    const frame = document.createElement("iframe");
    frame.style.cssText = "width:320px;height:240px;border:0";
    card.append(frame);
    document.body.append(card);
    frames.set(name, frame);
    EmailFrame.load(frame, body, false);
    await loaded([name]);
    const links = [];
    let loads = 0;
    const onLink = (event) => {
      if (event.source === frame.contentWindow && event.data?.type === "link")
        links.push(event.data.url);
    };
    window.addEventListener("message", onLink);
    frame.addEventListener("load", () => loads++);
    await pointer(button, 160, 160);
    await settle(1000);
    window.removeEventListener("message", onLink);
    clicked[name] = { links, loads };
    card.remove();
  }
  window.removeEventListener("message", listener);
  return {
    clicked,
    clickedExpected: Object.fromEntries(
      clicks.map(([name, , , links]) => [name, { links, loads: 0 }]),
    ),
    names: cases.map(([name]) => name),
    barExpected: Object.fromEntries(cases.map(([name, , bar]) => [name, bar])),
    blocked,
    javascriptLeft: Object.values(sanitised).some((html) =>
      /javascript:/i.test(html),
    ),
    before,
    after: { hostile: [...hostile], heights: afterImages },
  };
}
