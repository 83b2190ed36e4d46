import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  artifact,
  demoSession,
  launchBrowser,
  openPage,
  startHarness,
} from "./support.js";

const PERSONAL = "sam@example.com";
const isolation = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "../frame-isolation.js"),
  "utf8",
);

// A loopback server that logs every path asked of it.
async function startTracker() {
  const paths = [];
  const server = createServer((request, response) => {
    paths.push(request.url);
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    paths,
    // The browser may still hold a connection open (it closes after this file's hooks).
    stop: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

const command = (request) =>
  decodeURIComponent(new URL(request.url()).pathname.replace(/^\/ipc\//, ""));

const message = (i, extra = {}) => ({
  id: `five-${i}`,
  sender: `Person ${i} <p${i}@example.com>`,
  recipients: "Sam Rivera <sam@example.com>",
  cc: "",
  date: Date.now() - (6 - i) * 3600_000,
  subject: "Five of them",
  message_id: `<five-${i}@example.com>`,
  refs: "",
  html: `<p style="height:900px">Message ${i}</p>`,
  text: null,
  reply_to: "",
  attachments: [],
  ...extra,
});

async function withReader(settings, run, before = async () => {}) {
  const harness = await startHarness({
    demo: true,
    settings: { onboarding: { done: true }, ...settings },
  });
  const browser = await launchBrowser({ width: 1280, height: 800 });
  try {
    await before(browser.page);
    await openPage(browser.page, harness);
    await browser.page.locator("#threads .thread-row").first().waitFor();
    await run(browser.page, harness);
  } finally {
    await browser.close();
    await harness.stop();
  }
}

const row = (page, id) => page.locator(`#threads .thread-row[data-id="${id}"]`);
const unreadOf = async (harness, id) =>
  (await harness.invoke("threads", { label: "INBOX", accounts: null })).find(
    (r) => r.id === id,
  ).unread;

describe("the reader in chromium on the demo accounts", () => {
  const session = demoSession({ onboarding: { done: true } });
  let harness, page, tracker;
  const calls = [];

  beforeAll(async () => {
    ({ harness, page } = session);
    tracker = await startTracker();
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.startsWith("/ipc/"))
        calls.push([command(request), request.postDataJSON()]);
    });
    await page.emulateMedia({ colorScheme: "light" });
    await openPage(page, harness);
    await page.locator("#threads .thread-row").first().waitFor();
  });
  afterAll(async () => tracker?.stop());

  test("hostile bodies run nothing and load nothing until Load images", async () => {
    const windows = [];
    page.context().on("page", (opened) => windows.push(opened.url()));
    // A relative address in a frame names a file of the harness's page, which refuses it.
    const relative = [];
    page.on("response", (response) => {
      if (
        response.frame() !== page.mainFrame() &&
        new URL(response.url()).pathname === "/zarvo-icon.png"
      )
        relative.push(response.status());
    });
    await page.exposeFunction("zarvoPointer", (button, x, y) =>
      page.mouse.click(x, y, { button }),
    );
    const r = await page.evaluate(
      `(async () => { ${isolation}; return frameIsolation(${JSON.stringify(tracker.url)}, zarvoPointer); })()`,
    );
    expect(r.clicked).toEqual(r.clickedExpected);
    expect(windows).toEqual([]);
    expect(r.before.hostile).toEqual([]);
    expect(r.after.hostile).toEqual([]);
    expect(r.javascriptLeft).toBe(false);
    expect(r.before.heights).toEqual([...r.names].sort());
    expect(r.blocked).toEqual(r.barExpected);
    expect(tracker.paths).toEqual(["/img"]);
    expect(r.after.heights).toEqual(["img", "relative"]);
    expect(relative).toEqual([403]);
  });

  test("opening A, then B while A's answer is late, shows B only", async () => {
    await page.route("**/ipc/thread", async (route) => {
      if (route.request().postDataJSON().id === "t02")
        await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    await row(page, "t02").click();
    await row(page, "t03").click();
    await page.waitForTimeout(2000);
    await page.unroute("**/ipc/thread");
    expect(await page.locator("#reader .reader-subject").textContent()).toBe(
      "Coffee next week?",
    );
    expect(
      await page
        .locator("#threads .thread-row.selected")
        .getAttribute("data-id"),
    ).toBe("t03");
  });

  test("a row opens only its own thread, though the rows move between press and release", async () => {
    const ids = await page
      .locator("#threads .thread-row")
      .evaluateAll((rows) =>
        rows.map((r) => ({ id: r.dataset.id, account: r.dataset.account })),
      );
    const pressed = ids[2];
    const moved = ids.slice(3).find((r) => r.account === pressed.account);
    const open = () =>
      page.evaluate(
        () =>
          document.querySelector("#threads .thread-row.selected")?.dataset.id ??
          null,
      );
    const before = await open();
    const box = await row(page, pressed.id).boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const under = () =>
      page.evaluate(
        ([px, py]) =>
          document.elementFromPoint(px, py)?.closest(".thread-row")?.dataset.id,
        [x, y],
      );
    await page.mouse.move(x, y);
    await page.mouse.down();
    // A pinned thread goes to the top: every row above it moves down under the pointer.
    const star = (add, remove) =>
      harness.invoke("modify", {
        account: moved.account,
        id: moved.id,
        add,
        remove,
        trash: false,
      });
    await star(["STARRED"], []);
    await expect.poll(under).not.toBe(pressed.id);
    await page.mouse.up();
    await page.waitForTimeout(500);
    expect(await open()).toBe(before);
    await star([], ["STARRED"]);
    await expect.poll(under).toBe(pressed.id);
    await page.mouse.click(x, y);
    await expect.poll(open).toBe(pressed.id);
  });

  test("marks an unread thread read on opening", async () => {
    expect(await unreadOf(harness, "t04")).toBe(true);
    await row(page, "t04").click();
    await expect.poll(() => unreadOf(harness, "t04")).toBe(false);
    expect(calls).toContainEqual([
      "modify",
      {
        account: PERSONAL,
        id: "t04",
        add: [],
        remove: ["UNREAD"],
        trash: false,
      },
    ]);
    // It keeps its section until Inbox is entered again.
    expect(
      await row(page, "t04").evaluate((e) => e.classList.contains("unread")),
    ).toBe(false);
  });

  test("loads one frame of a five-message thread, and the others as they open", async () => {
    await page.route("**/ipc/thread", (route) =>
      route.request().postDataJSON().id === "t08"
        ? route.fulfill({
            contentType: "application/json",
            body: JSON.stringify([1, 2, 3, 4, 5].map((i) => message(i))),
          })
        : route.continue(),
    );
    await row(page, "t08").click();
    await page.locator("#reader .message").nth(4).waitFor();
    await page.unroute("**/ipc/thread");
    expect(await page.locator("#reader .message iframe").count()).toBe(1);
    // The frame reports its height, and the fourth message sits 12 px under the pane's top.
    await page
      .locator("#reader .message:nth-of-type(5) iframe:not(.loading)")
      .waitFor();
    const offset = () =>
      page.evaluate(() => {
        const pane = document.getElementById("reader");
        const fourth = document.querySelectorAll("#reader .message")[3];
        return Math.round(
          fourth.getBoundingClientRect().top - pane.getBoundingClientRect().top,
        );
      });
    await expect.poll(offset).toBe(12);
    await page
      .locator("#reader .message")
      .nth(1)
      .locator(".message-header")
      .click();
    await expect
      .poll(() => page.locator("#reader .message iframe").count())
      .toBe(2);
    await page
      .locator("#reader .message")
      .nth(1)
      .locator("iframe:not(.loading)")
      .waitFor();
    // The frame takes its height from its first message, which may come after it has loaded.
    await expect
      .poll(() =>
        page
          .locator("#reader .message")
          .nth(1)
          .locator("iframe")
          .evaluate((f) => parseInt(f.style.height) || 0),
      )
      .toBeGreaterThan(900);
  });

  test("an attachment chip opens through open_attachment, and inline images arrive", async () => {
    await page.route("**/ipc/open_attachment", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify("/home/sam/Downloads/Homepage wireframes v2.png"),
      }),
    );
    await row(page, "t01").click();
    // The file came with the first, collapsed message.
    await page
      .locator("#reader .message")
      .first()
      .locator(".message-header")
      .click();
    // A toast lasts 4 s and the next one replaces it: every toast's text is recorded as it comes,
    // so a busy machine can't make the test miss it.
    await page.evaluate(() => {
      window.toastTexts = [];
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node.classList?.contains("toast"))
              window.toastTexts.push(node.textContent);
      }).observe(document.body, { childList: true });
    });
    // The card is still opening: the click goes to the chip itself, not to a point on screen.
    const chip = page.locator("#reader .attachment-open").first();
    await chip.waitFor();
    await chip.dispatchEvent("click");
    await expect
      .poll(() => page.evaluate(() => window.toastTexts), { timeout: 10000 })
      .toContain("Saved to Downloads/Homepage wireframes v2.png");
    const opened = calls.filter(([name]) => name === "open_attachment");
    expect(opened).toHaveLength(1);
    expect(opened[0][1]).toMatchObject({
      account: PERSONAL,
      idx: expect.any(Number),
      message: expect.stringMatching(/^t01-/),
    });
    await page.unroute("**/ipc/open_attachment");

    // The receipt's logo is shown inside its body, so it has no chip; its bytes come by message.
    await page.route("**/ipc/attachment_data", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify(
          "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
        ),
      }),
    );
    await row(page, "t05").click();
    await page.locator("#reader .message iframe:not(.loading)").waitFor();
    await expect
      .poll(() => calls.filter(([name]) => name === "attachment_data").length)
      .toBe(1);
    expect(await page.locator("#reader .attachment").count()).toBe(0);
    await page.unroute("**/ipc/attachment_data");
  });

  test("screenshots of the list with the reader open, light and dark", async () => {
    await row(page, "t05").click();
    await page.locator("#reader .message iframe:not(.loading)").waitFor();
    await page.screenshot({ path: artifact("reader-light.png") });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForTimeout(200);
    await page.screenshot({ path: artifact("reader-dark.png") });
    await page.emulateMedia({ colorScheme: "light" });
  });

  test("the SCHEDULED view lists scheduled mail without actions, headings or paging", async () => {
    const sendAt = Date.now() + 86400_000;
    await page.route("**/ipc/scheduled", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify([
          {
            account: PERSONAL,
            id: 7,
            draft_id: "r7",
            send_at: sendAt,
            draft: { to: "Priya <priya@example.com>" },
            ui: { fields: { subject: "See you then" } },
            sending: false,
            error: null,
          },
          {
            account: PERSONAL,
            id: 8,
            draft_id: "r8",
            send_at: sendAt + 60_000,
            draft: { to: "bo@example.com" },
            ui: {},
            sending: false,
            error: "Gmail said no",
          },
        ]),
      }),
    );
    const before = calls.filter(([name]) => name === "load_more").length;
    await page.locator('#mailboxes [data-mailbox="SCHEDULED"]').click();
    await row(page, `${PERSONAL}:7`).waitFor();
    const rows = await page.$$eval("#threads .thread-row", (all) =>
      all.map((e) => [
        e.querySelector(".thread-from").textContent,
        e.querySelector(".thread-subject").textContent,
        e.querySelector(".thread-snippet").textContent,
      ]),
    );
    // The sender's display name, as for every row.
    expect(rows[0][0]).toBe("To: Priya");
    expect(rows[0][1]).toBe("See you then");
    expect(rows[0][2]).toMatch(/^Sends /);
    expect(rows[1]).toEqual([
      "To: bo@example.com",
      "(no subject)",
      "Couldn't send yet, trying again: Gmail said no",
    ]);
    expect(await page.locator("#threads .section").count()).toBe(0);
    expect(calls.filter(([name]) => name === "load_more").length).toBe(before);
    expect(calls).toContainEqual(["scheduled", { accounts: null }]);
    await page.unroute("**/ipc/scheduled");
  });
});

test("with markReadOnOpen off, opening an unread thread leaves it unread", async () => {
  await withReader(
    { general: { markReadOnOpen: false } },
    async (page, harness) => {
      await row(page, "t02").click();
      await page.locator("#reader .message").first().waitFor();
      await page.waitForTimeout(300);
      expect(await unreadOf(harness, "t02")).toBe(true);
    },
  );
});

test("asks for the next page at the list's end", async () => {
  const pages = [];
  await withReader(
    {},
    async (page) => {
      expect(pages).toEqual([]);
      await page
        .locator("#threads")
        .evaluate((list) => (list.scrollTop = list.scrollHeight));
      // Each scroll event near the end may ask again while more pages remain.
      await expect.poll(() => pages.length).toBeGreaterThan(0);
      for (const args of pages)
        expect(args).toEqual({ accounts: null, label: "INBOX" });
    },
    async (page) => {
      await page.setViewportSize({ width: 1280, height: 500 });
      await page.route("**/ipc/load_more", (route) => {
        pages.push(route.request().postDataJSON());
        return route.fulfill({
          contentType: "application/json",
          body: "[0,true]",
        });
      });
    },
  );
});
