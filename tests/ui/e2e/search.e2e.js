import { describe, expect, test } from "vitest";
import { artifact, demoPageForAll } from "./support.js";

describe("searching the demo accounts", () => {
  let harness, page;

  const shownIds = () =>
    page.$$eval("#threads .thread-row[data-id]", (rows) =>
      rows.map((row) => row.dataset.id),
    );
  const idsOf = (rows) => rows.map((row) => row.id);
  const title = () => page.locator("#list-title").textContent();
  const field = () => page.locator(".search-top input");

  demoPageForAll(
    { onboarding: { done: true } },
    (session) => ({ harness, page } = session),
  );

  test("typing shows the local rows, and Return shows the server's", async () => {
    const local = idsOf(
      await harness.invoke("search_local", {
        query: "invoice",
        accounts: null,
      }),
    );
    expect(local.length).toBeGreaterThan(0);
    await field().click();
    await field().pressSequentially("invoice");
    await expect.poll(shownIds).toEqual(local);
    expect(await title()).toBe("Search: invoice");
    expect(await page.locator(".search-list input").inputValue()).toBe(
      "invoice",
    );

    // Gmail's answer is held until the page has shown that it is waiting for it.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/ipc/search", async (route) => {
      await held;
      await route.continue();
    });
    await field().press("Enter");
    await expect.poll(title).toBe("Searching Gmail for “invoice”…");
    expect(await shownIds()).toEqual(local);
    release();
    const server = idsOf(
      await harness.invoke("search", { query: "invoice", accounts: null }),
    );
    await expect.poll(title).toBe("Search: invoice");
    expect(await shownIds()).toEqual(server);
    await page.unroute("**/ipc/search");
  });

  test("a suggested sender chosen with the keys searches for that sender", async () => {
    await field().fill("");
    await field().pressSequentially("marc");
    const option = page.locator(".search-top .suggest .suggest-option");
    await expect.poll(() => option.count()).toBeGreaterThan(0);
    expect(await option.first().locator(".suggest-name").textContent()).toBe(
      "Marcus Webb",
    );
    await field().press("ArrowDown");
    await page.screenshot({ path: artifact("search-suggestions.png") });
    await field().press("Enter");
    await expect
      .poll(() => field().inputValue())
      .toBe("from:marcus@oakfield.example.net");
    await expect.poll(() => option.count()).toBe(0);
    const query = "from:marcus@oakfield.example.net";
    const server = idsOf(
      await harness.invoke("search", { query, accounts: null }),
    );
    expect(server.length).toBeGreaterThan(0);
    await expect.poll(title).toBe("Search: " + query);
    expect(await shownIds()).toEqual(server);
  });

  test("emptying the field goes back to the Inbox", async () => {
    await field().fill("");
    await expect.poll(title).toBe("Inbox");
    const inbox = idsOf(
      await harness.invoke("threads", { label: "INBOX", accounts: null }),
    );
    expect((await shownIds()).sort()).toEqual(inbox.sort());
  });
});
