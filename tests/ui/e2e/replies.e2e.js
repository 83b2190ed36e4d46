// Replies, forwards and reopened drafts in chromium against the real core on demo data: the
// reader's buttons open the composer with the quote folded, a forward carries the original's
// attachment, and a draft in Drafts comes back with its fields.
import { beforeAll, describe, expect, test } from "vitest";
import { demoPageEachTest } from "./support.js";

const session = demoPageEachTest({
  onboarding: { done: true },
  composer: { undoSendSeconds: 0 },
});
const { calls } = session;
let page;
beforeAll(() => ({ page } = session));

const row = (id) => page.locator(`#threads .thread-row[data-id="${id}"]`);
const subject = () => page.locator('#compose-form [name="subject"]');

async function openThread(id) {
  await row(id).click();
  await page.locator("#reader .message [data-reply]").first().waitFor();
}

describe("replies and forwards", () => {
  test("the reader's Reply opens the composer addressed to the sender, the quote folded", async () => {
    await openThread("t05");
    await page.locator('#reader .message [data-reply="reply"]').last().click();
    await page.locator("#composer[open]").waitFor();
    expect(await page.locator("#compose-title").textContent()).toBe("Reply");
    expect(await subject().inputValue()).toBe(
      "Re: Your Paywell receipt for Rivera Studio [#2481-0193]",
    );
    expect(await page.locator("#rcpt-to .rchip").count()).toBe(1);
    await page.locator(".compose-editor .quote-toggle").waitFor();
    expect(
      await page
        .locator(".compose-editor .quote-toggle")
        .getAttribute("aria-expanded"),
    ).toBe("false");
    expect(
      await page.locator(".compose-editor .quote-folded").count(),
    ).toBeGreaterThan(0);
    // The caret waits above the quote.
    await page.keyboard.type("Thanks");
    expect(await page.locator(".compose-editor p").first().textContent()).toBe(
      "Thanks",
    );
  });

  test("a forward carries the inline image as an attachment and sends it", async () => {
    await openThread("t05");
    await page
      .locator('#reader .message [data-reply="forward"]')
      .last()
      .click();
    await page.locator("#composer[open]").waitFor();
    expect(await page.locator("#compose-title").textContent()).toBe("Forward");
    expect(await subject().inputValue()).toBe(
      "Fwd: Your Paywell receipt for Rivera Studio [#2481-0193]",
    );
    await expect
      .poll(() => page.locator("#compose-files").textContent())
      .toContain("logo.png");
    const quote = await page
      .locator(".compose-editor .compose-quote iframe")
      .first()
      .getAttribute("srcdoc");
    expect(quote).toContain("Receipt for Rivera Studio");
    expect(quote).not.toMatch(/cid:/i);
    expect(await page.locator(".compose-editor").textContent()).toContain(
      "---------- Forwarded message ----------",
    );
    await page.locator("#rcpt-to-input").fill("ann@example.org,");
    await page.locator(".compose-send").click();
    await expect
      .poll(() => calls.filter((call) => call.name === "send").length)
      .toBe(1);
    const { draft } = calls.find((call) => call.name === "send").args;
    expect(draft.attachments.map(({ name, mime }) => [name, mime])).toEqual([
      ["logo.png", "image/png"],
    ]);
    expect(draft.attachments[0].data.length).toBeGreaterThan(0);
    expect(draft.thread_id).toBeUndefined();
  });

  test("a draft opened from Drafts comes back with its fields", async () => {
    // The demo keeps no server drafts; the core's answer for this thread stands in.
    await page.route("**/ipc/find_draft", async (route) => {
      const { account, thread } = route.request().postDataJSON();
      const messages = await page.evaluate(
        ([a, t]) => window.__zarvo.invoke("thread", { account: a, id: t }),
        [account, thread],
      );
      await route.fulfill({
        contentType: "application/json",
        body: JSON.stringify(["r17", messages.at(-1).id, "boss@example.org"]),
      });
    });
    await page.locator('#mailboxes [data-mailbox="DRAFT"]').click();
    await row("t17").click();
    await page.locator("#composer[open]").waitFor();
    expect(await page.locator("#compose-title").textContent()).toBe("Draft");
    expect(await subject().inputValue()).toBe("Draft: talk abstract");
    expect(await page.locator("#rcpt-bcc .rchip").textContent()).toContain(
      "boss@example.org",
    );
    expect(await page.locator(".compose-editor").textContent()).toContain(
      "Local-first design for busy people",
    );
    expect(await page.locator("#draft-status").textContent()).toBe("Saved");
  });
});
