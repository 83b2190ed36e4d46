import { describe, expect, it } from "vitest";
import { KeyMap } from "../../../ui/src/components/keymap.js";

const press = (key, mods = {}) =>
  new KeyboardEvent("keydown", { key, ...mods });

// jsdom has no AltGr state of its own; a press made with it reports it.
const altGraph = (key, mods = {}) => {
  const event = press(key, mods);
  event.getModifierState = (name) => name === "AltGraph";
  return event;
};

describe("KeyMap.comboOf", () => {
  it.each([
    ["a letter is lower-cased", press("E"), "e"],
    ["Shift shows with a letter", press("R", { shiftKey: true }), "shift+r"],
    ["US Shift+3 is the key it gives", press("#", { shiftKey: true }), "#"],
    ["German Shift+3 gives §", press("§", { shiftKey: true }), "§"],
    ["German Shift+7 is the slash", press("/", { shiftKey: true }), "/"],
    ["Ctrl is the key written cmd", press("z", { ctrlKey: true }), "cmd+z"],
    [
      "Ctrl+Shift+= is cmd++",
      press("+", { ctrlKey: true, shiftKey: true }),
      "cmd++",
    ],
    [
      "modifiers in their order",
      press("U", { ctrlKey: true, altKey: true, shiftKey: true }),
      "alt+cmd+shift+u",
    ],
    ["named keys as given", press("ArrowDown"), "ArrowDown"],
    ["Ctrl+Enter", press("Enter", { ctrlKey: true }), "cmd+Enter"],
    [
      "AltGr leaves only the key it gives",
      altGraph("@", { ctrlKey: true, altKey: true }),
      "@",
    ],
    [
      "a letter outside a-z stays as given",
      altGraph("Ł", { altKey: true, shiftKey: true }),
      "Ł",
    ],
    ["Super is never used", press("e", { metaKey: true }), null],
  ])("%s", (_, event, combo) => {
    expect(KeyMap.comboOf(event)).toBe(combo);
  });
});

describe("KeyMap.labelOf", () => {
  it.each([
    ["cmd+shift+u", "Ctrl+Shift+U"],
    ["cmd++", "Ctrl++"],
    ["+", "+"],
    ["#", "#"],
    ["shift+r", "Shift+R"],
    ["alt+cmd+z", "Alt+Ctrl+Z"],
    ["cmd+,", "Ctrl+,"],
    ["ArrowDown", "↓"],
    ["Backspace", "Backspace"],
    ["Escape", "Esc"],
    [" ", "Space"],
    ["cmd+Enter", "Ctrl+Enter"],
  ])("%s reads %s", (combo, label) => {
    expect(KeyMap.labelOf(combo)).toBe(label);
  });
});

describe("KeyMap.build and effective", () => {
  it("maps the defaults, with Escape fixed", () => {
    const map = KeyMap.build({});
    expect(
      ["e", "shift+r", "a", "#", "cmd+=", "cmd++", "Escape", "x"].map((combo) =>
        map.get(combo),
      ),
    ).toEqual([
      "archive",
      "replyAll",
      "replyAll",
      "trash",
      "zoomIn",
      "zoomIn",
      "escape",
      undefined,
    ]);
  });

  it("gives a combination two actions list to the earlier one, and never Escape", () => {
    const shortcuts = {
      spam: ["x", "Escape"],
      compose: ["x"],
      archive: [],
    };
    const map = KeyMap.build(shortcuts);
    expect(map.get("x")).toBe("compose");
    expect(map.get("Escape")).toBe("escape");
    expect(map.get("e")).toBeUndefined();
    const lists = KeyMap.effective(shortcuts);
    expect(lists.archive).toEqual([]);
    expect(lists.trash).toEqual(["Backspace", "Delete", "#"]);
    expect(Object.keys(lists)).toEqual(KeyMap.actions);
  });

  it("ignores a setting that is not an object of lists", () => {
    expect(KeyMap.effective("nonsense").archive).toEqual(["e", "ctrl+cmd+a"]);
    expect(KeyMap.effective({ archive: "e" }).archive).toEqual([
      "e",
      "ctrl+cmd+a",
    ]);
  });

  it("shows only the combinations this system can type", () => {
    expect(KeyMap.shown("archive", {})).toEqual(["e"]);
    expect(KeyMap.shown("archive", { archive: ["ctrl+cmd+a"] })).toEqual([]);
  });
});
