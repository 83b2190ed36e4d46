import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  launchBrowser,
  openPage,
  reloadWithTheme,
  startHarness,
} from "./support.js";

// The commonest colour of a box of the page as painted, and how dark its darkest pixel is (the
// brightest channel of it, 0..255): a screenshot read back through a canvas.
async function coloursIn(page, box) {
  const png = await page.screenshot({ clip: box });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const counts = new Map();
    let darkest = 255;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = pixels.slice(i, i + 3);
      const key = `rgb(${r}, ${g}, ${b})`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
      darkest = Math.min(darkest, Math.max(r, g, b));
    }
    const common = [...counts].sort((a, b) => b[1] - a[1])[0][0];
    return { common, darkest };
  }, png.toString("base64"));
}

describe("the page's look in chromium on the demo accounts", () => {
  let harness, browser, page;

  beforeAll(async () => {
    harness = await startHarness({
      demo: true,
      settings: { onboarding: { done: true } },
    });
    browser = await launchBrowser({ width: 1400, height: 800 });
    page = browser.page;
    await openPage(page, harness);
  });
  afterAll(async () => {
    await browser?.close();
    await harness?.stop();
  });

  const loadWithTheme = async (theme, scheme) => {
    await reloadWithTheme(page, harness, theme, scheme);
    await page.locator("#threads .thread-row").first().waitFor();
  };

  // A notification of the demo mail, written in HTML without a background of its own.
  test.each([
    ["light", "light", false],
    ["dark", "light", true],
    ["system", "dark", true],
  ])(
    "HTML mail is dark text on white with the theme %s in a %s system",
    async (theme, scheme, dark) => {
      await loadWithTheme(theme, scheme);
      expect(
        await page.evaluate(
          () => getComputedStyle(document.body).backgroundColor,
        ),
      ).toBe(dark ? "rgb(20, 20, 22)" : "rgb(235, 235, 238)");
      await page.locator('#threads .thread-row[data-id="t04"]').click();
      const frame = page.locator("#reader .message-body iframe:not(.loading)");
      await frame.waitFor();
      await page.waitForFunction(
        () =>
          document.querySelector("#reader .message-body iframe").offsetHeight >
          100,
      );
      const box = await frame.boundingBox();
      // A little in from the frame's edges.
      const seen = await coloursIn(page, {
        x: box.x + 8,
        y: box.y + 8,
        width: box.width - 16,
        height: box.height - 16,
      });
      expect(seen.common).toBe("rgb(255, 255, 255)");
      expect(seen.darkest).toBeLessThan(80);
    },
  );

  // The list fades at its bottom edge only while rows follow below what it shows.
  test("the list's bottom fade shows only while more rows follow", async () => {
    await loadWithTheme("light", "light");
    const list = page.locator("#threads");
    // The list is marked once the browser has looked at what is in view, a frame or two later.
    const fades = (shown) =>
      page
        .waitForFunction(
          (shown) =>
            (getComputedStyle(document.getElementById("threads")).maskImage !==
              "none") ===
            shown,
          shown,
          { timeout: 3000 },
        )
        .then(
          () => shown,
          () => !shown,
        );
    const scrolled = (to) =>
      list.evaluate((e, to) => {
        e.scrollTop = to === "end" ? e.scrollHeight : 0;
      }, to);
    expect(await list.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(
      true,
    );
    expect(await fades(true)).toBe(true);
    await scrolled("end");
    expect(await fades(false)).toBe(false);
    await scrolled("top");
    expect(await fades(true)).toBe(true);
    // A list that fits its pane has nothing below it.
    await page.setViewportSize({ width: 1400, height: 2400 });
    expect(await list.evaluate((e) => e.scrollHeight <= e.clientHeight)).toBe(
      true,
    );
    expect(await fades(false)).toBe(false);
    await page.setViewportSize({ width: 1400, height: 800 });
    expect(await fades(true)).toBe(true);
  });
});
