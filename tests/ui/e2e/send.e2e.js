// One mail written in chromium and sent through the real core outside demo mode: the raw
// message the tests' fake Gmail receives is read back by Python's strict email parser.
import { describe, expect, test } from "vitest";
import { artifact, gmailPageForAll, parsedMail } from "./support.js";

const ME = "me@example.com";

describe("sending outside demo mode", () => {
  let fakes, page;
  gmailPageForAll(
    {
      mail: {
        [ME]: {
          threads: [
            {
              id: "t1",
              labels: ["INBOX"],
              date: Date.now() - 60_000,
              from: "Bo <bo@example.com>",
              subject: "Lunch?",
            },
          ],
        },
      },
      settings: {
        onboarding: { done: true },
        composer: { undoSendSeconds: 2 },
      },
    },
    (session) => ({ fakes, page } = session),
  );

  test("the message Gmail receives holds the typed text, the recipients and the attachment", async () => {
    // Bytes no text encoding would pass through unchanged.
    const bytes = Buffer.from([0x00, 0xff, 0x0d, 0x0a, 0x2e, 0x80, 0x41, 0x0a]);

    await page.locator("#compose-btn").click();
    await page.locator("#composer[open] #rcpt-to-input").waitFor();
    await page
      .locator("#rcpt-to-input")
      .fill('"Doe, Ann" <ann@example.org>, bo@example.net,');
    await page.locator("#cc-toggle").click();
    await page.locator("#rcpt-cc-input").fill("cy@example.com,");
    // Gmail reads the blind copies from the raw message's Bcc header and keeps it from them.
    await page.locator("#rcpt-bcc-input").fill("dee@example.com,");
    await page.locator('#compose-form [name="subject"]').fill("Café plans");
    await page.locator(".compose-editor").click();
    await page.keyboard.type("Meet at ");
    await page.keyboard.press("Control+b");
    await page.keyboard.type("noon");
    await page.keyboard.press("Control+b");
    await page.keyboard.type(" sharp");
    const chooser = page.waitForEvent("filechooser");
    await page.locator("#compose-attach").click();
    await (
      await chooser
    ).setFiles({
      name: "notes.bin",
      mimeType: "application/octet-stream",
      buffer: bytes,
    });
    await page
      .locator("#compose-files .attachment", { hasText: "notes.bin" })
      .waitFor();
    await page.screenshot({ path: artifact("send-written.png") });

    await page.locator(".compose-send").click();
    await page.locator(".toast-text", { hasText: /Sending in/ }).waitFor();
    expect(await fakes.sent(ME)).toEqual([]);
    await page
      .locator(".toast-text", { hasText: "Email sent" })
      .waitFor({ timeout: 15000 });

    const sent = (await fakes.sent(ME)).map((mail) => mail.raw);
    expect(sent).toHaveLength(1);
    const message = parsedMail(sent[0]);
    const header = (name) =>
      message.headers
        .filter(([key]) => key.toLowerCase() === name)
        .map(([, value]) => value);
    expect(header("subject")).toEqual(["Café plans"]);
    expect(message.addresses.To).toEqual([
      ["Doe, Ann", "ann@example.org"],
      ["", "bo@example.net"],
    ]);
    expect(message.addresses.Cc).toEqual([["", "cy@example.com"]]);
    expect(message.addresses.From.map(([, address]) => address)).toEqual([ME]);
    expect(message.addresses.Bcc).toEqual([["", "dee@example.com"]]);

    expect(message.parts).toMatchObject([
      { multipart: "multipart/mixed", depth: 0 },
      { multipart: "multipart/alternative", depth: 1 },
      { type: "text/plain", depth: 2, text: "Meet at noon sharp" },
      {
        type: "text/html",
        depth: 2,
        text: '<p style="margin:0">Meet at <strong>noon</strong> sharp</p>',
      },
      {
        type: "application/octet-stream",
        disposition: "attachment",
        filename: "notes.bin",
        depth: 1,
        bytes: bytes.toString("base64"),
      },
    ]);
  });
});
