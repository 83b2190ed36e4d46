import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

// What the page's other key handlers hear.
let heard = [];
document.addEventListener("keydown", (event) => heard.push(event.key));

let SettingsWindow, SettingsStore;
beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  fakeCore(bridge);
  ({ SettingsWindow } =
    await import("../../../ui/src/settings/settings-window.js"));
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  heard = [];
  SettingsWindow.open("shortcuts");
});

const row = (action) => document.querySelector(`[data-shortcut="${action}"]`);
const chips = (action) =>
  [...row(action).querySelectorAll(".shortcut-chip kbd")].map(
    (k) => k.textContent,
  );
const click = (selector, action) => row(action).querySelector(selector).click();
const press = (key, mods = {}) =>
  document.body.dispatchEvent(
    new KeyboardEvent("keydown", {
      key,
      bubbles: true,
      cancelable: true,
      ...mods,
    }),
  );
const ask = () => document.getElementById("ask");
const answer = async (button) => {
  ask().querySelector(`[data-${button}]`).click();
  await settle();
};

describe("recording keys", () => {
  it("lists every action with its keys, and adds a free key at the end", async () => {
    expect(row("archive").querySelector(".shortcut-title").textContent).toBe(
      "Archive",
    );
    expect(chips("archive")).toEqual(["E"]);
    expect(chips("zoomIn")).toEqual(["Ctrl+=", "Ctrl++"]);
    click(".shortcut-add", "compose");
    expect(row("compose").textContent).toContain("Press keys…");
    // Modifiers alone keep the recording open; the press reaches no other handler.
    press("Shift", { shiftKey: true });
    press("Control", { ctrlKey: true });
    press("m", { ctrlKey: true });
    await settle();
    expect(heard).toEqual([]);
    expect(SettingsStore.get("shortcuts")).toEqual({
      compose: ["c", "cmd+n", "cmd+m"],
    });
    expect(chips("compose")).toEqual(["C", "Ctrl+N", "Ctrl+M"]);
    // The recording is over: keys reach the page again.
    press("x");
    expect(heard).toEqual(["x"]);
  });

  it("asks before taking another action's key; Replace moves it", async () => {
    click(".shortcut-add", "trash");
    press("e");
    await settle();
    expect(document.getElementById("ask-title").textContent).toBe("Replace E?");
    expect(ask().querySelector("p").textContent).toBe(
      "E is already used for “Archive”. Replacing it makes E do “Delete” instead.",
    );
    await answer("ok");
    expect(SettingsStore.get("shortcuts")).toEqual({
      archive: ["ctrl+cmd+a"],
      trash: ["Backspace", "Delete", "#", "e"],
    });
    expect(chips("archive")).toEqual([]);
    expect(row("archive").querySelector(".shortcut-reset")).not.toBeNull();
  });

  it("keeps the key when the question is cancelled, and says so", async () => {
    click(".shortcut-add", "trash");
    press("e");
    await settle();
    await answer("cancel");
    expect(SettingsStore.get("shortcuts")).toEqual({});
    expect(document.getElementById("shortcut-note").textContent).toBe(
      'Kept E for "Archive".',
    );
  });

  it("Escape ends a recording, and closing the window does too", async () => {
    click(".shortcut-add", "compose");
    press("Escape");
    await settle();
    expect(row("compose").textContent).not.toContain("Press keys…");
    click(".shortcut-add", "compose");
    SettingsWindow.close();
    press("q");
    expect(heard).toEqual(["q"]);
    expect(SettingsStore.get("shortcuts")).toEqual({});
  });

  it("removes keys, resets one action and resets all", async () => {
    row("archive").querySelector('[aria-label="Remove E"]').click();
    expect(SettingsStore.get("shortcuts")).toEqual({
      archive: ["ctrl+cmd+a"],
    });
    row("unread").querySelector('[aria-label="Remove U"]').click();
    click(".shortcut-reset", "archive");
    expect(SettingsStore.get("shortcuts")).toEqual({
      unread: ["cmd+shift+u"],
    });
    expect(row("archive").querySelector(".shortcut-reset")).toBeNull();
    document.querySelector(".shortcut-head button").click();
    expect(SettingsStore.get("shortcuts")).toEqual({});
    expect(chips("unread")).toEqual(["U", "Ctrl+Shift+U"]);
  });
});
