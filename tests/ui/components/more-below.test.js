import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { markMoreBelow } from "../../../ui/src/components/more-below.js";

// An observer that reports only when the test says how much of an item is in view.
let watchers;
class Watcher {
  constructor(report, options) {
    this.report = report;
    this.options = options;
    this.targets = new Set();
    watchers.push(this);
  }
  observe(target) {
    this.targets.add(target);
  }
  disconnect() {
    this.targets.clear();
  }
}
const shown = (target, ratio) => {
  for (const watcher of watchers)
    if (watcher.targets.has(target))
      watcher.report([{ target, intersectionRatio: ratio }]);
};
const settle = () => new Promise((resolve) => setTimeout(resolve));

let saved, list;
beforeEach(() => {
  watchers = [];
  saved = window.IntersectionObserver;
  window.IntersectionObserver = Watcher;
  list = document.createElement("div");
  list.append(
    ...["a", "b", "c"].map((id) =>
      Object.assign(document.createElement("p"), { id }),
    ),
  );
  document.body.append(list);
});
afterEach(() => {
  window.IntersectionObserver = saved;
  list.remove();
});

describe("markMoreBelow", () => {
  it("marks the list while its last item is not wholly in view, within the list", () => {
    markMoreBelow(list);
    const [watcher] = watchers;
    expect(watcher.options).toEqual({ root: list, threshold: 1 });
    expect([...watcher.targets]).toEqual([list.lastElementChild]);
    for (const [ratio, marked] of [
      [0, true],
      [0.6, true],
      [1, false],
      [0.99, true],
    ]) {
      shown(list.lastElementChild, ratio);
      expect(list.hasAttribute("data-more-below")).toBe(marked);
    }
  });

  it("follows the last item as items arrive and are replaced, and unmarks an empty list", async () => {
    markMoreBelow(list);
    const [watcher] = watchers;
    const first = list.lastElementChild;
    const more = document.createElement("p");
    list.append(more);
    await settle();
    expect([...watcher.targets]).toEqual([more]);
    // A late report about the item that was last no longer counts.
    watcher.report([{ target: first, intersectionRatio: 0 }]);
    expect(list.hasAttribute("data-more-below")).toBe(false);
    shown(more, 0.5);
    expect(list.hasAttribute("data-more-below")).toBe(true);
    list.replaceChildren();
    await settle();
    expect(watcher.targets.size).toBe(0);
    expect(list.hasAttribute("data-more-below")).toBe(false);
  });
});
