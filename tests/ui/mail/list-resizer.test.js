import { beforeEach, describe, expect, it, vi } from "vitest";
import { useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let resizer;
const app = () => document.getElementById("app");

useMainWindow(bridge);
beforeEach(async () => {
  resizer = await import("../../../ui/src/mail/list-resizer.js");
});

describe("list width", () => {
  it.each([
    ["5000", "720px", "720"],
    ["0", "", "360"],
    ["abc", "", "360"],
    ["100", "280px", "280"],
    ["401.6", "402px", "402"],
    [null, "", "360"],
  ])("a stored %j opens at %j", async (stored, property, valueNow) => {
    if (stored !== null) localStorage.setItem("listWidth", stored);
    resizer.applyStoredListWidth();
    expect(app().style.getPropertyValue("--list-width")).toBe(property);
    expect(
      document.getElementById("resizer").getAttribute("aria-valuenow"),
    ).toBe(valueNow);
  });

  it("keys and a double-click set the width and store it", () => {
    const resizer = document.getElementById("resizer");
    resizer.closest(".list-pane").getBoundingClientRect = () => ({
      left: 220,
      width: 700,
    });
    const key = (k, shiftKey = false) => {
      const event = new KeyboardEvent("keydown", {
        key: k,
        shiftKey,
        bubbles: true,
        cancelable: true,
      });
      resizer.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(key("ArrowRight", true)).toBe(true);
    expect(localStorage.getItem("listWidth")).toBe("720");
    expect(key("ArrowLeft")).toBe(true);
    expect(localStorage.getItem("listWidth")).toBe("690");
    expect(key("Tab")).toBe(false);
    resizer.dispatchEvent(new MouseEvent("dblclick"));
    expect(localStorage.getItem("listWidth")).toBe("360");
    expect(app().style.getPropertyValue("--list-width")).toBe("360px");
  });
});
