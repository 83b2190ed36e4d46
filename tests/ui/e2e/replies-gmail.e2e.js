// A reply in chromium against the real core outside demo mode: what the tests' fake Gmail
// receives carries the threading headers and the thread id.
import { afterAll, beforeAll, expect, test } from "vitest";
import {
  launchBrowser,
  openPage,
  startFakes,
  startHarness,
} from "./support.js";

const ME = "me@example.com";
const mail = {
  [ME]: {
    labels: [],
    threads: [
      {
        id: "k1",
        labels: ["INBOX"],
        date: Date.now() - 60_000,
        from: '"Bo, Jr." <bo@example.com>',
        subject: "Lunch?",
        message_id: "<k1@example.com>",
        references: "<k0@example.com>",
      },
    ],
  },
};

let fakes, harness, browser, page;

beforeAll(async () => {
  fakes = await startFakes(mail);
  harness = await startHarness({
    fakes,
    accounts: [ME],
    settings: { onboarding: { done: true }, composer: { undoSendSeconds: 0 } },
  });
  browser = await launchBrowser({ width: 1280, height: 800 });
  page = browser.page;
  await openPage(page, harness);
  await page.locator('#threads .thread-row[data-id="k1"]').waitFor();
});
afterAll(async () => {
  await browser?.close();
  await harness?.stop();
  await fakes?.stop();
});

test("a reply reaches Gmail in its thread with In-Reply-To and References", async () => {
  await page.locator('#threads .thread-row[data-id="k1"]').click();
  await page.locator('#reader .message [data-reply="reply"]').click();
  await page.locator("#composer[open]").waitFor();
  await page.keyboard.type("Yes, noon works");
  await page.locator(".compose-send").click();
  await expect.poll(async () => (await fakes.sent(ME)).length).toBe(1);
  const [sent] = await fakes.sent(ME);
  expect(sent.thread_id).toBe("k1");
  expect(await fakes.labelsOf(ME, "k1")).toContain("SENT");
  const head = sent.raw.toString("latin1").split(/\r?\n\r?\n/)[0];
  expect(head).toMatch(/^In-Reply-To: <k1@example\.com>$/im);
  expect(head).toMatch(/^References: <k0@example\.com>/im);
  expect(head).toMatch(/^To: .*bo@example\.com/im);
  expect(head).toMatch(/^Subject: Re: Lunch\?$/im);
});
