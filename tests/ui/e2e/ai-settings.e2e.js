// The settings window's AI section in chromium against the real core outside demo mode, with
// the tests' fake Gmail and fake AI provider, its keys in a Secret Service of the test's own.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, test } from "vitest";
import { artifact, gmailPageForAll, startHarness } from "./support.js";

const ME = "me@example.com";
const mail = {
  [ME]: {
    labels: [],
    threads: [
      {
        id: "t1",
        labels: ["INBOX"],
        date: Date.now() - 60_000,
        from: "Ann <ann@example.com>",
        subject: "Hello",
      },
    ],
  },
};

describe("the AI settings in chromium outside demo mode", () => {
  let keyring, fakes, harness, page;
  gmailPageForAll(
    {
      mail,
      keyring: true,
      settings: {
        onboarding: { done: true },
        ai: { provider: "anthropic", model: "claude-sonnet-5-5" },
      },
    },
    (session) => ({ keyring, fakes, harness, page } = session),
  );
  beforeAll(async () => {
    await page.locator("#settings-btn").click();
    await page.locator('.settings-nav [data-section="ai"]').click();
  });

  const keyRow = (provider) =>
    page.locator(`#settings-panel [data-key-provider="${provider}"]`).first();
  const stored = () =>
    JSON.parse(readFileSync(join(harness.dataDir, "settings.json"), "utf8")).ai;
  const rewrite = (core = harness) =>
    core.invoke("ai_rewrite", {
      text: "hi",
      instruction: "Make it friendlier",
      rules: "",
    });
  const pick = async (path, label) => {
    await page.locator(`#settings-panel [data-dropdown="${path}"]`).click();
    await page
      .locator(".settings-menu")
      .getByRole("option", { name: label, exact: true })
      .click();
  };

  async function saveKey(provider, key) {
    const row = keyRow(provider);
    await row
      .locator(".ai-key-status", {
        hasText: "Stored in your desktop keyring, never in a file",
      })
      .waitFor();
    await row.locator("input[type=password]").fill(key);
    await row.locator('[data-cmd="save-key"]').click();
    await row
      .locator(".ai-key-status", { hasText: "Saved in your desktop keyring" })
      .waitFor();
  }

  test("a key saved on the page is in the keyring, and the page keeps no copy", async () => {
    await saveKey("anthropic", "  sk-ant-e2e  ");
    const row = keyRow("anthropic");
    expect(await row.getAttribute("class")).toContain("has-key");
    expect(await row.locator("input[type=password]").isHidden()).toBe(true);
    expect(await row.locator("input[type=password]").inputValue()).toBe("");
    expect(await row.locator('[data-cmd="replace-key"]').isVisible()).toBe(
      true,
    );
    expect(await harness.invoke("has_ai_key", { provider: "anthropic" })).toBe(
      true,
    );
    await page.screenshot({ path: artifact("ai-settings-key.png") });

    // Another core on the same keyring finds it there and sends it, trimmed, with a request.
    const other = await startHarness({
      fakes,
      keyring,
      settings: { ai: { provider: "anthropic", model: "claude-sonnet-5-5" } },
    });
    try {
      expect(await other.invoke("has_ai_key", { provider: "anthropic" })).toBe(
        true,
      );
      await fakes.reply("Hello there");
      await rewrite(other);
      expect(await fakes.aiLast()).toEqual({
        model: "claude-sonnet-5-5",
        path: "/v1/messages",
        key: "sk-ant-e2e",
      });
    } finally {
      await other.stop();
    }
  });

  test("a provider and model chosen on the page reach settings.json and the next request, and Remove takes the key away", async () => {
    await pick("ai.provider", "OpenAI");
    await pick("ai.model", "gpt-6.1-terra");
    await expect
      .poll(() => stored())
      .toMatchObject({ provider: "openai", model: "gpt-6.1-terra" });
    await saveKey("openai", "sk-openai-e2e");

    const before = await fakes.aiCount();
    await fakes.reply("Hello there");
    await rewrite();
    expect(await fakes.aiCount()).toBe(before + 1);
    expect(await fakes.aiLast()).toEqual({
      model: "gpt-6.1-terra",
      path: "/v1/chat/completions",
      key: "sk-openai-e2e",
    });

    await keyRow("openai").locator('[data-cmd="delete-key"]').click();
    await keyRow("openai")
      .locator(".ai-key-status", {
        hasText: "Stored in your desktop keyring, never in a file",
      })
      .waitFor();
    expect(await harness.invoke("has_ai_key", { provider: "openai" })).toBe(
      false,
    );
    await expect(rewrite()).rejects.toThrow(
      "Add your openai API key in Settings → AI first",
    );
    // The other provider's key stays.
    expect(await harness.invoke("has_ai_key", { provider: "anthropic" })).toBe(
      true,
    );
  });

  test("a plain-http server elsewhere warns that the key would travel unencrypted", async () => {
    await pick("ai.provider", "Custom (OpenAI-compatible)");
    const url = page.locator('#settings-panel input[data-path="ai.baseUrl"]');
    expect(await url.inputValue()).toBe("");
    const warning = page.locator("#ai-unencrypted");
    await url.fill("http://models.example.com/v1");
    await warning.waitFor({ state: "visible" });
    await page.screenshot({ path: artifact("ai-settings-http.png") });
    await url.fill("http://127.0.0.1:8080/v1");
    await warning.waitFor({ state: "hidden" });
    await expect
      .poll(() => stored())
      .toMatchObject({
        provider: "custom",
        baseUrl: "http://127.0.0.1:8080/v1",
      });
  });
});
