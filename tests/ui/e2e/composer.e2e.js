// The composer in chromium against the real core on demo data: writing, autosave under the
// page's clock, the order of saves and deletions, a failed save on closing, and sending with
// the undo delay until the core reports the mail sent.
import { beforeAll, describe, expect, test } from "vitest";
import { artifact, demoPageEachTest, onTop, openPage } from "./support.js";

const session = demoPageEachTest({
  onboarding: { done: true },
  composer: { undoSendSeconds: 3 },
});
const { calls } = session;
let harness;
let page;
beforeAll(() => ({ harness, page } = session));

// Waits until the elements matching the selector show the text (a string or a pattern).
function shows(selector, text, timeout = 10000) {
  const poll = expect.poll(
    async () => (await page.locator(selector).allTextContents()).join("|"),
    { timeout },
  );
  return typeof text === "string" ? poll.toBe(text) : poll.toMatch(text);
}
const isOpen = (selector) =>
  page.locator(selector).evaluate((dialog) => dialog.open);

const named = (name) => calls.filter((call) => call.name === name);

async function newEmail() {
  await page.locator("#compose-btn").click();
  await page.locator("#composer[open] #rcpt-to-input").waitFor();
  await expect
    .poll(() => page.evaluate(() => document.activeElement?.id))
    .toBe("rcpt-to-input");
}

async function write({
  to = "ann@example.org",
  subject = "Lunch",
  body = "See you at noon",
} = {}) {
  await page.locator("#rcpt-to-input").fill(to + ",");
  await page.locator('#compose-form [name="subject"]').fill(subject);
  await page.locator(".compose-editor").click();
  await page.keyboard.type(body);
}

describe("the composer", () => {
  test("writes a mail, sends it after the countdown, and the core reports it sent", async () => {
    await newEmail();
    await write();
    await shows("#rcpt-to .rchip-text", "ann@example.org");
    await page.screenshot({ path: artifact("composer-writing.png") });
    await page.locator(".compose-send").click();
    await expect
      .poll(() => page.locator("#composer").getAttribute("open"))
      .toBeNull();
    await shows(".toast-text", /Sending in [23]s…/);
    const [schedule] = named("schedule_send");
    expect(schedule.args.draft).toMatchObject({
      to: "ann@example.org",
      subject: "Lunch",
      body: "See you at noon",
      html: '<p style="margin:0">See you at noon</p>',
    });
    await shows(".toast-text", "Email sent", 15000);
    const left = await harness.invoke("scheduled", { accounts: null });
    expect(left.filter((row) => row.id === schedule.id)).toEqual([]);
    expect(left).toEqual([]);
  });

  test("Undo reopens the same draft and nothing stays scheduled", async () => {
    await newEmail();
    await write({ body: "Second thoughts" });
    await page.locator(".compose-send").click();
    await page.locator(".toast-action", { hasText: "Undo" }).click();
    await page.locator("#composer[open]").waitFor();
    await shows(".compose-editor", "Second thoughts");
    await shows("#rcpt-to .rchip-text", "ann@example.org");
    await shows("#draft-status", "Saved");
    expect(named("reschedule").at(-1).args).toMatchObject({ sendAt: null });
    expect(await harness.invoke("scheduled", { accounts: null })).toEqual([]);
    await page.locator("#compose-discard").click();
    await page.locator("#ask[open] [data-ok]").click();
    await expect
      .poll(() => named("delete_draft").length, { timeout: 5000 })
      .toBe(1);
  });

  test("a From switch deletes the first draft only after its create has answered", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const order = [];
    await page.route("**/ipc/save_draft", async (route) => {
      order.push("save asked " + route.request().postDataJSON().account);
      if (order.length === 1) await held;
      const response = await route.fetch();
      order.push("save answered");
      await route.fulfill({ response });
    });
    await page.route("**/ipc/delete_draft", async (route) => {
      order.push("delete " + route.request().postDataJSON().account);
      await route.continue();
    });
    await newEmail();
    await page.locator(".compose-editor").click();
    await page.keyboard.type("x");
    await expect.poll(() => order.length, { timeout: 5000 }).toBe(1);
    const accounts = await page
      .locator("#from-row [data-account]")
      .evaluateAll((choices) =>
        choices.map((choice) => choice.dataset.account),
      );
    expect(accounts).toHaveLength(2);
    await page.locator(`#from-row [data-account="${accounts[1]}"]`).click();
    await page.waitForTimeout(300);
    expect(order).toEqual([`save asked ${accounts[0]}`]);
    release();
    await expect.poll(() => order.length, { timeout: 5000 }).toBe(5);
    expect(order).toEqual([
      `save asked ${accounts[0]}`,
      "save answered",
      `delete ${accounts[0]}`,
      `save asked ${accounts[1]}`,
      "save answered",
    ]);
    await page.locator("#compose-discard").click();
    await page.locator("#ask[open] [data-ok]").click();
  });

  test("a failed save on closing reopens the draft with its error line", async () => {
    await page.route("**/ipc/save_draft", (route) =>
      route.fulfill({ status: 400, body: "offline" }),
    );
    await newEmail();
    await write({ body: "Keep this" });
    await page.locator("#compose-close").click();
    await shows(
      "#compose-error",
      "Couldn't save this draft to Gmail, so it's still open. Check your connection and close it again.",
    );
    expect(await isOpen("#composer")).toBe(true);
    await shows(".compose-editor", "Keep this");
    await page.unroute("**/ipc/save_draft");
    await page.keyboard.press("Escape");
    await page.locator("#ask[open]").waitFor();
    await page.keyboard.press("Escape");
    await expect
      .poll(() => page.locator("#composer").getAttribute("open"))
      .toBeNull();
    expect(await isOpen("#ask")).toBe(false);
  });
  test("the settings window the core asks for comes over it, and closing it goes back to the mail", async () => {
    await newEmail();
    await write({ body: "Half written" });
    await harness.emit("open-settings");
    await page.locator("#settings").waitFor();
    expect(await onTop(page, "#settings .settings-window")).toBe(true);
    // Its own controls work over the composer.
    await page.locator('.settings-nav [data-section="composer"]').click();
    await shows("#settings-title", "Composer");
    await page.keyboard.press("Escape");
    await page.locator("#settings").waitFor({ state: "hidden" });
    expect(await isOpen("#composer")).toBe(true);
    await shows(".compose-editor", "Half written");
    expect(
      await page.evaluate(() =>
        document.getElementById("composer").contains(document.activeElement),
      ),
    ).toBe(true);
  });

  // Last: the page keeps the installed clock from here on.
  test("saves 1.5 s after the last key under the page's clock", async () => {
    await page.clock.install();
    await openPage(page, harness);
    await page.locator("#threads .thread-row").first().waitFor();
    await newEmail();
    await page.locator(".compose-editor").click();
    await page.keyboard.type("Hi");
    await page.clock.runFor(1400);
    await page.keyboard.type("!");
    await page.clock.runFor(1400);
    expect(named("save_draft")).toEqual([]);
    await page.clock.runFor(100);
    await shows("#draft-status", "Saved");
    expect(named("save_draft")).toHaveLength(1);
    expect(named("save_draft")[0].args.draft.body).toBe("Hi!");
    await page.locator("#compose-close").click();
    await shows(".toast-text", "Draft saved");
  });
});
