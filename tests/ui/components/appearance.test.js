import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(() => Promise.resolve(null)),
  listen: vi.fn(),
}));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let SettingsStore;
let applyAppearance;
let stepZoom;

beforeEach(async () => {
  vi.resetModules();
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  ({ applyAppearance, stepZoom } =
    await import("../../../ui/src/components/appearance.js"));
});

describe("stepZoom", () => {
  it.each([
    [100, 1, 110],
    [100, -1, 90],
    [150, 1, 150],
    [75, -1, 75],
    [95, 1, 100],
    [95, -1, 90],
    [125, 0, 100],
    [75, 0, 100],
    ["110", 1, 125],
  ])("from %j by %i gives %j", (from, direction, to) => {
    SettingsStore.current.accessibility.zoom = from;
    const changes = [];
    SettingsStore.onChange((path) => changes.push(path));
    stepZoom(direction);
    expect(SettingsStore.get("accessibility.zoom")).toBe(to);
    // The same value is set again at either end, so it is saved like any change.
    expect(changes).toEqual(["accessibility.zoom"]);
  });
});

describe("applyAppearance", () => {
  const root = document.documentElement;
  it.each([
    [
      "the defaults",
      {},
      {},
      {
        theme: null,
        density: "comfortable",
        layout: "split",
        avatars: "true",
        snippet: "2",
        reduceMotion: "false",
      },
      "100%",
    ],
    [
      "changed settings",
      {
        theme: "dark",
        density: "compact",
        layout: "wide",
        showAvatars: false,
        snippetLines: 0,
      },
      { zoom: 125, reduceMotion: true },
      {
        theme: "dark",
        density: "compact",
        layout: "wide",
        avatars: "false",
        snippet: "0",
        reduceMotion: "true",
      },
      "125%",
    ],
    [
      "a light theme",
      { theme: "light" },
      { zoom: 90 },
      { theme: "light" },
      "90%",
    ],
  ])(
    "writes %s on the root element",
    (_, appearance, accessibility, attributes, zoom) => {
      root.dataset.theme = "dark";
      Object.assign(SettingsStore.current.appearance, appearance);
      Object.assign(SettingsStore.current.accessibility, accessibility);
      applyAppearance();
      for (const [key, value] of Object.entries(attributes))
        expect(root.dataset[key] ?? null).toBe(value);
      expect(root.style.getPropertyValue("zoom")).toBe(zoom);
    },
  );
});
