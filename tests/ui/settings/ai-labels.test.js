import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const user = (id, name) => ({ id, name, kind: "user", unread: 0, color: null });
// Two accounts' labels merged over the unified view: "Work" is in both.
const labels = [
  user("name:Work", "Work"),
  user("name:Bills", "Bills"),
  { id: "INBOX", name: "INBOX", kind: "system", unread: 0, color: null },
  user("name:Work", "Work"),
  user("name:Étude", "Étude"),
];

describe("the automatic-labelling group", () => {
  let SettingsStore;
  let core;
  let panel;
  let renders;

  // The AI section of the settings window, counting how often the window draws it.
  async function mounted(ai = {}, answers = {}) {
    core = fakeCore(bridge, { labels, has_ai_key: false, ...answers });
    ({ SettingsStore } =
      await import("../../../ui/src/base/settings-store.js"));
    const { SettingsWindow } =
      await import("../../../ui/src/settings/settings-window.js");
    const { default: section } =
      await import("../../../ui/src/settings/ai-section.js");
    for (const [key, value] of Object.entries(ai))
      SettingsStore.set("ai." + key, value);
    renders = 0;
    const render = section.render;
    vi.spyOn(section, "render").mockImplementation((ctx) => {
      renders += 1;
      return render(ctx);
    });
    SettingsWindow.setup({
      accounts: () => ["a@example.com"],
      onAddAccount: vi.fn(),
      onSignOut: vi.fn(),
    });
    SettingsWindow.open("ai");
    panel = document.getElementById("settings-panel");
    await settle();
  }

  const labelCalls = () => core.calls.filter(([name]) => name === "labels");
  const toggle = () =>
    panel.querySelector('input.switch[data-path="ai.autoLabel"]');
  const fields = () => [...panel.querySelectorAll("input[data-ai-label]")];
  const status = () => panel.querySelector("#ai-label-status");

  beforeEach(() => {
    vi.useRealTimers();
    vi.resetModules();
    resetDocument();
  });

  it("shows the rules only while auto-labelling is on, and keeps them when it goes off", async () => {
    await mounted({ labelRules: { Bills: "Invoices" } });
    expect(toggle().checked).toBe(false);
    expect(toggle().getAttribute("role")).toBe("switch");
    const title = document.getElementById(
      toggle().getAttribute("aria-labelledby"),
    );
    expect(title.textContent).toBe("Auto-label new mail");
    expect(panel.querySelector("#ai-label-rules")).toBeNull();
    expect(labelCalls()).toEqual([]);

    // One write through the window's setter, and one redraw of the section.
    const set = vi.spyOn(SettingsStore, "set");
    const drawn = renders;
    toggle().click();
    expect(set.mock.calls).toEqual([["ai.autoLabel", true]]);
    expect(renders).toBe(drawn + 1);
    expect(panel.querySelector("#ai-label-rules").textContent).toBe(
      "Loading your labels…",
    );
    await settle();
    expect(labelCalls()).toEqual([["labels", { accounts: null }]]);
    // Each name once, in the locale's order, with its rule.
    expect(fields().map((f) => [f.dataset.aiLabel, f.value])).toEqual([
      ["Bills", "Invoices"],
      ["Étude", ""],
      ["Work", ""],
    ]);
    expect(fields()[0].placeholder).toBe(
      "e.g. Invoices and receipts from suppliers",
    );
    expect(fields()[0].spellcheck).toBe(false);

    toggle().click();
    expect(panel.querySelector("#ai-label-rules")).toBeNull();
    expect(SettingsStore.get("ai.labelRules")).toEqual({ Bills: "Invoices" });
    toggle().click();
    await settle();
    expect(fields()[0].value).toBe("Invoices");
  });

  it.each([
    [
      "a rule as typed",
      "  Team mail ",
      { Bills: "Invoices", Work: "  Team mail " },
    ],
    ["blanks remove the label's rule", "   ", { Bills: "Invoices" }],
  ])("typing sets %s", async (_, text, rules) => {
    await mounted({
      autoLabel: true,
      labelRules: { Bills: "Invoices", Work: "x" },
    });
    const work = fields().find((f) => f.dataset.aiLabel === "Work");
    const drawn = renders;
    work.value = text;
    work.dispatchEvent(new Event("input", { bubbles: true }));
    expect(SettingsStore.get("ai.labelRules")).toEqual(rules);
    expect(renders).toBe(drawn);
  });

  it.each([
    ["no labels", []],
    ["a failed question", () => Promise.reject("offline")],
  ])("with %s it says how to make one", async (_, answer) => {
    await mounted({ autoLabel: true }, { labels: answer });
    expect(panel.querySelector("#ai-label-rules").textContent).toBe(
      "You have no labels yet. Create one from an email's Label menu, then describe it here.",
    );
  });

  it.each([
    [
      3,
      "ti ti-circle-check",
      'Labelled 3 emails. Each shows "Labelled by AI" with Undo.',
    ],
    [
      1,
      "ti ti-circle-check",
      'Labelled 1 email. Each shows "Labelled by AI" with Undo.',
    ],
    [0, "ti ti-info-circle", "No email in your Inbox fits a label."],
    [
      () => Promise.reject("Add your anthropic API key in Settings → AI first"),
      "ti ti-alert-circle",
      "Add your anthropic API key in Settings → AI first",
    ],
  ])("Label my Inbox now answering %s", async (answer, icon, text) => {
    let finish;
    await mounted(
      { autoLabel: true },
      {
        ai_label_inbox: () =>
          new Promise((resolve) => (finish = resolve)).then(() =>
            typeof answer === "function" ? answer() : answer,
          ),
      },
    );
    const button = panel.querySelector('[data-cmd="label-inbox"]');
    expect(status().textContent).toBe(
      "New mail is labelled as it arrives. To apply the rules to emails already in your Inbox:",
    );
    button.click();
    expect([button.disabled, button.textContent]).toEqual([true, "Labelling…"]);
    expect(status().classList.contains("working")).toBe(true);
    expect(status().textContent).toBe("Reading your newest Inbox emails…");
    expect(status().querySelector(".ti").className).toBe("ti ti-message-ai");
    finish();
    await settle();
    expect(core.calls.filter(([name]) => name === "ai_label_inbox")).toEqual([
      ["ai_label_inbox", { accounts: null }],
    ]);
    expect(status().querySelector(".ti").className).toBe(icon);
    expect(status().textContent).toBe(text);
    expect(status().classList.contains("working")).toBe(false);
    expect([button.disabled, button.textContent]).toEqual([
      false,
      "Label my Inbox now",
    ]);
  });

  it.each([
    ["a write that redraws the section", () => toggle().click()],
    [
      "closing and opening the window again",
      async () => {
        const { SettingsWindow } =
          await import("../../../ui/src/settings/settings-window.js");
        SettingsWindow.close();
        SettingsWindow.open("ai");
      },
    ],
  ])("a run outlives %s", async (_, redraw) => {
    let finish;
    await mounted(
      { autoLabel: true },
      {
        ai_label_inbox: () => new Promise((resolve) => (finish = resolve)),
      },
    );
    const button = () => panel.querySelector('[data-cmd="label-inbox"]');
    const first = button();
    first.click();
    // Off and on again for the switch: two redraws, the rules loaded afresh.
    await redraw();
    if (toggle().checked === false) toggle().click();
    await settle();
    expect(button()).not.toBe(first);
    expect([button().disabled, button().textContent]).toEqual([
      true,
      "Labelling…",
    ]);
    expect(status().classList.contains("working")).toBe(true);
    expect(status().textContent).toBe("Reading your newest Inbox emails…");
    // A second press while the first run goes on starts nothing.
    const { default: section } =
      await import("../../../ui/src/settings/ai-section.js");
    await section.commands["label-inbox"](button());
    finish(2);
    await settle();
    expect(core.names().filter((name) => name === "ai_label_inbox")).toEqual([
      "ai_label_inbox",
    ]);
    expect([button().disabled, button().textContent]).toEqual([
      false,
      "Label my Inbox now",
    ]);
    expect(status().textContent).toBe(
      'Labelled 2 emails. Each shows "Labelled by AI" with Undo.',
    );
  });
});
