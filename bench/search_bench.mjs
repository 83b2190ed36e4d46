// Live search on a large account: the page in Debian's chromium against zarvo-harness, whose
// data folder holds the account store_bench --keep built. Each measure is one typed character in
// the search field, from its keydown to the second animation frame after the list took the local
// rows (the first frame after the one that painted them). Prints each figure beside its goal.
//   node bench/search_bench.mjs HARNESS DATA_DIR
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const [harnessPath, dataDir] = process.argv.slice(2);
if (!harnessPath || !dataDir) {
  console.error("usage: node bench/search_bench.mjs HARNESS DATA_DIR");
  process.exit(2);
}
const TRIALS = 21;
const GOAL_MS = 100;

// The first-run card would cover the window: the measure starts with it done.
const settingsPath = `${dataDir}/settings.json`;
const settings = existsSync(settingsPath)
  ? JSON.parse(readFileSync(settingsPath, "utf8"))
  : {};
settings.onboarding = { ...settings.onboarding, done: true };
writeFileSync(settingsPath, JSON.stringify(settings));

const env = { ...process.env };
delete env.ZARVO_DEMO;
const harness = spawn(harnessPath, ["--port", "0", "--data-dir", dataDir], {
  env,
  stdio: ["ignore", "pipe", "inherit"],
});
const url = await new Promise((resolve, reject) => {
  harness.once("exit", (code) => reject(new Error(`harness ended (${code})`)));
  createInterface({ input: harness.stdout }).on("line", (line) => {
    const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    if (match) resolve(match[1]);
  });
});

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--no-first-run", "--disable-background-networking"],
});
try {
  const page = await browser.newPage({
    viewport: { width: 1280, height: 800 },
  });
  await page.goto(url + "/index.html");
  await page
    .locator("#threads .thread-row")
    .first()
    .waitFor({ timeout: 60000 });
  await page.evaluate(() => {
    const field = document.querySelector(".search-top input");
    field.addEventListener(
      "keydown",
      (event) => (window.__typedAt = event.timeStamp),
    );
    // Resolves with the time from the last keydown to the frame after the rows were painted.
    window.__rowsPainted = () =>
      new Promise((resolve) => {
        const list = document.getElementById("threads");
        new MutationObserver((_, observer) => {
          observer.disconnect();
          requestAnimationFrame(() =>
            requestAnimationFrame(() =>
              resolve(performance.now() - window.__typedAt),
            ),
          );
        }).observe(list, { childList: true });
      });
  });
  const field = page.locator(".search-top input");
  await field.click();

  // A character added and taken away in turn, each time after the list has settled.
  async function measure(stem, last) {
    await field.fill(stem);
    await page.waitForTimeout(400);
    const times = [];
    const shown = [];
    for (let i = 0; i < TRIALS; i++) {
      const painted = page.evaluate(() => window.__rowsPainted());
      await page.keyboard.press(i % 2 === 0 ? last : "Backspace");
      times.push(await painted);
      shown.push(await page.locator("#threads .thread-row").count());
      await page.waitForTimeout(150);
    }
    return {
      median: median(times),
      slowest: Math.max(...times),
      rows: median(shown),
    };
  }

  const cases = [
    ["a word in 1% of subjects (zephyrin → zephyrine)", "zephyrin", "e"],
    ["a common syllable pair (kal → kalo)", "kal", "o"],
  ];
  for (const [name, stem, last] of cases) {
    const r = await measure(stem, last);
    const verdict = r.median <= GOAL_MS ? "met" : "missed";
    console.log(
      `${name.padEnd(52)} median ${r.median.toFixed(1).padStart(7)} ms, slowest ${r.slowest
        .toFixed(1)
        .padStart(7)} ms, ${r.rows} rows   goal <= ${GOAL_MS} ms ${verdict}`,
    );
  }
} finally {
  await browser.close();
  harness.kill("SIGTERM");
}
