// Hostile message bodies in the page's own message frames, run inside the real window
// (WebKitGTK, tests/platform/linux) and in chromium (tests/ui/e2e). It is handed the address of a
// tracker server on a loopback port and answers what each frame did; the callers check the
// tracker's log themselves. A body's script that ran would post a "hostile" message to the page.
// Kept a plain function so both engines can be given its text.
async function frameIsolation(tracker) {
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
  // "Load images" fills the frame again with remote content allowed.
  heights.clear();
  EmailFrame.load(
    frames.get("img"),
    cases.find(([name]) => name === "img")[1],
    true,
  );
  await loaded(["img"]);
  window.removeEventListener("message", listener);
  for (const frame of frames.values()) frame.closest(".message").remove();
  return {
    names: cases.map(([name]) => name),
    barExpected: Object.fromEntries(cases.map(([name, , bar]) => [name, bar])),
    blocked,
    javascriptLeft: Object.values(sanitised).some((html) =>
      /javascript:/i.test(html),
    ),
    before,
    after: { hostile: [...hostile], heights: [...heights].sort() },
  };
}
