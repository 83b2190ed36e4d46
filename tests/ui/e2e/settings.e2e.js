// The settings window in chromium against the real core on the demo accounts: what it sets is in
// the settings file and takes effect at once in the page, and in the core at its next reading.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, test } from "vitest";
import { artifact, demoPageEachTest } from "./support.js";

describe("the settings window in chromium on the demo accounts", () => {
  // Passes every 15 seconds, so the test sees one soon.
  const session = demoPageEachTest({
    onboarding: { done: true },
    general: { syncSeconds: 15 },
  });
  let harness, page;
  beforeEach(() => ({ harness, page } = session));
  const file = () => {
    try {
      return JSON.parse(readFileSync(join(harness.dataDir, "settings.json")));
    } catch {
      return {};
    }
  };
  const section = (title) =>
    page.locator(".settings-nav").getByRole("button", { name: title }).click();
  const pick = (path, value) =>
    page.locator(`[data-pick="${path}"][data-value="${value}"]`).click();
  const root = (name) =>
    page.evaluate((key) => document.documentElement.dataset[key] ?? null, name);

  test("Ctrl+, opens it; theme and density change the page at once and are in the file", async () => {
    await page.keyboard.press("Control+,");
    await expect
      .poll(() => page.locator("#settings-title").textContent())
      .toBe("General");
    await section("Appearance");
    await pick("appearance.theme", "dark");
    expect(await root("theme")).toBe("dark");
    expect(
      await page.evaluate(
        () => getComputedStyle(document.body).backgroundColor,
      ),
    ).toBe("rgb(20, 20, 22)");
    await pick("appearance.density", "compact");
    expect(await root("density")).toBe("compact");
    expect(
      await page
        .locator("#threads .thread-row")
        .first()
        .evaluate((row) => getComputedStyle(row).paddingTop),
    ).toBe("6px");
    await expect
      .poll(() => file().appearance)
      .toMatchObject({ theme: "dark", density: "compact" });
    // The sliding mark sits under the chosen segment.
    const [thumb, chosen] = await page
      .locator('[data-pick="appearance.density"][data-value="compact"]')
      .evaluate((button) => [
        button.parentElement.style.getPropertyValue("--thumb-x"),
        `${button.offsetLeft}px`,
      ]);
    expect(thumb).toBe(chosen);
    await page.screenshot({ path: artifact("settings-appearance.png") });
    await pick("appearance.theme", "system");
    expect(await root("theme")).toBeNull();
    await expect.poll(() => file().appearance?.theme).toBe("system");
    await page.keyboard.press("Escape");
    await page.locator("#settings").waitFor({ state: "hidden" });
  });

  test("the sync interval picked is the one the core waits", async () => {
    await page.evaluate(() => {
      window.passes = [];
      window.__zarvo.listen("syncing", ({ payload }) => {
        if (payload === true) window.passes.push(Date.now());
      });
    });
    await page.locator("#settings-btn").click();
    await section("General");
    await page.locator('[data-dropdown="general.syncSeconds"]').click();
    await page.getByRole("option", { name: "Every 15 minutes" }).click();
    await expect
      .poll(() =>
        page.locator('[data-dropdown="general.syncSeconds"]').textContent(),
      )
      .toBe("Every 15 minutes");
    await expect.poll(() => file().general?.syncSeconds).toBe(900);
    const written = await page.evaluate(() => Date.now());
    const passesSince = () =>
      page.evaluate((t) => window.passes.filter((at) => at > t), written);
    // The pass under way when the file changed still waited 15 seconds; the next one reads 900.
    await expect
      .poll(passesSince, { timeout: 17000, interval: 250 })
      .toHaveLength(1);
    await page.waitForTimeout(17000);
    expect(await passesSince()).toHaveLength(1);
  }, 60000);
});
