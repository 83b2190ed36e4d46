// The AI tools in chromium against the real core outside demo mode, with the tests' fake Gmail
// and fake AI provider.
import { describe, expect, test } from "vitest";
import { artifact, gmailPageForAll } from "./support.js";

const ME = "me@example.com";
const now = Date.now();
const thread = (id, labels, minutesAgo, from, subject) => ({
  id,
  labels,
  date: now - minutesAgo * 60_000,
  from,
  subject,
});
const mail = {
  [ME]: {
    labels: [
      { id: "Label_1", name: "Bills" },
      { id: "Label_2", name: "Work" },
    ],
    threads: [
      thread("n1", ["INBOX"], 1, "Daily News <news@example.com>", "Today"),
      thread("n2", ["INBOX"], 2, "Shop <shop@example.com>", "Sale"),
      thread("w1", ["INBOX", "Label_2"], 3, "Ann <ann@example.com>", "Invoice"),
      thread("k1", ["INBOX"], 4, "Bo <bo@example.com>", "Lunch?"),
    ],
  },
};

const answer = (results) => JSON.stringify({ results });

describe("the AI tools in chromium outside demo mode", () => {
  let fakes, harness, page;
  gmailPageForAll(
    {
      mail,
      settings: {
        onboarding: { done: true },
        ai: {
          provider: "anthropic",
          model: "claude-sonnet-4-6",
          autoLabel: true,
          labelRules: { Bills: "Invoices and receipts", Work: "From my team" },
        },
      },
      prepare: ({ harness }) =>
        harness.invoke("set_ai_key", { provider: "anthropic", key: "sk-test" }),
    },
    (session) => ({ fakes, harness, page } = session),
  );

  test("clean-up minimised and reopened from the pill asks once, and a group's archive and Undo reach Gmail", async () => {
    await fakes.reply(
      answer([
        { id: "n1", group: "newsletter" },
        { id: "n2", group: "Newsletter" },
        { id: "w1", group: "keep" },
        { id: "k1", group: "keep" },
      ]),
      "sorting",
    );
    await page.locator("#cleanup-btn").click();
    await page.locator("#cleanup .cu-minimise").click();
    const pill = page.locator("#cleanup-status");
    await pill.getByText("Sorting your Inbox").waitFor();
    await page.screenshot({ path: artifact("ai-cleanup-pill.png") });
    await fakes.release("sorting");
    await pill.getByText("Your Inbox is sorted").waitFor();
    expect(await pill.textContent()).toContain("2 emails to review");
    await pill.locator(".pill-texts").click();

    const group = page.locator('#cleanup .cu-group[data-group="newsletter"]');
    await group.waitFor();
    expect(await fakes.aiCount()).toBe(1);
    expect(await group.locator(".cu-sender").allTextContents()).toEqual([
      "Daily News",
      "Shop",
    ]);
    expect(await page.locator("#cleanup .cu-keep").textContent()).toBe(
      "2 emails stay in your Inbox. Archived mail stays in All Mail.",
    );
    await page.screenshot({ path: artifact("ai-cleanup-dialog.png") });

    await group.locator(".cu-archive").click();
    const note = page.locator("#cleanup .cu-note");
    await note.getByText("Archived 2 emails").waitFor();
    await expect.poll(() => fakes.labelsOf(ME, "n1")).toEqual([]);
    expect(await fakes.labelsOf(ME, "n2")).toEqual([]);

    await note.locator(".cu-undo").click();
    await note.getByText("Moved back to your Inbox").waitFor();
    await expect.poll(() => fakes.labelsOf(ME, "n1")).toEqual(["INBOX"]);
    expect(await fakes.labelsOf(ME, "n2")).toEqual(["INBOX"]);

    await page.locator("#cleanup .cu-close").click();
    expect(await pill.isHidden()).toBe(true);
  });

  test("the banner names only what the AI added, and its Undo leaves the user's own label", async () => {
    // The model files the invoice under Bills and Work; the user had put Work on already.
    await fakes.reply(answer([{ id: "w1", labels: ["Bills", "work"] }]));
    expect(await harness.invoke("ai_label_inbox", { accounts: null })).toBe(1);
    await expect
      .poll(() => fakes.labelsOf(ME, "w1"))
      .toEqual(["INBOX", "Label_1", "Label_2"]);

    await page.locator('#threads .thread-row[data-id="w1"]').click();
    const banner = page.locator("#reader .ai-labelled");
    await banner.waitFor();
    expect(await banner.locator(".ai-labelled-text").textContent()).toBe(
      "Labelled by AI: Bills",
    );
    await page.screenshot({ path: artifact("ai-label-banner.png") });
    await banner.locator("button").click();
    await page
      .locator(".toast-text", { hasText: "AI labels removed" })
      .waitFor();
    expect(await banner.count()).toBe(0);
    await expect
      .poll(() => fakes.labelsOf(ME, "w1"))
      .toEqual(["INBOX", "Label_2"]);
  });

  test("a rewrite from the composer's menu replaces only the selection", async () => {
    await page.locator("#compose-btn").click();
    await page.locator("#composer[open] #rcpt-to-input").waitFor();
    await page.locator(".compose-editor").click();
    await page.keyboard.type("Hello Ann");
    await page.keyboard.press("Enter");
    await page.keyboard.type("pls send me the invoce");
    await page.keyboard.press("Shift+Home");

    await page.locator("#ai-write").click();
    const menu = page.locator("#menu");
    await menu.getByText("Fix spelling & grammar").waitFor();
    expect(await menu.locator("h4").textContent()).toBe("Edit the selection");
    await page.screenshot({ path: artifact("ai-write-menu.png") });

    const before = await fakes.aiCount();
    await fakes.reply("Please send me the invoice.", "writing");
    await menu.getByText("Fix spelling & grammar").click();
    const button = page.locator("#ai-write");
    await expect.poll(() => button.getAttribute("class")).toContain("busy");
    expect(await page.locator("#draft-status").textContent()).toBe(
      "Writing with AI…",
    );
    await fakes.release("writing");
    const paragraphs = page.locator(".compose-editor p");
    await expect
      .poll(() => paragraphs.allTextContents())
      .toEqual(["Hello Ann", "Please send me the invoice."]);
    expect(await fakes.aiCount()).toBe(before + 1);
    expect(await button.isDisabled()).toBe(false);
    await page.screenshot({ path: artifact("ai-write-rewritten.png") });

    await page.locator("#compose-discard").click();
    await page.locator("#ask[open] [data-ok]").click();
    await expect
      .poll(() => page.locator("#composer").getAttribute("open"))
      .toBeNull();
  });
});
