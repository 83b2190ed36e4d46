// Sending later in chromium against the real core on demo data: a preset puts the mail in the
// scheduled mailbox with its send time, editing takes it off its schedule until the composer
// closes (or the page reloads), and the row's menu sends it now or cancels it.
import { beforeAll, beforeEach, describe, expect, test } from "vitest";
import { artifact, demoSession, openPage } from "./support.js";

const session = demoSession({ onboarding: { done: true } });
let harness;
let page;
beforeAll(() => ({ harness, page } = session));

beforeEach(async () => {
  for (const item of await harness.invoke("scheduled", { accounts: null }))
    await harness.invoke("reschedule", {
      account: item.account,
      id: item.id,
      sendAt: null,
    });
  await openPage(page, harness);
  await page.locator("#threads .thread-row").first().waitFor();
});

function shows(selector, text, timeout = 10000) {
  const poll = expect.poll(
    async () => (await page.locator(selector).allTextContents()).join("|"),
    { timeout },
  );
  return typeof text === "string" ? poll.toBe(text) : poll.toMatch(text);
}
const scheduled = () => harness.invoke("scheduled", { accounts: null });
const rowOf = (item) =>
  page.locator(`#threads .thread-row[data-id="${item.account}:${item.id}"]`);

async function writeMail(subject) {
  await page.locator("#compose-btn").click();
  await page.locator("#composer[open] #rcpt-to-input").waitFor();
  await page.locator("#rcpt-to-input").fill("ann@example.org,");
  await page.locator('#compose-form [name="subject"]').fill(subject);
  await page.locator(".compose-editor").click();
  await page.keyboard.type("Later, please");
}

// Schedules through the send-later menu's "Tomorrow morning" and answers the scheduled item.
async function scheduleTomorrow(subject) {
  await writeMail(subject);
  await page.locator("#send-later").click();
  const item = page.locator('#menu [data-target="tomorrow"]');
  await item.waitFor();
  expect(await item.textContent()).toMatch(/^Tomorrow morning {2}· {2}\S/);
  await item.click();
  await expect
    .poll(() => page.locator("#composer").getAttribute("open"))
    .toBeNull();
  await shows(".toast-text", /^Scheduled for /);
  await expect.poll(async () => (await scheduled()).length).toBe(1);
  const [one] = await scheduled();
  return one;
}

async function openScheduled() {
  await page.locator('#mailboxes [data-mailbox="SCHEDULED"]').click();
}

describe("sending later", () => {
  test("a preset schedules the mail for tomorrow morning and lists it with its send time", async () => {
    const item = await scheduleTomorrow("Tomorrow's plan");
    const at = new Date(item.send_at);
    expect([at.getHours(), at.getMinutes()]).toEqual([9, 0]);
    expect(item.send_at).toBeGreaterThan(Date.now());
    expect(item.draft_id).toBeTruthy();
    expect(item.ui.fields.subject).toBe("Tomorrow's plan");
    await openScheduled();
    await rowOf(item).waitFor();
    expect(await rowOf(item).locator(".thread-subject").textContent()).toBe(
      "Tomorrow's plan",
    );
    expect(await rowOf(item).locator(".thread-snippet").textContent()).toMatch(
      /^Sends \S/,
    );
    await page.screenshot({ path: artifact("send-later-scheduled.png") });
  });

  test("the picker refuses a time that has passed and Escape closes only the picker", async () => {
    await writeMail("Picked");
    await page.locator("#send-later").click();
    await page.locator('#menu [data-target="pick"]').click();
    await page.locator("#later-panel:not([hidden])").waitFor();
    await shows(".later-summary", /^Sends /);
    expect(await page.locator("#later-time").inputValue()).toBe("09:00");
    await page.screenshot({ path: artifact("send-later-picker.png") });
    await page
      .locator(".later-cal .air-datepicker-cell.-day-.-current-")
      .click();
    await page.locator("#later-time").fill("00:00");
    await shows(".later-summary", "That time has passed");
    expect(await page.locator(".later-go").isDisabled()).toBe(true);
    await page.locator('.later-chip[data-time="17:00"]').click();
    expect(await page.locator("#later-time").inputValue()).toBe("17:00");
    await page
      .locator(".later-cal .air-datepicker-nav--action[data-action='next']")
      .click();
    await page
      .locator(".later-cal .air-datepicker-cell.-day-:not(.-other-month-)")
      .first()
      .click();
    await shows(".later-summary", /^Sends /);
    expect(await page.locator(".later-go").isEnabled()).toBe(true);
    expect(
      await page
        .locator('.later-chip[data-time="17:00"]')
        .getAttribute("class"),
    ).toContain("on");
    await page.locator("#later-time").press("Escape");
    await expect.poll(() => page.locator("#later-panel").isHidden()).toBe(true);
    expect(await page.locator("#composer").getAttribute("open")).not.toBeNull();
    await page.locator("#compose-discard").click();
    await page.locator("#ask[open] [data-ok]").click();
  });

  test("editing takes the mail off its schedule and closing puts it back", async () => {
    const item = await scheduleTomorrow("Edit me");
    await openScheduled();
    await rowOf(item).click();
    await page.locator("#composer[open]").waitFor();
    await shows(
      ".toast-text",
      "Paused while you edit. Closing keeps it scheduled.",
    );
    expect(
      await page.locator('#compose-form [name="subject"]').inputValue(),
    ).toBe("Edit me");
    expect(await scheduled()).toEqual([]);
    await page.locator('#compose-form [name="subject"]').fill("Edited");
    await page.locator("#compose-close").click();
    await shows(".toast-text", /^Still scheduled for /);
    const [back] = await scheduled();
    expect(back).toMatchObject({
      send_at: item.send_at,
      draft_id: item.draft_id,
    });
    expect(back.draft.subject).toBe("Edited");
    await rowOf(back).waitFor();
  });

  test("a reload while it is being edited puts it back on its schedule", async () => {
    const item = await scheduleTomorrow("Reloaded");
    await openScheduled();
    await rowOf(item).click();
    await page.locator("#composer[open]").waitFor();
    expect(await scheduled()).toEqual([]);
    await openPage(page, harness);
    await shows(".toast-text", /^Still scheduled for /);
    const [back] = await scheduled();
    expect(back).toMatchObject({
      send_at: item.send_at,
      draft_id: item.draft_id,
    });
    // Once only: a second start finds nothing left to put back.
    await openPage(page, harness);
    await page.waitForTimeout(500);
    expect(await scheduled()).toHaveLength(1);
  });

  test("the row's menu sends it now or cancels it back to Drafts", async () => {
    const first = await scheduleTomorrow("Right away");
    await openScheduled();
    await rowOf(first).click({ button: "right" });
    await page.locator('#menu [data-target="sendNow"]').click();
    await shows(".toast-text", "Email sent", 15000);
    expect(await scheduled()).toEqual([]);

    await page.locator('#mailboxes [data-mailbox="INBOX"]').click();
    const second = await scheduleTomorrow("Never mind");
    await openScheduled();
    await rowOf(second).click({ button: "right" });
    await page.locator('#menu [data-target="cancel"]').click();
    await shows(".toast-text", "Send cancelled. The email is in Drafts.");
    expect(await scheduled()).toEqual([]);
    await expect.poll(() => rowOf(second).count()).toBe(0);
  });
});
