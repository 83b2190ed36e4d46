// The keyboard in chromium against the real core on the demo accounts: moving through the list,
// archiving and undoing by key, and a recorded shortcut kept in the settings file.
import { describe, expect, test } from "vitest";
import { demoPageForAll, inboxIds, shownIds } from "./support.js";

const openId = (page) =>
  page.evaluate(
    () => document.querySelector("#threads .thread-row.selected")?.dataset.id,
  );

describe("keys in chromium on the demo accounts", () => {
  let harness, page;
  demoPageForAll(
    { onboarding: { done: true }, inbox: { view: "list" } },
    (session) => ({ harness, page } = session),
  );

  test("j and k move the open thread; e archives it and opens the next; Ctrl+Z undoes", async () => {
    const [first, second, third] = await shownIds(page);
    await page.keyboard.press("j");
    await expect.poll(() => openId(page)).toBe(first);
    await page.keyboard.press("j");
    await page.keyboard.press("j");
    await expect.poll(() => openId(page)).toBe(third);
    await page.keyboard.press("k");
    await expect.poll(() => openId(page)).toBe(second);
    await page.locator("#reader .reader-subject").waitFor();
    await page.keyboard.press("e");
    await expect.poll(() => openId(page)).toBe(third);
    await expect.poll(() => inboxIds(harness)).not.toContain(second);
    await page.keyboard.press("Control+z");
    await expect.poll(() => inboxIds(harness)).toContain(second);
    await expect.poll(() => shownIds(page)).toContain(second);
    expect(
      await page
        .locator('.reader-pane [data-action="archive"]')
        .getAttribute("data-tip"),
    ).toBe("Archive (E)");
  });

  test("a recorded shortcut is kept in the settings file and works after a reload", async () => {
    await page.locator("#settings-btn").click();
    await page
      .locator(".settings-nav")
      .getByRole("button", { name: "Keyboard shortcuts" })
      .click();
    await page.getByRole("button", { name: "Add a key for Archive" }).click();
    await page.keyboard.press("x");
    await expect
      .poll(async () => (await harness.invoke("get_settings")).shortcuts)
      .toEqual({ archive: ["e", "ctrl+cmd+a", "x"] });
    await page.keyboard.press("Escape");
    await page.reload();
    await page.locator("#threads .thread-row").first().waitFor();
    await expect
      .poll(() =>
        page
          .locator('.reader-pane [data-action="archive"]')
          .getAttribute("data-tip"),
      )
      .toBe("Archive (E)");
    const [first] = await shownIds(page);
    await page.keyboard.press("j");
    await expect.poll(() => openId(page)).toBe(first);
    await page.keyboard.press("x");
    await expect.poll(() => inboxIds(harness)).not.toContain(first);
    await page.keyboard.press("Control+z");
    await expect.poll(() => inboxIds(harness)).toContain(first);
  });
});
