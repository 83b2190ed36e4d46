import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

// A section that tells what the window does with it.
const probe = vi.hoisted(() => ({}));
vi.mock("../../../ui/src/settings/composer-section.js", async () => {
  const { segmented, textField, commandButton } =
    await import("../../../ui/src/settings/controls.js");
  return {
    default: {
      render(ctx) {
        probe.ctx = ctx;
        probe.renders += 1;
        probe.seen.push(ctx.openAccount);
        const own = textField(null);
        own.dataset.own = "";
        return [
          segmented("composer.signatureMode", [
            { value: "text", label: "Plain text" },
            { value: "html", label: "HTML" },
          ]),
          textField("composer.signature"),
          own,
          commandButton("Docs", null, "open-link"),
          commandButton("Swipes", null, "goto", { target: "swipes" }),
        ];
      },
      change(target) {
        if (!("own" in target.dataset)) return false;
        probe.handled.push(target.value);
        return true;
      },
      afterWrite: (path, value) => probe.after.push([path, value]),
      commands: { "open-link": () => (probe.links += 1) },
    },
  };
});

let SettingsWindow, SettingsStore, placement, core;
beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  core = fakeCore(bridge, { open_at_login: true });
  ({ SettingsWindow } =
    await import("../../../ui/src/settings/settings-window.js"));
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  ({ placement } = await import("../../../ui/src/settings/dropdown-menu.js"));
  Object.assign(probe, {
    renders: 0,
    seen: [],
    after: [],
    handled: [],
    links: 0,
  });
  SettingsWindow.setup({
    accounts: () => ["a@example.com"],
    onAddAccount: vi.fn(),
    onSignOut: vi.fn(),
  });
});

const $ = (selector) => document.querySelector(selector);
const menu = () => document.getElementById("settings-menu");
const options = () =>
  [...menu().querySelectorAll('[role="option"]')].map((o) => [
    o.textContent,
    o.getAttribute("aria-selected"),
  ]);
const key = (target, name) =>
  target.dispatchEvent(
    new KeyboardEvent("keydown", {
      key: name,
      bubbles: true,
      cancelable: true,
    }),
  );

describe("the dropdown's menu", () => {
  const view = { width: 1000, height: 700 };
  const button = (left, top, width = 160) => ({
    left,
    right: left + width,
    top,
    bottom: top + 30,
    width,
  });
  it.each([
    [
      "below when it fits",
      button(600, 100),
      { width: 200, height: 150 },
      { left: 560, top: 136, width: 200 },
    ],
    [
      "above near the bottom",
      button(600, 600),
      { width: 200, height: 150 },
      { left: 560, top: 444, width: 200 },
    ],
    [
      "at least as wide as the button",
      button(600, 100),
      { width: 90, height: 100 },
      { left: 600, top: 136, width: 160 },
    ],
    [
      "8 px inside the left edge",
      button(10, 100, 60),
      { width: 200, height: 100 },
      { left: 8, top: 136, width: 200 },
    ],
    [
      "8 px inside the right edge",
      button(900, 100, 200),
      { width: 250, height: 100 },
      { left: 742, top: 136, width: 250 },
    ],
    [
      "never above the window's top",
      button(600, 300),
      { width: 200, height: 600 },
      { left: 560, top: 8, width: 200 },
    ],
  ])("opens %s", (_, at, size, where) => {
    expect(placement(at, size, view)).toEqual(where);
  });

  it("marks the stored value, moves with wrap-around, and writes the picked number", async () => {
    SettingsWindow.open("general");
    const sync = $('[data-dropdown="general.syncSeconds"]');
    expect(sync.textContent).toBe("Every 30 seconds");
    sync.click();
    expect(options()).toEqual([
      ["Every 15 seconds", "false"],
      ["Every 30 seconds", "true"],
      ["Every minute", "false"],
      ["Every 5 minutes", "false"],
      ["Every 15 minutes", "false"],
    ]);
    expect(document.activeElement.textContent).toBe("Every 30 seconds");
    key(document.activeElement, "ArrowUp");
    key(document.activeElement, "ArrowUp");
    expect(document.activeElement.textContent).toBe("Every 15 minutes");
    key(document.activeElement, "ArrowDown");
    expect(document.activeElement.textContent).toBe("Every 15 seconds");
    document.activeElement.click();
    expect(menu().hidden).toBe(true);
    expect(SettingsStore.get("general.syncSeconds")).toBe(15);
    expect(sync.textContent).toBe("Every 15 seconds");
    expect(document.activeElement).toBe(sync);
  });

  it("shows an unknown stored value as it is, with no option marked", () => {
    SettingsStore.set("accessibility.zoom", 95);
    SettingsWindow.open("accessibility");
    const zoom = $('[data-dropdown="accessibility.zoom"]');
    expect(zoom.textContent).toBe("95");
    zoom.click();
    expect(options().every(([, marked]) => marked === "false")).toBe(true);
    expect(document.activeElement.textContent).toBe("75%");
  });

  it.each(["Escape", "Tab"])(
    "%s closes it and gives the focus back to the button",
    (name) => {
      SettingsWindow.open("swipes");
      const left = $('[data-dropdown="swipes.left"]');
      left.click();
      key(document.activeElement, name);
      expect(menu().hidden).toBe(true);
      expect(document.activeElement).toBe(left);
      // The key stayed with the menu; the window is still open.
      expect(SettingsWindow.isOpen()).toBe(true);
    },
  );

  it("closes on a second press of its button and on a press outside it", () => {
    SettingsWindow.open("swipes");
    const left = $('[data-dropdown="swipes.left"]');
    left.click();
    left.click();
    expect(menu().hidden).toBe(true);
    left.click();
    $("#settings-title").dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true }),
    );
    expect(menu().hidden).toBe(true);
    expect(SettingsStore.get("swipes.left")).toBe("archive");
  });
});

describe("writing changes", () => {
  it("segmented numbers stay numbers, and picking the chosen one writes again", () => {
    SettingsWindow.open("appearance");
    const set = vi.spyOn(SettingsStore, "set");
    $('[data-pick="appearance.snippetLines"][data-value="0"]').click();
    expect(SettingsStore.get("appearance.snippetLines")).toBe(0);
    $('[data-pick="appearance.snippetLines"][data-value="0"]').click();
    $('[data-pick="appearance.theme"][data-value="dark"]').click();
    expect(set.mock.calls).toEqual([
      ["appearance.snippetLines", 0],
      ["appearance.snippetLines", 0],
      ["appearance.theme", "dark"],
    ]);
    const dark = $('[data-pick="appearance.theme"][data-value="dark"]');
    expect(dark.getAttribute("aria-checked")).toBe("true");
    expect(dark.classList.contains("on")).toBe(true);
  });

  it("a switch writes its state, a time field its text", () => {
    SettingsWindow.open("general");
    const box = $('[data-path="general.confirmDelete"]');
    box.click();
    expect(SettingsStore.get("general.confirmDelete")).toBe(true);
    SettingsWindow.showSection("scheduling");
    const time = $('[data-path="scheduling.morning"]');
    time.value = "07:30";
    time.dispatchEvent(new Event("change", { bubbles: true }));
    expect(SettingsStore.get("scheduling.morning")).toBe("07:30");
  });

  it("rows label their field with the title and description", () => {
    SettingsWindow.open("appearance");
    const box = $('[data-path="appearance.loadRemoteImages"]');
    const title = document.getElementById(box.getAttribute("aria-labelledby"));
    expect(title.textContent).toBe("Load remote images");
    expect(
      document.getElementById(box.getAttribute("aria-describedby")).textContent,
    ).toMatch(/^Off: images from the web/);
  });

  it("the login switch asks the core, and flips back with the error when that fails", async () => {
    core = fakeCore(bridge, {
      open_at_login: true,
      set_open_at_login: () => Promise.reject("no autostart folder"),
    });
    SettingsWindow.open("general");
    await settle();
    const box = $("#open-at-login");
    expect(box.checked).toBe(true);
    box.click();
    await settle();
    expect(core.calls).toContainEqual([
      "set_open_at_login",
      { enabled: false },
    ]);
    expect(box.checked).toBe(true);
    expect($("#ask-title").textContent).toBe("Couldn't change Open at login");
    expect($("#ask p").textContent).toBe("no autostart folder");
    expect(SettingsStore.get("general")).not.toHaveProperty("openAtLogin");
  });

  it("the login switch shows off when its state can't be read", async () => {
    fakeCore(bridge, { open_at_login: () => Promise.reject("no") });
    SettingsWindow.open("general");
    await settle();
    expect($("#open-at-login").checked).toBe(false);
  });

  it("a failed test notification shows its error", async () => {
    core = fakeCore(bridge, {
      test_notification: () => Promise.reject("no notification server"),
    });
    SettingsWindow.open("notifications");
    $('[data-cmd="test-notification"]').click();
    await settle();
    expect(core.names()).toContain("test_notification");
    expect($("#ask-title").textContent).toBe("Couldn't show a notification");
  });
});

describe("the window", () => {
  it("opens at the last section shown and marks it in the column", () => {
    SettingsWindow.open();
    expect($("#settings-title").textContent).toBe("General");
    $('.settings-nav [data-section="inbox"]').click();
    expect($("#app").hasAttribute("inert")).toBe(true);
    SettingsStore.set("accessibility.reduceMotion", true);
    SettingsWindow.close();
    expect($("#settings").hidden).toBe(true);
    expect($("#app").hasAttribute("inert")).toBe(false);
    SettingsWindow.open();
    expect($("#settings-title").textContent).toBe("Inbox");
    expect($(".settings-nav .active").dataset.section).toBe("inbox");
    expect($("#settings-close").dataset.tip).toBe("Close (Esc)");
  });

  // A modal dialog, so that it comes over any other one open, such as the composer.
  it.each([
    [
      "Escape's cancel",
      (dialog) =>
        dialog.dispatchEvent(new Event("cancel", { cancelable: true })),
    ],
    ["the engine closing the dialog", (dialog) => dialog.close()],
  ])("%s closes it the window's own way", (_, closeIt) => {
    SettingsStore.set("accessibility.reduceMotion", true);
    SettingsWindow.open("general");
    expect($("#settings").open).toBe(true);
    expect($("#app").hasAttribute("inert")).toBe(true);
    closeIt($("#settings"));
    expect(SettingsWindow.isOpen()).toBe(false);
    expect($("#settings").hidden).toBe(true);
    expect($("#settings").open).toBe(false);
    expect($("#app").hasAttribute("inert")).toBe(false);
  });

  it("closes after its animation, and opening again meanwhile cancels the close", () => {
    vi.useFakeTimers();
    try {
      SettingsWindow.open("general");
      SettingsWindow.close();
      expect($("#settings").classList.contains("closing")).toBe(true);
      expect(SettingsWindow.isOpen()).toBe(false);
      SettingsWindow.open();
      vi.advanceTimersByTime(1000);
      expect($("#settings").hidden).toBe(false);
      expect(SettingsWindow.isOpen()).toBe(true);
      SettingsWindow.close();
      $(".settings-window").dispatchEvent(
        new Event("animationend", { bubbles: true }),
      );
      expect($("#settings").hidden).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a section's own rules, commands and effects come first, then the window's", async () => {
    SettingsWindow.open("composer");
    const { ctx } = probe;
    ctx.setOpenAccount("a@example.com");
    const drawn = probe.renders;
    // A pick of a key that changes the section redraws it, keeping its account page.
    $('[data-pick="composer.signatureMode"][data-value="html"]').click();
    expect(SettingsStore.get("composer.signatureMode")).toBe("html");
    expect(probe.renders).toBe(drawn + 1);
    expect(probe.seen.at(-1)).toBe("a@example.com");
    // Text writes on each keystroke without a redraw.
    const text = $('[data-path="composer.signature"]');
    text.value = "Bo";
    text.dispatchEvent(new Event("input", { bubbles: true }));
    text.dispatchEvent(new Event("change", { bubbles: true }));
    expect(SettingsStore.get("composer.signature")).toBe("Bo");
    expect(probe.renders).toBe(drawn + 1);
    expect(probe.after).toEqual([
      ["composer.signatureMode", "html"],
      ["composer.signature", "Bo"],
    ]);
    // The section's change rule takes its own fields.
    const own = $("[data-own]");
    own.value = "x";
    own.dispatchEvent(new Event("input", { bubbles: true }));
    expect(probe.handled).toEqual(["x"]);
    $('[data-cmd="open-link"]').click();
    await settle();
    expect(probe.links).toBe(1);
    expect(core.names()).not.toContain("plugin:opener|open_url");
    // The window's own command, and another section forgets the account page.
    $('[data-cmd="goto"]').click();
    expect($("#settings-title").textContent).toBe("Swipes");
    SettingsWindow.showSection("composer");
    expect(probe.seen.at(-1)).toBeNull();
  });

  it("opens links in the browser, never in the page", async () => {
    SettingsWindow.open("general");
    const link = document.createElement("a");
    link.href = "https://example.com/keys";
    link.dataset.cmd = "open-link";
    $("#settings-panel").append(link);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    await settle();
    expect(click.defaultPrevented).toBe(true);
    expect(core.calls).toContainEqual([
      "plugin:opener|open_url",
      { url: "https://example.com/keys" },
    ]);
  });
});
