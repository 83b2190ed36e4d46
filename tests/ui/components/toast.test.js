import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toast } from "../../../ui/src/components/toast.js";

const toasts = () => document.querySelectorAll(".toast");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const toast of toasts()) toast.querySelector(".toast-close").click();
  vi.useRealTimers();
});

describe("Toast.show", () => {
  it("builds the toast in order and shows the text as text", () => {
    const run = vi.fn();
    Toast.show("<b>Sync</b> failed", {
      icon: "warning-octagon",
      action: { label: "Undo", run },
    });
    const [toast] = toasts();
    expect(toast.getAttribute("role")).toBe("status");
    expect([...toast.children].map((child) => child.className)).toEqual([
      "ti ti-alert-octagon toast-icon",
      "toast-text",
      "toast-action",
      "toast-close",
    ]);
    expect(toast.querySelector(".toast-text").textContent).toBe(
      "<b>Sync</b> failed",
    );
    expect(toast.querySelector("b")).toBeNull();
    expect(toast.querySelector(".toast-close").getAttribute("aria-label")).toBe(
      "Dismiss",
    );
  });

  it.each([
    ["a plain toast", "Saved", {}],
    ["an undo toast", "Archived", { action: { label: "Undo", run() {} } }],
  ])("a new toast replaces %s at once", (_, text, settings) => {
    const first = Toast.show(text, settings);
    const second = Toast.show("Next");
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].textContent).toContain("Next");
    expect(first.open).toBe(false);
    expect(second.open).toBe(true);
  });

  it.each([
    ["without an action", {}, 4000],
    ["with an action", { action: { label: "Undo", run() {} } }, 8000],
    ["with its own time", { ms: 600000 }, 600000],
  ])("closes itself %s after its time", (_, settings, ms) => {
    const toast = Toast.show("Hello", settings);
    vi.advanceTimersByTime(ms - 1);
    expect(toast.open).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.open).toBe(false);
    expect(toasts()).toHaveLength(0);
  });

  it("holds while the pointer is over it and then gets its full time again", () => {
    const toast = Toast.show("Hello");
    const [element] = toasts();
    vi.advanceTimersByTime(3000);
    element.dispatchEvent(new Event("pointerenter"));
    vi.advanceTimersByTime(60000);
    expect(toast.open).toBe(true);
    element.dispatchEvent(new Event("pointerleave"));
    vi.advanceTimersByTime(3999);
    expect(toast.open).toBe(true);
    vi.advanceTimersByTime(1);
    expect(toast.open).toBe(false);
  });

  it("the action closes the toast and then runs", () => {
    const seen = [];
    Toast.show("Archived", {
      action: { label: "Undo", run: () => seen.push(toasts().length) },
    });
    expect(Toast.hasAction()).toBe(true);
    toasts()[0].querySelector(".toast-action").click();
    expect(seen).toEqual([0]);
    expect(Toast.hasAction()).toBe(false);
  });

  it("an old toast closing late does not forget the current one", () => {
    const first = Toast.show("One", { action: { label: "Undo", run() {} } });
    Toast.show("Two", { action: { label: "Undo", run() {} } });
    first.close();
    expect(Toast.hasAction()).toBe(true);
    expect(toasts()).toHaveLength(1);
  });

  it("setMessage changes the text in place", () => {
    const toast = Toast.show("Sending…");
    toast.setMessage("<i>Sent</i>");
    expect(toasts()[0].querySelector(".toast-text").textContent).toBe(
      "<i>Sent</i>",
    );
  });
});
