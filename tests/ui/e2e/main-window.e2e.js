import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { artifact, demoSession, openPage, reloadWithTheme } from "./support.js";

const DEMO = ["sam@example.com", "sam@lumina.example.com"];
const SYSTEM = [
  "INBOX",
  "STARRED",
  "IMPORTANT",
  "SENT",
  "DRAFT",
  "SCHEDULED",
  "ARCHIVE",
  "",
  "SPAM",
  "TRASH",
];
const LIGHT_BG = "rgb(235, 235, 238)"; // #ebebee
const DARK_BG = "rgb(20, 20, 22)"; // #141416

describe("the main window on the demo accounts", () => {
  // The first-run steps would cover the window.
  const session = demoSession({ onboarding: { done: true } });
  let harness, page;

  const inboxUnread = async (accounts) =>
    (await harness.invoke("labels", { accounts })).find(
      (row) => row.id === "INBOX",
    )?.unread ?? 0;
  const inboxIds = async (accounts) =>
    (await harness.invoke("threads", { label: "INBOX", accounts }))
      .map((row) => row.id)
      .sort();
  const shownIds = async () =>
    (
      await page.$$eval("#threads .thread-row[data-id]", (rows) =>
        rows.map((row) => row.dataset.id),
      )
    ).sort();
  // The Inbox entry's unread count as the sidebar shows it: a number, or null without one.
  const shownInboxCount = () =>
    page.$eval('#mailboxes [data-mailbox="INBOX"]', (entry) => {
      const count = entry.querySelector(".count");
      return count && !count.hidden ? Number(count.textContent) : null;
    });
  const expectedCount = (unread) => (unread === 0 ? null : unread);
  const savedSettings = () =>
    JSON.parse(readFileSync(join(harness.dataDir, "settings.json"), "utf8"));
  // The window's background as the tokens of the current theme paint it.
  const background = () =>
    page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.background = "var(--bg)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    });

  beforeAll(async () => {
    ({ harness, page } = session);
    await page.emulateMedia({ colorScheme: "light" });
    await openPage(page, harness);
  });

  test("shows every demo mailbox, the unified Inbox and its unread count", async () => {
    expect((await harness.invoke("status")).accounts).toEqual(DEMO);
    expect(await page.locator("#app").isVisible()).toBe(true);
    expect(await page.locator("#signin").isHidden()).toBe(true);

    const unified = await harness.invoke("labels", { accounts: null });
    const userLabels = unified
      .filter((row) => row.kind === "user")
      .map((row) => row.id);
    expect(userLabels.length).toBeGreaterThan(0);
    const entries = (group) =>
      page.$$eval(`#mailboxes [data-group="${group}"]`, (links) =>
        links.map((link) => link.dataset.mailbox),
      );
    await expect.poll(() => entries("system")).toEqual(SYSTEM);
    expect(await entries("label")).toEqual(userLabels);

    const unread = await inboxUnread(null);
    expect(unread).toBeGreaterThan(0);
    await expect.poll(shownInboxCount).toBe(unread);
    await expect.poll(shownIds).toEqual(await inboxIds(null));
    expect(await page.locator("#account-btn").innerText()).toContain(
      `All accounts (${DEMO.length})`,
    );
  });

  test.each(DEMO)(
    "choosing %s in the switcher shows that account alone",
    async (address) => {
      const expected = await inboxIds([address]);
      expect(expected).not.toEqual(await inboxIds(null));
      await page.click("#account-btn");
      const menu = page.locator("#menu");
      await menu.waitFor({ state: "visible" });
      await menu.locator(`button[data-target="${address}"]`).click();

      await expect.poll(shownIds).toEqual(expected);
      await expect
        .poll(shownInboxCount)
        .toBe(expectedCount(await inboxUnread([address])));
      expect(await page.locator("#account-btn").innerText()).toContain(address);
      // The menu stays open, rebuilt with the new scope ticked.
      expect(await menu.isVisible()).toBe(true);
      for (const other of DEMO) {
        expect(
          await menu
            .locator(`button[data-target="${other}"]`)
            .getAttribute("aria-checked"),
        ).toBe(String(other === address));
      }

      await menu
        .getByRole("menuitemcheckbox", { name: "All accounts" })
        .click();
      await expect.poll(shownIds).toEqual(await inboxIds(null));
      await expect
        .poll(shownInboxCount)
        .toBe(expectedCount(await inboxUnread(null)));
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "hidden" });
    },
  );

  test("hiding a mailbox reaches settings.json after the write delay, and Show brings it back", async () => {
    const menu = page.locator("#menu");
    const starred = page.locator('#mailboxes [data-mailbox="STARRED"]');
    await starred.click({ button: "right" });
    await menu.locator('button[data-target="hide"]').click();
    await starred.waitFor({ state: "detached" });
    await expect
      .poll(() => savedSettings().sidebar.hidden, { timeout: 5000 })
      .toEqual(["STARRED"]);
    // The page writes the whole document, with the colours it gave the new accounts.
    const saved = savedSettings();
    expect(saved.ai.model).toBe("claude-sonnet-5-5");
    expect(saved.onboarding.done).toBe(true);
    expect(DEMO.map((address) => saved.accounts[address]?.color)).toEqual([
      "blue",
      "red",
    ]);

    await page
      .locator('#mailboxes [data-mailbox="INBOX"]')
      .click({ button: "right" });
    await menu.locator('button[data-target="show:STARRED"]').click();
    await starred.waitFor();
    await expect
      .poll(() => savedSettings().sidebar.hidden, { timeout: 5000 })
      .toEqual([]);
  });

  // Settings go in through the core, as a settings file from an earlier run would.
  const loadWithSettings = async (edit) => {
    const value = await harness.invoke("get_settings");
    edit(value);
    await harness.invoke("set_settings", { value });
    await page.reload();
    await page.locator("#app").waitFor({ state: "visible" });
  };
  const loadWithTheme = (theme, scheme) =>
    reloadWithTheme(page, harness, theme, scheme);

  test.each([
    ["light", "dark", LIGHT_BG],
    ["dark", "light", DARK_BG],
  ])(
    "theme %s in a %s system paints the window %s",
    async (theme, scheme, colour) => {
      await loadWithTheme(theme, scheme);
      expect(
        await page.evaluate(() => document.documentElement.dataset.theme),
      ).toBe(theme);
      expect(await background()).toBe(colour);
    },
  );

  test("with the system theme the window follows the system at once", async () => {
    await loadWithTheme("system", "light");
    expect(
      await page.evaluate(() =>
        document.documentElement.hasAttribute("data-theme"),
      ),
    ).toBe(false);
    expect(await background()).toBe(LIGHT_BG);
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await background()).toBe(DARK_BG);
    await page.emulateMedia({ colorScheme: "light" });
    expect(await background()).toBe(LIGHT_BG);
  });

  test("a narrow window shows one pane at a time", async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await expect.poll(shownIds).toEqual(await inboxIds(null));
    const wide = artifact("main-window.png");
    await page.screenshot({ path: wide });
    expect(statSync(wide).size).toBeGreaterThan(0);
    for (const pane of ["#sidebar", ".list-pane", ".reader-pane", ".topbar"]) {
      expect(await page.locator(pane).isVisible(), pane).toBe(true);
    }

    await page.setViewportSize({ width: 700, height: 800 });
    const panes = async () => ({
      sidebar: await page.locator("#sidebar").isVisible(),
      list: await page.locator(".list-pane").isVisible(),
      reader: await page.locator(".reader-pane").isVisible(),
      topbar: await page.locator(".topbar").isVisible(),
    });
    await expect
      .poll(panes)
      .toEqual({ sidebar: false, list: true, reader: false, topbar: false });
    expect(await page.locator(".search-list").isVisible()).toBe(true);
    const narrow = artifact("main-window-narrow.png");
    await page.screenshot({ path: narrow });
    expect(statSync(narrow).size).toBeGreaterThan(0);

    // The list's back button leads to the mailboxes, and a mailbox back to the list.
    await page.click('.list-pane [data-back="mailboxes"]');
    await expect
      .poll(panes)
      .toEqual({ sidebar: true, list: false, reader: false, topbar: false });
    await page.click('#mailboxes [data-mailbox="INBOX"]');
    await expect
      .poll(panes)
      .toEqual({ sidebar: false, list: true, reader: false, topbar: false });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test("at 150 % zoom menus open at the pointer and stay inside the window", async () => {
    await loadWithSettings(
      (value) => (value.accessibility = { ...value.accessibility, zoom: 150 }),
    );
    const menu = page.locator("#menu");
    // Where the menu ends up once its entrance animation has run, in the pointer's pixels.
    const menuBox = () =>
      menu.evaluate(async (element) => {
        await Promise.all(
          element.getAnimations().map((animation) => animation.finished),
        );
        const { left, top, right, bottom } = element.getBoundingClientRect();
        return {
          left,
          top,
          right,
          bottom,
          width: innerWidth,
          height: innerHeight,
        };
      });
    const inbox = page.locator('#mailboxes [data-mailbox="INBOX"]');
    const entry = await inbox.boundingBox();
    const x = entry.x + entry.width / 2;
    const y = entry.y + entry.height / 2;
    await page.mouse.click(x, y, { button: "right" });
    await menu.waitFor({ state: "visible" });
    const atPointer = await menuBox();
    expect(Math.abs(atPointer.left - x)).toBeLessThanOrEqual(2);
    expect(Math.abs(atPointer.top - y)).toBeLessThanOrEqual(2);
    await page.keyboard.press("Escape");

    // Near the bottom right corner it keeps its margin inside the window.
    const { width, height } = page.viewportSize();
    await inbox.evaluate(
      (element, [clientX, clientY]) => {
        const init = {
          bubbles: true,
          cancelable: true,
          button: 2,
          clientX,
          clientY,
        };
        element.dispatchEvent(new MouseEvent("contextmenu", init));
      },
      [width - 4, height - 4],
    );
    await menu.waitFor({ state: "visible" });
    const corner = await menuBox();
    expect(corner.right).toBeLessThanOrEqual(corner.width - 8);
    expect(corner.bottom).toBeLessThanOrEqual(corner.height - 8);
    expect(corner.right).toBeGreaterThan(corner.width - 20);
    expect(corner.bottom).toBeGreaterThan(corner.height - 20);
    await page.keyboard.press("Escape");

    // The switcher sits just above its button, at its left edge.
    const button = await page.locator("#account-btn").boundingBox();
    await page.click("#account-btn");
    await menu.waitFor({ state: "visible" });
    const switcher = await menuBox();
    expect(Math.abs(switcher.left - button.x)).toBeLessThanOrEqual(2);
    expect(button.y - switcher.bottom).toBeGreaterThan(0);
    expect(button.y - switcher.bottom).toBeLessThanOrEqual(12);
    await page.keyboard.press("Escape");
    await loadWithSettings(
      (value) => (value.accessibility = { ...value.accessibility, zoom: 100 }),
    );
  });
});
