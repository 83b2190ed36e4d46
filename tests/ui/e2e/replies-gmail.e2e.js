// Replies, forwards and reopened drafts in chromium against the real core outside demo mode: what
// the tests' fake Gmail receives carries the threading headers and the thread id of a reply, the
// attachments of a forwarded message byte for byte, and a server draft reopened from Drafts goes
// out as that draft, in its thread.
import { expect, test } from "vitest";
import { gmailPageForAll, parsedMail } from "./support.js";

const ME = "me@example.com";
// Every byte value, in an order where a dropped or doubled byte shifts what follows.
const PLAN = Buffer.from(
  Array.from({ length: 4096 }, (_, i) => (i * 7 + (i >> 8)) & 0xff),
);
const LOGO = Buffer.from([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0xff,
]);
const NUMBERS = "q1;q2\n4;5\n";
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
      {
        id: "f1",
        labels: ["INBOX"],
        date: Date.now() - 120_000,
        from: "Cy <cy@example.com>",
        subject: "Floor plan",
        message_id: "<f1@example.com>",
        text: "The plan is attached.",
        html: '<p>The plan is attached.</p><p><img src="cid:logo@example.com" alt="logo"></p>',
        attachments: [
          {
            filename: "plan.bin",
            mime: "application/octet-stream",
            data: PLAN.toString("base64"),
          },
          {
            filename: "logo.png",
            mime: "image/png",
            data: LOGO.toString("base64"),
            content_id: "logo@example.com",
          },
        ],
      },
      {
        id: "d1",
        labels: ["INBOX"],
        date: Date.now() - 180_000,
        from: "Eve <eve@example.com>",
        subject: "Budget",
        message_id: "<d1@example.com>",
        draft: {
          id: "r-d1",
          to: '"Eve, CFO" <eve@example.com>',
          cc: "fin@example.com",
          bcc: "boss@example.org",
          subject: "Re: Budget",
          message_id: "<d1-draft@example.com>",
          in_reply_to: "<d1@example.com>",
          references: "<d1@example.com>",
          text: "Numbers attached.",
          html: "<p>Numbers attached.</p>",
          attachments: [
            {
              filename: "numbers.csv",
              mime: "text/csv",
              data: Buffer.from(NUMBERS).toString("base64"),
            },
          ],
        },
      },
    ],
  },
};

let fakes, page;
gmailPageForAll(
  {
    mail,
    settings: { onboarding: { done: true }, composer: { undoSendSeconds: 0 } },
  },
  (session) => ({ fakes, page } = session),
);

// Sends the open composition and answers what the fake received for it.
async function sendAndReceive() {
  const before = (await fakes.sent(ME)).length;
  await page.locator(".compose-send").click();
  await expect.poll(async () => (await fakes.sent(ME)).length).toBe(before + 1);
  return (await fakes.sent(ME)).at(-1);
}

test("a reply reaches Gmail in its thread with In-Reply-To and References", async () => {
  await page.locator('#threads .thread-row[data-id="k1"]').click();
  await page.locator('#reader .message [data-reply="reply"]').click();
  await page.locator("#composer[open]").waitFor();
  await page.keyboard.type("Yes, noon works");
  const sent = await sendAndReceive();
  expect(sent.thread_id).toBe("k1");
  expect(await fakes.labelsOf(ME, "k1")).toContain("SENT");
  const head = sent.raw.toString("latin1").split(/\r?\n\r?\n/)[0];
  expect(head).toMatch(/^In-Reply-To: <k1@example\.com>$/im);
  expect(head).toMatch(/^References: <k0@example\.com>/im);
  expect(head).toMatch(/^To: .*bo@example\.com/im);
  expect(head).toMatch(/^Subject: Re: Lunch\?$/im);
});

test("a forward carries the original's attachments byte for byte, the inline image as a file", async () => {
  await page.locator('#threads .thread-row[data-id="f1"]').click();
  await page.locator('#reader .message [data-reply="forward"]').click();
  await page.locator("#composer[open] #rcpt-to-input").waitFor();
  // The copies come through the core from Gmail, which takes longer on a busy machine.
  await expect
    .poll(() => page.locator("#compose-files .attachment").allTextContents(), {
      timeout: 10000,
    })
    .toEqual([
      expect.stringContaining("logo.png"),
      expect.stringContaining("plan.bin"),
    ]);
  await page.locator("#rcpt-to-input").fill("dee@example.org,");
  const sent = await sendAndReceive();

  expect(sent.thread_id).toBeNull();
  const message = parsedMail(sent.raw);
  const names = message.headers.map(([name]) => name.toLowerCase());
  expect(names).not.toContain("in-reply-to");
  expect(names).not.toContain("references");
  expect(message.headers).toContainEqual(["Subject", "Fwd: Floor plan"]);
  const html = message.parts.find((part) => part.type === "text/html").text;
  expect(html).toContain("The plan is attached.");
  // The inline image left the quote and goes as an ordinary file: nothing names it by content id.
  expect(html).not.toMatch(/cid:/i);
  const files = message.parts.filter((part) => part.disposition);
  expect(files).toEqual([
    expect.objectContaining({
      type: "image/png",
      disposition: "attachment",
      filename: "logo.png",
      content_id: null,
      bytes: LOGO.toString("base64"),
    }),
    expect.objectContaining({
      type: "application/octet-stream",
      disposition: "attachment",
      filename: "plan.bin",
      content_id: null,
      bytes: PLAN.toString("base64"),
    }),
  ]);
});

test("a draft opened from Drafts comes back with its fields and goes out as that draft", async () => {
  await page.locator('#mailboxes [data-mailbox="DRAFT"]').click();
  await page.locator('#threads .thread-row[data-id="d1"]').click();
  await page.locator("#composer[open]").waitFor();
  expect(await page.locator("#compose-title").textContent()).toBe("Draft");
  expect(
    await page.locator('#compose-form [name="subject"]').inputValue(),
  ).toBe("Re: Budget");
  const chips = (field) =>
    page
      .locator(`#rcpt-${field} .rchip`)
      .evaluateAll((all) => all.map((chip) => [chip.textContent, chip.title]));
  expect(await chips("to")).toEqual([["Eve, CFO", "eve@example.com"]]);
  expect(await chips("cc")).toEqual([["fin@example.com", "fin@example.com"]]);
  expect(await chips("bcc")).toEqual([
    ["boss@example.org", "boss@example.org"],
  ]);
  expect(await page.locator(".compose-editor").textContent()).toContain(
    "Numbers attached.",
  );
  await expect
    .poll(() => page.locator("#compose-files").textContent())
    .toContain("numbers.csv");
  expect(await page.locator("#draft-status").textContent()).toBe("Saved");

  const sent = await sendAndReceive();
  expect(sent.draft_id).toBe("r-d1");
  expect(sent.thread_id).toBe("d1");
  const message = parsedMail(sent.raw);
  expect(message.headers).toContainEqual(["In-Reply-To", "<d1@example.com>"]);
  expect(message.addresses.To).toEqual([["Eve, CFO", "eve@example.com"]]);
  expect(message.addresses.Cc).toEqual([["", "fin@example.com"]]);
  expect(message.addresses.Bcc).toEqual([["", "boss@example.org"]]);
  expect(message.parts.filter((part) => part.disposition)).toEqual([
    expect.objectContaining({
      type: "text/csv",
      filename: "numbers.csv",
      text: NUMBERS,
    }),
  ]);
});
