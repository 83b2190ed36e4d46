// The first-run card in chromium over the demo accounts. A fresh data folder has no settings, so
// the card is not done yet; the stored light theme in a light system makes the dark pick visible.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  gmailSession,
  launchBrowser,
  onTop,
  openPage,
  startHarness,
} from "./support.js";

const DEMO = ["sam@example.com", "sam@lumina.example.com"];

describe("the first-run steps on the demo accounts", () => {
  let harness, browser, page;
  const card = () => page.locator("#onboarding .ob-card");
  const title = () => page.locator("#ob-title").textContent();
  const savedSettings = () =>
    JSON.parse(readFileSync(join(harness.dataDir, "settings.json"), "utf8"));
  // The colour the list pane is painted with, behind the card.
  const listBackground = () =>
    page
      .locator(".list-pane")
      .evaluate((pane) => getComputedStyle(pane).backgroundColor);

  beforeAll(async () => {
    harness = await startHarness({
      demo: true,
      settings: { appearance: { theme: "light" } },
    });
    browser = await launchBrowser({ width: 1280, height: 800 });
    page = browser.page;
    await page.emulateMedia({ colorScheme: "light" });
  });
  afterAll(async () => {
    await browser?.close();
    await harness?.stop();
  });

  test("picking Dark on the look step turns the window behind dark at once", async () => {
    await openPage(page, harness);
    await card().waitFor();
    expect(await title()).toBe("Your accounts");
    expect(
      await page.locator("#onboarding .ob-account-name").allTextContents(),
    ).toEqual(DEMO);
    const light = await listBackground();

    await page.getByRole("button", { name: "Continue" }).click();
    expect(await title()).toBe("Make it yours");
    const dark = page.locator(
      '#onboarding [data-key="appearance.theme"][data-value="dark"]',
    );
    await dark.click();
    expect(await dark.getAttribute("aria-pressed")).toBe("true");
    expect(
      await page.evaluate(() => document.documentElement.dataset.theme),
    ).toBe("dark");
    expect(await listBackground()).not.toBe(light);
    expect(await listBackground()).toBe("rgb(29, 29, 32)");
    await expect
      .poll(() => savedSettings().appearance.theme, { timeout: 5000 })
      .toBe("dark");
    expect(savedSettings().onboarding.done).toBe(false);
  });

  test("the settings window the application menu opens comes over it, and leaves it on closing", async () => {
    expect(await title()).toBe("Make it yours");
    await harness.emit("open-settings");
    await page.locator("#settings").waitFor();
    expect(await onTop(page, "#settings .settings-window")).toBe(true);
    await page.keyboard.press("Escape");
    await page.locator("#settings").waitFor({ state: "hidden" });
    expect(await title()).toBe("Make it yours");
    expect(await page.locator("#app").getAttribute("inert")).toBe("");
    expect(
      await page.evaluate(() =>
        document.getElementById("onboarding").contains(document.activeElement),
      ),
    ).toBe(true);
  });

  test("shows once: finished, it stays away after a reload", async () => {
    // Left in the middle, it starts again from the first step.
    await page.reload();
    await card().waitFor();
    expect(await title()).toBe("Your accounts");
    for (let step = 1; step < 4; step += 1)
      await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Start using Zarvo" }).click();
    await card().waitFor({ state: "detached" });
    expect(await page.locator("#onboarding").isHidden()).toBe(true);
    await expect
      .poll(() => savedSettings().onboarding.done, { timeout: 5000 })
      .toBe(true);

    await openPage(page, harness);
    await page.locator("#threads .thread-row").first().waitFor();
    // The card would be in by now: its code loads while the list is being fetched.
    await page.waitForTimeout(500);
    expect(await page.locator("#onboarding").isHidden()).toBe(true);
    expect(await page.locator("#onboarding").innerHTML()).toBe("");
  });
});

describe("adding an account from the first step, outside demo mode", () => {
  const ME = "me@example.com";
  const session = gmailSession({ mail: { [ME]: { labels: [], threads: [] } } });
  let harness, page;
  const calls = [];

  beforeAll(() => {
    ({ harness, page } = session);
    page.on("request", (request) => {
      const { pathname } = new URL(request.url());
      if (pathname.startsWith("/ipc/")) calls.push(pathname.slice(5));
    });
  });

  // The browser stand-in signs the same address in again, which the core takes as that account.
  test("goes through the browser's sign-in and draws the step again, not the card", async () => {
    await openPage(page, harness);
    const card = page.locator("#onboarding .ob-card");
    await card.waitFor();
    const shown = await card.elementHandle();
    calls.length = 0;
    await page.getByRole("button", { name: "Add another account" }).click();
    await page.locator("#onboarding .ob-add:not([disabled])").waitFor();
    expect(calls).toEqual(expect.arrayContaining(["add_account", "status"]));
    expect(await page.locator("#ob-title").textContent()).toBe("Your accounts");
    expect(await page.locator("#ob-status").textContent()).toBe("");
    expect(
      await page.locator("#onboarding .ob-account-name").allTextContents(),
    ).toEqual([ME]);
    expect(await page.locator(".toast").count()).toBe(0);
    expect(await shown.evaluate((element) => element.isConnected)).toBe(true);
  });
});
