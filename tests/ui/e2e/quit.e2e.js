import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { demoSession, openPage } from "./support.js";

// Its own harness, so that quitting ends nothing another file needs.
describe("before-quit", () => {
  const session = demoSession({ onboarding: { done: true } });
  let harness, page;
  beforeAll(() => ({ harness, page } = session));

  test("writes the pending settings change first, then calls quit_now", async () => {
    await openPage(page, harness);

    const calls = [];
    let savedAtQuit;
    page.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (!path.startsWith("/ipc/")) return;
      const command = decodeURIComponent(path.slice("/ipc/".length));
      calls.push({ command, body: request.postDataJSON() });
      if (command === "quit_now") {
        savedAtQuit = JSON.parse(
          readFileSync(join(harness.dataDir, "settings.json"), "utf8"),
        );
      }
    });
    const quit = page.waitForRequest((request) =>
      request.url().endsWith("/ipc/quit_now"),
    );

    await page.click('#mailboxes [data-mailbox="STARRED"]', {
      button: "right",
    });
    await page.click('#menu button[data-target="hide"]');
    await harness.emit("before-quit");
    await quit;

    // Start-up may have saved too; the last save before quit_now holds the change.
    const names = calls
      .map((call) => call.command)
      .filter((name) => name === "set_settings" || name === "quit_now");
    expect(names.at(-1)).toBe("quit_now");
    expect(names.at(-2)).toBe("set_settings");
    expect(
      calls.findLast((call) => call.command === "set_settings").body.value
        .sidebar.hidden,
    ).toEqual(["STARRED"]);
    // The write had finished before the page asked to quit.
    expect(savedAtQuit.sidebar.hidden).toEqual(["STARRED"]);
  });
});
