// The settings window's Accounts and Composer sections in chromium against the real core on the
// demo accounts: an account's title and colour reach the settings file and the sidebar, a
// signature set in Composer starts a new email, and a hostile HTML signature runs nothing in
// its preview or in the composer.
import { createServer } from "node:http";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { artifact, demoPageEachTest } from "./support.js";

const PERSONAL = "sam@example.com";

const session = demoPageEachTest({ onboarding: { done: true } });
let harness;
let page;
let tracker;
beforeAll(async () => {
  ({ harness, page } = session);
  const paths = [];
  const server = createServer((request, response) => {
    paths.push(request.url);
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  tracker = {
    url: `http://127.0.0.1:${server.address().port}`,
    paths,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
});
afterAll(() => tracker?.stop());

const stored = () => harness.invoke("get_settings");
// The composer and the settings window load on first use, which takes a while on a busy machine.
const poll = (value) => expect.poll(value, { timeout: 10000 });
const panel = () => page.locator("#settings-panel");

async function openSection(title) {
  if (!(await page.locator("#settings:not([hidden])").count()))
    await page.locator("#settings-btn").click();
  await page
    .locator(".settings-nav-item", { hasText: new RegExp(`^${title}$`) })
    .click();
  await poll(() => page.locator("#settings-title").textContent()).toBe(title);
}

async function closeSettings() {
  await page.locator("#settings-close").click();
  await page.locator("#settings").waitFor({ state: "hidden" });
}

describe("the Accounts section", () => {
  test("an account's title and colour reach the settings file and the sidebar", async () => {
    await openSection("Accounts");
    await panel()
      .locator(`[data-cmd="open-account"][data-email="${PERSONAL}"]`)
      .click();
    await poll(() => panel().locator(".account-heading").textContent()).toBe(
      PERSONAL,
    );
    const title = "Home <b>";
    await panel().locator('[data-account-key="title"]').fill(title);
    await panel()
      .locator('input[name="account-colour"][value="green"]')
      .click();
    await poll(async () => (await stored()).accounts?.[PERSONAL]).toMatchObject(
      { title, color: "green" },
    );
    await page.screenshot({ path: artifact("settings-account.png") });

    await panel().locator('[data-cmd="close-account"]').click();
    const row = panel().locator(`[data-email="${PERSONAL}"]`);
    await poll(() => row.locator(".account-item-title").textContent()).toBe(
      title,
    );
    expect(await row.locator("b").count()).toBe(0);
    await closeSettings();

    await page.click("#account-btn");
    const item = page.locator(`#menu button[data-target="${PERSONAL}"]`);
    await poll(() => item.textContent()).toContain(title);
    await item.click();
    await poll(() => page.locator("#account-name").textContent()).toBe(title);
    expect(await page.locator("#account-dot").getAttribute("class")).toContain(
      "acct-green",
    );
  });
});

describe("adding an account", () => {
  test("waits for the browser's sign-in, and a failed one comes back as a toast", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/ipc/add_account", async (route) => {
      await held;
      await route.fulfill({
        status: 500,
        body: "sign-in cancelled: access_denied",
      });
    });
    await openSection("Accounts");
    const button = panel().locator('[data-cmd="add-account"]');
    await button.click();
    await poll(() => button.textContent()).toBe(
      "Finish signing in in your browser…",
    );
    expect(await button.isDisabled()).toBe(true);
    release();
    await poll(() => page.locator(".toast-text").textContent()).toBe(
      "sign-in cancelled: access_denied",
    );
    await poll(() => button.textContent()).toBe("Add account");
    expect(await button.isDisabled()).toBe(false);
  });
});

describe("signatures", () => {
  test("a signature set in Composer starts a new email", async () => {
    await openSection("Composer");
    await panel()
      .locator('textarea[data-path="composer.signature"]')
      .fill("Sam Rivera\nLumina");
    await poll(async () => (await stored()).composer.signature).toBe(
      "Sam Rivera\nLumina",
    );
    await closeSettings();
    await page.locator("#compose-btn").click();
    await poll(() =>
      page.locator(".compose-editor p").allTextContents(),
    ).toEqual(["", "", "-- ", "Sam Rivera", "Lumina"]);
    await page.keyboard.press("Escape");
  });

  test("a hostile HTML signature runs nothing in its preview or in the composer", async () => {
    await page.evaluate(() => {
      window.hostile = [];
      window.addEventListener("message", (event) => {
        if (event.data?.hostile) window.hostile.push(event.data.hostile);
      });
    });
    const ran = (name) => `parent.postMessage({hostile:'${name}'},'*')`;
    const t = (path) => `${tracker.url}/${path}`;
    const hostile =
      `<b id="shown">Sam</b><script>${ran("script")}</script>` +
      `<img src="data:," onerror="${ran("handler")}"><svg onload="${ran("svg")}"></svg>` +
      `<form action="${t("form")}" method="post"><input name="q" value="1"></form>` +
      `<meta http-equiv="refresh" content="0;url=${t("refresh")}">` +
      `<img src="${t("pixel")}"><a id="j" href="javascript:${ran("link")}">site</a>`;

    await openSection("Composer");
    await panel()
      .locator('[data-pick="composer.signatureMode"][data-value="html"]')
      .click();
    const field = panel().locator(
      'textarea[data-path="composer.signatureHtml"]',
    );
    await field.fill(hostile);
    const preview = panel().locator("iframe.signature-preview");
    expect(await preview.getAttribute("sandbox")).toBe("allow-same-origin");
    await poll(() =>
      page
        .frameLocator("#settings-panel iframe.signature-preview")
        .locator("#shown")
        .textContent(),
    ).toBe("Sam");
    const inside = page.frameLocator(
      "#settings-panel iframe.signature-preview",
    );
    expect(
      await inside
        .locator('script, form, input, meta[http-equiv="refresh"]')
        .count(),
    ).toBe(0);
    await inside.locator("#j").click();
    await page.screenshot({ path: artifact("settings-signature-preview.png") });
    await closeSettings();

    await page.locator("#compose-btn").click();
    const signature = page.frameLocator(".compose-signature iframe");
    await poll(() => signature.locator("#shown").textContent()).toBe("Sam");
    await page.keyboard.press("Escape");

    // Give anything that would run or fetch its time.
    await page.waitForTimeout(500);
    expect(await page.evaluate(() => window.hostile)).toEqual([]);
    expect(tracker.paths).toEqual([]);
  });
});

// Last: it leaves the core with one account.
describe("signing out", () => {
  const WORK = "sam@lumina.example.com";

  test("from an account page asks first, then the account leaves the window", async () => {
    await openSection("Accounts");
    await panel()
      .locator(`[data-cmd="open-account"][data-email="${WORK}"]`)
      .click();
    await panel().locator('[data-cmd="signout"]').click();
    await poll(() => page.locator("#ask-title").textContent()).toBe(
      `Sign out of ${WORK}?`,
    );
    await page.locator("#ask [data-ok]").click();
    await page.locator("#settings").waitFor({ state: "hidden" });
    await poll(async () => (await harness.invoke("status")).accounts).toEqual([
      PERSONAL,
    ]);

    await openSection("Accounts");
    await poll(() =>
      panel()
        .locator('[data-cmd="open-account"]')
        .evaluateAll((rows) => rows.map((row) => row.dataset.email)),
    ).toEqual([PERSONAL]);
    await openSection("Composer");
    expect(await panel().getByText("Send new emails from").count()).toBe(0);
  });
});
