// The composer in the real window, run by composer_bench.sh as the body of an async function
// through the program's test hook. Answers the figures in milliseconds.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (let i = 0; i < 400 && !document.querySelector("#threads .thread-row"); i++) await wait(25);

const { Composer } = await import("/assets/composer-module.js");
const dialog = document.getElementById("composer");
const focused = () => dialog.open && dialog.contains(document.activeElement);

// "New Email" to the focused field painted: the first frame after the one that showed it.
const scripted = [];
async function openOnce() {
  const start = performance.now();
  document.getElementById("compose-btn").click();
  while (!focused()) await new Promise((resolve) => setTimeout(resolve, 0));
  scripted.push(performance.now() - start);
  await nextFrame();
  await nextFrame();
  return performance.now() - start;
}
const first = await openOnce();
await Composer.close(true);
const later = [];
for (let i = 0; i < 10; i++) {
  await nextFrame();
  later.push(await openOnce());
  await Composer.close(true);
}

// A key in a draft of 10,000 words: the character inserted at the caret to the frame after it.
const words = Array.from({ length: 10_000 }, (_, i) => "word" + (i % 97));
const paragraphs = [];
for (let i = 0; i < words.length; i += 100) paragraphs.push(words.slice(i, i + 100).join(" "));
await Composer.open({ body: paragraphs.map((p) => `<p>${p}</p>`).join("") });
const editor = document.querySelector(".compose-editor");
editor.focus();
const line = editor.querySelector("p:nth-child(50)");
getSelection().collapse(line, line.childNodes.length);
await wait(200);
const keys = [];
for (let i = 0; i < 30; i++) {
  await nextFrame();
  const start = performance.now();
  document.execCommand("insertText", false, "x");
  await nextFrame();
  keys.push(performance.now() - start);
}
await Composer.close(true);

// Saving before quitting with 25 MiB of attachments: the whole draft through the bridge.
const bytes = 26_214_400;
const chunk = btoa(String.fromCharCode(...new Uint8Array(3 * 1024).map((_, i) => i & 255)));
const data = chunk.repeat(Math.ceil(bytes / (3 * 1024))).slice(0, Math.ceil(bytes / 3) * 4);
await Composer.open(
  { to: "ann@example.org", subject: "Files", body: "<p>The files</p>" },
  {
    touched: true,
    attachments: [
      { name: "a.bin", mime: "application/octet-stream", data, size: bytes },
    ],
  },
);
const flushes = [];
for (let i = 0; i < 3; i++) {
  const start = performance.now();
  await Composer.flush();
  flushes.push(performance.now() - start);
}
await Composer.close(true);

return {
  firstOpen: first,
  laterOpen: median(later),
  laterOpenMax: Math.max(...later),
  key: median(keys),
  keyMax: Math.max(...keys),
  openScript: median(scripted.slice(1)),
  flush: median(flushes),
  flushMax: Math.max(...flushes),
};
