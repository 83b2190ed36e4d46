// The command palette in chromium against the real core on the demo accounts: Ctrl+K loads and
// opens it, a few letters and Return run the open thread's action, Escape hands the focus back.
import { describe, expect, test } from "vitest";
import {
  artifact,
  demoPageForAll,
  inboxIds,
  onTop,
  shownIds,
} from "./support.js";

const paletteOpen = (page) =>
  page.evaluate(() => document.getElementById("palette").open);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const labels = (page) =>
  page.locator("#palette-list [role=option] .palette-label").allTextContents();

describe("the command palette in chromium on the demo accounts", () => {
  let harness, page;
  demoPageForAll(
    { onboarding: { done: true }, inbox: { view: "list" } },
    (session) => ({ harness, page } = session),
  );

  test("Ctrl+K opens it; arch and Return archive the open thread", async () => {
    expect(await page.locator("#palette-hint").textContent()).toBe("Ctrl+K");
    expect(await page.locator("#palette-list").textContent()).toBe("");
    const [first, second] = await shownIds(page);
    await page.locator(`#threads .thread-row[data-id="${first}"]`).click();
    await page.locator("#reader .reader-subject").waitFor();
    await page.keyboard.press("Control+k");
    await expect.poll(() => paletteOpen(page)).toBe(true);
    expect(await focusedId(page)).toBe("palette-input");
    expect((await labels(page)).slice(0, 2)).toEqual(["Archive", "Delete"]);
    await page.keyboard.type("arch");
    expect(await labels(page)).toEqual([
      "Archive",
      "Go to Archive",
      "Search mail for “arch”",
    ]);
    await page.screenshot({ path: artifact("palette-arch.png") });
    await page.keyboard.press("Enter");
    await expect.poll(() => paletteOpen(page)).toBe(false);
    await expect.poll(() => inboxIds(harness)).not.toContain(first);
    await expect.poll(() => shownIds(page)).not.toContain(first);
    expect(
      await page.evaluate(
        () =>
          document.querySelector("#threads .thread-row.selected")?.dataset.id,
      ),
    ).toBe(second);
    // Put back for the cases after this one.
    await page.locator("#threads").focus();
    await page.keyboard.press("Control+z");
    await expect.poll(() => inboxIds(harness)).toContain(first);
  });

  test("Escape closes it and the focus goes back; Ctrl+K toggles it", async () => {
    const field = page.locator("#app .search-top input");
    await field.focus();
    const inField = () =>
      page.evaluate(
        () =>
          document.activeElement ===
          document.querySelector("#app .search-top input"),
      );
    await page.keyboard.press("Control+k");
    await expect.poll(() => paletteOpen(page)).toBe(true);
    await page.keyboard.type("zoom");
    await page.keyboard.press("Escape");
    await expect.poll(() => paletteOpen(page)).toBe(false);
    expect(await inField()).toBe(true);
    // The search field still holds nothing: the typing went to the palette.
    expect(await field.inputValue()).toBe("");
    await page.keyboard.press("Control+k");
    expect(await page.locator("#palette-input").inputValue()).toBe("");
    await page.keyboard.press("Control+k");
    await expect.poll(() => paletteOpen(page)).toBe(false);
    expect(await inField()).toBe(true);
  });

  test("its hint opens it, and a click on the backdrop closes it", async () => {
    await page.locator("#palette-hint").click();
    await expect.poll(() => paletteOpen(page)).toBe(true);
    await page.mouse.click(20, 780);
    await expect.poll(() => paletteOpen(page)).toBe(false);
  });

  test("the core's settings request and a notification tap close it before they open", async () => {
    await page.locator("#threads").focus();
    await page.keyboard.press("Control+k");
    await expect.poll(() => paletteOpen(page)).toBe(true);
    await harness.emit("open-settings");
    await page.locator("#settings").waitFor();
    await expect.poll(() => paletteOpen(page)).toBe(false);
    expect(await onTop(page, "#settings .settings-window")).toBe(true);
    // The palette's closing leaves the focus with the window that opened.
    await page.waitForTimeout(100);
    expect(
      await page.evaluate(() =>
        document.activeElement?.classList.contains("settings-nav-item"),
      ),
    ).toBe(true);
    await page.keyboard.press("Escape");
    await page.locator("#settings").waitFor({ state: "hidden" });
    expect(await focusedId(page)).toBe("threads");

    const row = page.locator("#threads .thread-row").nth(2);
    const [account, thread, subject] = await Promise.all([
      row.getAttribute("data-account"),
      row.getAttribute("data-id"),
      row.locator(".thread-subject").textContent(),
    ]);
    await page.keyboard.press("Control+k");
    await expect.poll(() => paletteOpen(page)).toBe(true);
    await harness.emit("open-from-notification", { account, thread });
    await expect.poll(() => paletteOpen(page)).toBe(false);
    await expect
      .poll(() => page.locator("#reader .reader-subject").textContent())
      .toBe(subject);
    expect(await onTop(page, "#reader")).toBe(true);
  });
});
