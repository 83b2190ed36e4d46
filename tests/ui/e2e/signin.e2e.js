import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, openPage, startHarness } from "./support.js";

describe("without accounts", () => {
  let harness, browser;
  beforeAll(async () => {
    harness = await startHarness();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await harness?.stop();
  });

  test("the page shows the sign-in card and keeps the main window hidden", async () => {
    expect(await harness.invoke("status")).toEqual({
      accounts: [],
      broken: [],
      updating: [],
    });
    const { page } = browser;
    await openPage(page, harness);
    expect(await page.locator("#signin").isVisible()).toBe(true);
    expect(await page.locator("#app").isHidden()).toBe(true);
    expect(await page.locator("#signin h1").textContent()).toBe(
      "Welcome to Zarvo",
    );
    expect(await page.locator("#signin-btn").isEnabled()).toBe(true);
  });

  // The system theme picks the artwork of the Google button.
  test.each([
    ["light", ".gsi-light", ".gsi-dark"],
    ["dark", ".gsi-dark", ".gsi-light"],
  ])(
    "in a %s system the sign-in button shows its %s artwork",
    async (scheme, shown, hidden) => {
      const { page } = browser;
      await page.emulateMedia({ colorScheme: scheme });
      expect(await page.locator("#signin-btn " + shown).isVisible()).toBe(true);
      expect(await page.locator("#signin-btn " + hidden).isHidden()).toBe(true);
    },
  );
});
