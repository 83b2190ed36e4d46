// Acting on mail in chromium against the real core on the demo accounts: archive and undo, a
// selection as one undo entry, a new label with its colour, emptying Trash, and the reader
// toolbar reachable at every width.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  artifact,
  demoPageForAll,
  launchBrowser,
  openPage,
  startHarness,
  inboxIds,
  shownIds,
} from "./support.js";

const PERSONAL = "sam@example.com";

const rowLocator = (page, id) =>
  page.locator(`#threads .thread-row[data-id="${id}"]`);

describe("actions in chromium on the demo accounts", () => {
  let harness, page;
  demoPageForAll(
    { onboarding: { done: true }, inbox: { view: "list" } },
    (session) => ({ harness, page } = session),
  );

  test("label chips stand out from the selected and the hovered row, light and dark", async () => {
    const rgb = (text) => {
      const parts = text.match(/[\d.]+/g).map(Number);
      // color(srgb r g b) gives fractions, rgb() gives 0-255.
      return text.startsWith("color(")
        ? parts.slice(0, 3).map((v) => v * 255)
        : parts.slice(0, 3);
    };
    const apart = (a, b) =>
      Math.max(...rgb(a).map((v, i) => Math.abs(v - rgb(b)[i])));
    const chipped = page
      .locator("#threads .thread-row:has(.row-label)")
      .first();
    const seen = {};
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const state of ["selected", "hovered"]) {
        await chipped.evaluate(
          (e, selected) => e.classList.toggle("selected", selected),
          state === "selected",
        );
        if (state === "hovered") await chipped.hover();
        else await page.mouse.move(0, 0);
        const [row, chips] = await chipped.evaluate((e) => [
          getComputedStyle(e).backgroundColor,
          [...e.querySelectorAll(".row-label")].map(
            (c) => getComputedStyle(c).backgroundColor,
          ),
        ]);
        seen[`${scheme} ${state}`] = Math.min(
          ...chips.map((chip) => apart(chip, row)),
        );
      }
    }
    for (const [state, difference] of Object.entries(seen))
      expect(difference, state).toBeGreaterThanOrEqual(12);
    await page.emulateMedia({ colorScheme: "light" });
  });

  test("archive from the toolbar opens the next row; undo brings the thread back", async () => {
    const [first, second] = await shownIds(page);
    await rowLocator(page, first).click();
    await page.locator("#reader .reader-subject").waitFor();
    await page.locator('.reader-pane [data-action="archive"]').click();
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            document.querySelector("#threads .thread-row.selected")?.dataset.id,
        ),
      )
      .toBe(second);
    await expect.poll(() => inboxIds(harness)).not.toContain(first);
    await page.locator("#threads").focus();
    await page.keyboard.press("Control+z");
    await expect.poll(() => inboxIds(harness)).toContain(first);
    await expect.poll(() => shownIds(page)).toContain(first);
  });

  test("a multi-selection archive is one undo entry", async () => {
    const [, a, b] = await shownIds(page);
    await rowLocator(page, a).click({ modifiers: ["Control"] });
    await rowLocator(page, b).click({ modifiers: ["Control"] });
    await page.locator('[data-picked-action="archive"]').click();
    await expect.poll(() => inboxIds(harness)).not.toContain(a);
    expect(await inboxIds(harness)).not.toContain(b);
    await page.keyboard.press("Control+z");
    await expect
      .poll(() => inboxIds(harness))
      .toEqual(expect.arrayContaining([a, b]));
    // The list settles on the core's answer before the next case.
    await expect
      .poll(() => shownIds(page))
      .toEqual(expect.arrayContaining([a, b]));
    await page.waitForTimeout(300);
  });

  test("right-click opens the row's menu at the pointer, and its Move to menu moves the thread", async () => {
    const [id] = await shownIds(page);
    await rowLocator(page, id).click({
      button: "right",
      position: { x: 40, y: 20 },
    });
    const box = await rowLocator(page, id).boundingBox();
    const menu = page.locator("#menu");
    await menu.waitFor({ state: "visible" });
    const at = await menu.boundingBox();
    expect(Math.abs(at.x - (box.x + 40))).toBeLessThan(2);
    expect(Math.abs(at.y - (box.y + 20))).toBeLessThan(2);
    await page.locator('#menu [data-target="move"]').click();
    await page.locator('#menu [data-target="SPAM"]').click();
    await expect
      .poll(async () =>
        (
          await harness.invoke("threads", { label: "SPAM", accounts: null })
        ).map((r) => r.id),
      )
      .toContain(id);
    await page.keyboard.press("Control+z");
    await expect.poll(() => inboxIds(harness)).toContain(id);
  });

  test("a label made from the sidebar exists in the core with its colour", async () => {
    await page.locator("#mailboxes .label-add").click();
    await page.locator('#ask .ask-swatches [data-name="Green"]').click();
    await page.locator("#ask input").fill("Field trips");
    await page.locator("#ask [data-ok]").click();
    for (const account of [PERSONAL, "sam@lumina.example.com"]) {
      await expect
        .poll(async () =>
          (await harness.invoke("labels", { accounts: [account] }))
            .filter((l) => l.name === "Field trips")
            .map((l) => l.color),
        )
        .toEqual(["#16a766"]);
    }
    await page
      .locator("#mailboxes .mailbox-name", { hasText: "Field trips" })
      .waitFor();
  });

  test("Empty Trash asks, then the core's Trash is empty", async () => {
    const trash = () =>
      harness.invoke("threads", { label: "TRASH", accounts: null });
    expect((await trash()).length).toBeGreaterThan(0);
    await page.locator('#mailboxes [data-mailbox="TRASH"]').click();
    await page.locator("#empty-btn").click();
    // The dialog's code may still be loading: wait for its new title.
    await expect
      .poll(() => page.locator("#ask-title").textContent())
      .toBe("Empty Trash?");
    await page.locator("#ask [data-cancel]").click();
    expect((await trash()).length).toBeGreaterThan(0);
    await page.locator("#empty-btn").click();
    await page.locator("#ask [data-ok]").click();
    await expect.poll(async () => (await trash()).length).toBe(0);
    await expect.poll(() => shownIds(page)).toEqual([]);
  });
});

// Every action of the reader toolbar can be reached: on the toolbar inside the window, or in
// the More menu. The window controls' box is kept free as the shell asks.
describe("the reader toolbar at narrow widths", () => {
  let harness;
  beforeAll(async () => {
    harness = await startHarness({
      demo: true,
      settings: { onboarding: { done: true } },
    });
  });
  afterAll(async () => harness?.stop());

  const actions = [
    "trash",
    "archive",
    "unread",
    "move",
    "label",
    "star",
    "reply",
    "replyAll",
    "forward",
  ];

  test.each([360, 500, 700])("at %s px", async (width) => {
    const browser = await launchBrowser({ width, height: 700 });
    try {
      const { page } = browser;
      await openPage(page, harness);
      // Room for the controls on both sides, as a desktop with buttons on each side asks.
      await page.evaluate(() => {
        const root = document.documentElement.style;
        root.setProperty("--window-controls-left", "84px");
        root.setProperty("--window-controls-right", "84px");
        root.setProperty("--window-controls-height", "36px");
      });
      await page.locator("#threads .thread-row").first().click();
      await page.locator("#reader .reader-subject").waitFor();
      const onBar = await page.evaluate((width) => {
        const shown = [
          ...document.querySelectorAll(".reader-pane .actions [data-action]"),
        ].filter((b) => b.checkVisibility());
        return shown
          .filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left >= 84 && r.right <= width - 84 && r.width > 0;
          })
          .map((b) => b.dataset.action);
      }, width);
      let inMore = [];
      if (onBar.includes("more")) {
        await page.locator("#more-btn").click();
        await page.locator("#menu").waitFor({ state: "visible" });
        inMore = await page.evaluate(() =>
          [...document.querySelectorAll("#menu [data-target]")].map(
            (e) => e.dataset.target,
          ),
        );
        await page.screenshot({ path: artifact(`toolbar-more-${width}.png`) });
        await page.keyboard.press("Escape");
      }
      const reachable = [...onBar.filter((a) => a !== "more"), ...inMore];
      expect(reachable.sort()).toEqual([...actions].sort());
      if (width === 360) expect(inMore.length).toBeGreaterThan(0);
    } finally {
      await browser.close();
    }
  });
});
