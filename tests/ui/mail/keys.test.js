import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../fake-core.js";
import { A, threadRow as row, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let Composer, AskDialog, SettingsWindow, keys;
beforeEach(async () => {
  keys = await import("../../../ui/src/mail/keys.js");
  ({ Composer } = await import("../../../ui/src/composer/composer.js"));
  // Through the page's own loaders, as the page opens them.
  const later = await import("../../../ui/src/mail/first-use.js");
  ({ AskDialog } = await later.askDialog());
  ({ SettingsWindow } = await later.settingsWindow());
});

// Each test's modules listen on the one document; the next test's must hear keys alone.
afterEach(() => document.removeEventListener("keydown", keys.onKey));

// A key press on `target` (the body by default); answers whether the page took it.
async function press(key, mods = {}, target = document.body) {
  const event = new KeyboardEvent("keydown", {
    key,
    bubbles: true,
    cancelable: true,
    ...mods,
  });
  target.dispatchEvent(event);
  await settle();
  return event.defaultPrevented;
}

const open = () => w.MailState.thread?.id ?? null;
const changes = () =>
  w.core.calls
    .filter(([command]) => command === "modify")
    .map(([, args]) => [args.id, args.add, args.remove]);
const tipOf = (selector) => document.querySelector(selector).dataset.tip;
const three = [row(A, "t1"), row(A, "t2"), row(A, "t3")];

describe("keys in the main window", () => {
  it("j and k move the open thread and stop at the ends", async () => {
    await w.showRows(three);
    const seen = [];
    for (const key of ["k", "j", "j", "ArrowDown", "j", "k", "ArrowUp", "k"]) {
      await press(key);
      seen.push(open());
    }
    expect(seen).toEqual(["t1", "t2", "t3", "t3", "t3", "t2", "t1", "t1"]);
  });

  it("e archives the open thread and opens the next; Ctrl+Z puts it back", async () => {
    await w.showRows(three);
    await press("j");
    document.getElementById("app").dataset.view = "reader";
    expect(await press("e")).toBe(true);
    expect(open()).toBe("t2");
    expect(await press("z", { ctrlKey: true })).toBe(true);
    expect(changes()).toEqual([
      ["t1", [], ["INBOX"]],
      ["t1", ["INBOX"], []],
    ]);
  });

  it("# deletes and Ctrl+Shift+= zooms in", async () => {
    await w.showRows(three);
    await press("j");
    await press("#", { shiftKey: true });
    expect(changes()).toEqual([["t1", ["TRASH"], ["INBOX"]]]);
    await press("+", { ctrlKey: true, shiftKey: true });
    expect(w.SettingsStore.get("accessibility.zoom")).toBe(110);
  });

  it("with replies to all by default, r and Shift+R swap", async () => {
    await w.showRows(three);
    await press("j");
    Composer.reply = vi.fn();
    await press("r");
    w.SettingsStore.set("composer.defaultReply", "all");
    await press("r");
    await press("R", { shiftKey: true });
    expect(Composer.reply.mock.calls.map(([kind]) => kind)).toEqual([
      "reply",
      "all",
      "reply",
    ]);
  });

  it("a text field keeps its letters and editing keys; Escape only leaves it", async () => {
    await w.showRows(three);
    const field = document.querySelector("#app .search-top input");
    field.focus();
    expect(await press("e", {}, field)).toBe(false);
    expect(await press("z", { ctrlKey: true }, field)).toBe(false);
    expect(await press("a", { ctrlKey: true }, field)).toBe(false);
    expect(changes()).toEqual([]);
    // A Ctrl combination with another action still acts.
    expect(await press("=", { ctrlKey: true }, field)).toBe(true);
    expect(w.SettingsStore.get("accessibility.zoom")).toBe(110);
    await press("Escape", {}, field);
    expect(document.activeElement).not.toBe(field);
    expect(await press("/")).toBe(true);
    expect(document.activeElement.name).toBe("q");
  });

  it("does nothing behind the ask dialog; with settings open only closes and zooms", async () => {
    await w.showRows(three);
    AskDialog.confirm({ title: "Sure?", message: "", confirm: "OK" });
    expect(await press("j")).toBe(false);
    AskDialog.close?.();
    document.getElementById("ask").open = false;
    SettingsWindow.open();
    expect(await press("j")).toBe(false);
    expect(open()).toBeNull();
    expect(await press("=", { ctrlKey: true })).toBe(true);
    expect(w.SettingsStore.get("accessibility.zoom")).toBe(110);
    expect(await press("Escape")).toBe(true);
    expect(SettingsWindow.isOpen()).toBe(false);
  });

  it("Escape clears a selection, then closes the reader", async () => {
    await w.showRows(three);
    await press("a", { ctrlKey: true });
    expect(w.MailState.picked.size).toBe(3);
    await press("Escape");
    expect(w.MailState.picked.size).toBe(0);
    document.getElementById("app").dataset.view = "reader";
    await press("Escape");
    expect(document.getElementById("app").dataset.view).toBe("list");
  });

  it("Super combinations and unmapped keys are left alone", async () => {
    await w.showRows(three);
    expect(await press("j", { metaKey: true })).toBe(false);
    expect(await press("x")).toBe(false);
    expect(open()).toBeNull();
  });
});

describe("key hints", () => {
  it("follow the shortcuts in tips, the palette hint, row buttons and the selection panel", async () => {
    await w.showRows(three);
    w.SettingsStore.set("shortcuts", {});
    expect(tipOf('.reader-pane [data-action="archive"]')).toBe("Archive (E)");
    expect(tipOf("#compose-btn")).toBe("New email (C)");
    expect(tipOf("#settings-btn")).toBe("Settings (Ctrl+,)");
    expect(document.getElementById("palette-hint").textContent).toBe("Ctrl+K");
    expect(document.getElementById("palette-hint").hidden).toBe(false);
    w.SettingsStore.set("shortcuts", {
      archive: [],
      palette: [],
      trash: ["x"],
    });
    expect(tipOf('.reader-pane [data-action="archive"]')).toBe("Archive");
    expect(document.getElementById("palette-hint").hidden).toBe(true);
    expect(await press("e")).toBe(false);
    // The rows are drawn again with the new keys, and their labels.
    const trash = document.querySelector('#threads [data-row-action="trash"]');
    expect(trash.dataset.tip).toBe("Delete (X)");
    expect(trash.getAttribute("aria-label")).toBe("Delete");
    await press("a", { ctrlKey: true });
    const panel = [...document.querySelectorAll("[data-picked-action]")].map(
      (b) => [b.dataset.pickedAction, b.querySelector("kbd")?.textContent],
    );
    expect(panel).toEqual([
      ["archive", undefined],
      ["unread", "U"],
      ["star", "D"],
      ["spam", "!"],
      ["trash", "X"],
    ]);
  });
});
