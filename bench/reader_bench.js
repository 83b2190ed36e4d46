// The list and the reader in the real window, run by reader_bench.sh as the body of an async
// function through the program's test hook. Answers the figures in milliseconds.
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rows = () => document.querySelectorAll("#threads .thread-row").length;
for (let i = 0; i < 400 && rows() === 0; i++) await wait(25);

const { MailEvents, MailState } = await import("/assets/mail-state-module.js");
const { ThreadList, smartSort } = await import("/assets/thread-list-module.js");
const { MessageView } = await import("/assets/message-view-module.js");
const list = document.getElementById("threads");
const demo = MailState.rows.slice();

// The demo's rows, enlarged to the thousand a list command answers at most.
const big = Array.from({ length: 1000 }, (_, i) => {
  const row = demo[i % demo.length];
  return { ...row, id: `${row.id}-${i}`, date: row.date - i * 600_000 };
});

// From the moment `threads` answers to the list painted: what load does with the answer, then
// layout (forced), then the first frame after the one that painted it. The answer is handled
// inside an animation frame (the frame then paints the list and the next one is awaited twice),
// and again as a task between frames, as the bridge delivers a command's answer.
const layout = [];
const painted = [];
const paintedAsTask = [];
for (let i = 0; i < 30; i++) {
  const asTask = i % 2 === 1;
  MailState.rows = [];
  ThreadList.render();
  await nextFrame();
  await nextFrame();
  if (asTask) await wait(4);
  const start = performance.now();
  MailState.rows = smartSort(big);
  ThreadList.render();
  void list.offsetHeight;
  if (!asTask) layout.push(performance.now() - start);
  await nextFrame();
  await nextFrame();
  (asTask ? paintedAsTask : painted).push(performance.now() - start);
}

// Scrolling to the end, 80 more rows at a time, until all thousand are drawn.
const steps = [];
while (rows() < big.length) {
  list.scrollTop = list.scrollHeight;
  const start = performance.now();
  list.dispatchEvent(new Event("scroll"));
  void list.offsetHeight;
  steps.push(performance.now() - start);
  await nextFrame();
}

// Opening a cached thread: read threads with an HTML body, each requested ahead as a neighbour
// would be, timed from the open to its frame's first height message.
MailState.rows = demo;
ThreadList.render();
const opened = [];
for (const row of demo.filter((candidate) => !candidate.unread)) {
  const thread = { account: row.account, id: row.id };
  MessageView.prefetchNeighbours(thread);
  const neighbours = [demo.indexOf(row) - 1, demo.indexOf(row) + 1];
  MessageView.openThread(demo[neighbours.find((i) => demo[i] && !demo[i].unread) ?? 0]);
  await wait(700);
  const height = new Promise((resolve) => {
    const listener = (event) => {
      const frames = [...document.querySelectorAll("#reader .message iframe")];
      if (event.data?.type !== "height" || !frames.some((f) => f.contentWindow === event.source)) return;
      window.removeEventListener("message", listener);
      resolve(performance.now());
    };
    window.addEventListener("message", listener);
    setTimeout(() => resolve(null), 3000);
  });
  const start = performance.now();
  await MessageView.openThread(thread);
  if (!document.querySelector("#reader .message:last-of-type iframe")) continue;
  const at = await height;
  if (at !== null) opened.push(at - start);
}

// Reloads the list and opens its row `i`; answers the row and the id of the row after it.
async function openRow(i) {
  MailEvents.emit("reload");
  await wait(400);
  const shown = [...document.querySelectorAll("#threads .thread-row")];
  const row = shown[i % (shown.length - 1)];
  await MessageView.openThread({ account: row.dataset.account, id: row.dataset.id });
  await wait(500);
  return { row, next: shown[(i % (shown.length - 1)) + 1].dataset.id };
}
// Until the first frame after the reader shows the thread `id`.
async function readerShows(id) {
  while (MailState.thread?.id !== id || !document.querySelector("#reader .reader-subject"))
    await new Promise((resolve) => setTimeout(resolve));
  await nextFrame();
}

// Archiving the open thread from the toolbar, timed from the click to the first frame after the
// reader shows the next thread (its request made ahead, as a neighbour's is); then the undo key, timed from the key to the first frame after
// the row is back in the list.
const rowOnScreen = (id) => document.querySelector(`#threads .thread-row[data-id="${id}"]`);
const archived = [];
const undone = [];
for (let i = 0; i < 20; i++) {
  const { row, next } = await openRow(i);
  const start = performance.now();
  document.querySelector('.reader-pane [data-action="archive"]').click();
  await readerShows(next);
  archived.push(performance.now() - start);
  await wait(400);
  const undoStart = performance.now();
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true }));
  while (!rowOnScreen(row.dataset.id)) await new Promise((resolve) => setTimeout(resolve));
  await nextFrame();
  undone.push(performance.now() - undoStart);
}

// The next-email key on an open thread whose neighbours were requested ahead, timed from the
// key press to the first frame after the reader shows the next thread.
const stepped = [];
for (let i = 0; i < 20; i++) {
  const { next } = await openRow(i);
  const start = performance.now();
  document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "j", bubbles: true, cancelable: true }));
  await readerShows(next);
  stepped.push(performance.now() - start);
}

return {
  nextKey: median(stepped),
  nextKeyMax: Math.max(...stepped),
  archiveNext: median(archived),
  archiveNextMax: Math.max(...archived),
  undoBack: median(undone),
  undoBackMax: Math.max(...undone),
  rows: big.length,
  listLayout: median(layout),
  listPainted: median(painted),
  listPaintedMax: Math.max(...painted),
  listPaintedAsTask: median(paintedAsTask),
  growStep: median(steps),
  growStepMax: Math.max(...steps),
  openCached: median(opened),
  openCachedMax: Math.max(...opened),
  opens: opened.length,
};
