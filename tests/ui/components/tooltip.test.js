import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetDocument } from "../page-document.js";

let Tooltip;
beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  resetDocument();
  ({ Tooltip } = await import("../../../ui/src/components/tooltip.js"));
  Tooltip.init();
});
afterEach(() => {
  Tooltip.hide();
  vi.useRealTimers();
});

const tip = () => document.getElementById("tooltip");
const shown = () => tip().classList.contains("shown");
const over = (element, from = null) =>
  element.dispatchEvent(
    new MouseEvent("pointerover", { bubbles: true, relatedTarget: from }),
  );
const out = (element, to = null) =>
  element.dispatchEvent(
    new MouseEvent("pointerout", { bubbles: true, relatedTarget: to }),
  );
const button = (text, box = { left: 100, top: 100, width: 20, height: 20 }) => {
  const b = document.createElement("button");
  b.dataset.tip = text;
  b.getBoundingClientRect = () => ({
    ...box,
    right: box.left + box.width,
    bottom: box.top + box.height,
  });
  document.body.append(b);
  return b;
};

describe("the tooltip", () => {
  it("shows after its delay, with the key in a cap, and at once along a toolbar", () => {
    const first = button("Archive (e)");
    const second = button("Reply");
    over(first);
    vi.advanceTimersByTime(449);
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(shown()).toBe(true);
    expect(tip().firstChild.textContent).toBe("Archive");
    expect(tip().querySelector("kbd").textContent).toBe("E");
    out(first, second);
    over(second, first);
    expect(shown()).toBe(true);
    expect(tip().textContent).toBe("Reply");
    out(second);
    vi.advanceTimersByTime(299);
    over(first);
    expect(shown()).toBe(true);
    out(first);
    vi.advanceTimersByTime(300);
    over(second);
    expect(shown()).toBe(false);
  });

  it("hides on a press or a key, and never shows over an open menu", () => {
    const one = button("Delete (Backspace)");
    over(one);
    vi.advanceTimersByTime(450);
    document.body.dispatchEvent(new MouseEvent("pointerdown"));
    expect(shown()).toBe(false);
    out(one);
    vi.advanceTimersByTime(1000);
    over(one);
    vi.advanceTimersByTime(450);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "j" }));
    // Right after the press, so that the key reaches a dialog first.
    vi.advanceTimersByTime(0);
    expect(shown()).toBe(false);
    out(one);
    vi.advanceTimersByTime(1000);
    document.getElementById("menu").hidden = false;
    over(one);
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(false);
  });

  it("sits below its element, or above it near the bottom, inside the window", () => {
    Object.defineProperty(tip(), "offsetWidth", { value: 60 });
    Object.defineProperty(tip(), "offsetHeight", { value: 20 });
    const low = button("Low", {
      left: 0,
      top: window.innerHeight - 20,
      width: 20,
      height: 20,
    });
    over(low);
    vi.advanceTimersByTime(450);
    expect(tip().style.top).toBe(window.innerHeight - 48 + "px");
    expect(tip().style.left).toBe("8px");
    out(low);
    const high = button("High", { left: 300, top: 10, width: 40, height: 20 });
    over(high);
    expect([tip().style.left, tip().style.top]).toEqual(["290px", "38px"]);
  });

  it("gives elements with a tip, also those added later, its label as aria-label", async () => {
    const later = button("Forward (F)");
    await Promise.resolve();
    expect(later.getAttribute("aria-label")).toBe("Forward");
    later.dataset.tip = "Send on (Ctrl+Shift+F)";
    await Promise.resolve();
    expect(later.getAttribute("aria-label")).toBe("Send on");
    const own = button("Tip");
    own.setAttribute("aria-label", "Own");
    await Promise.resolve();
    expect(own.getAttribute("aria-label")).toBe("Own");
  });
});
