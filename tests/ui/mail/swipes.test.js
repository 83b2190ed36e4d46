import { beforeEach, describe, expect, it, vi } from "vitest";
import { settle } from "../fake-core.js";
import { A, threadRow, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let swipes;
beforeEach(async () => {
  swipes = await import("../../../ui/src/mail/swipes.js");
});

const row = (id) => threadRow(A, id);
const showRows = (rows) => w.showRows(rows);
const entry = (id) =>
  document.querySelector(`#threads .thread-row[data-id="${id}"]`);
const changes = () =>
  w.core.calls.filter(([c]) => c === "modify").map(([, args]) => args);

describe("the thresholds", () => {
  it.each([
    // left, right, dx, action shown, armed
    ["archive", "unread", -95, "archive", true],
    ["archive", "unread", 95, "unread", true],
    ["archive", "unread", 90, "unread", false],
    ["archive", "unread", -90, "archive", false],
    ["archive", "unread", -91, "archive", true],
    ["archive", "none", 160, "none", false],
    ["trash", "star", -160, "trash", true],
    ["spam", "star", 0, "none", false],
    ["<img src=x>", "star", -120, "none", false],
  ])(
    "with left %j and right %j, %s px shows %j, armed %j",
    (left, right, dx, action, armed) => {
      w.SettingsStore.set("swipes.left", left);
      w.SettingsStore.set("swipes.right", right);
      expect(swipes.swipeAction(dx)).toBe(action);
      expect(swipes.isArmed(dx)).toBe(armed);
    },
  );

  it.each([
    // horizontal, vertical movement of a touch: what it becomes
    [11, 0, "swipe"],
    [10, 0, "undecided"],
    [11, 11, "scroll"],
    [30, 12, "swipe"],
    [3, 11, "scroll"],
    [-40, 5, "swipe"],
  ])(
    "a touch that moved %s px sideways and %s px up or down: %s",
    (x, y, decision) => {
      expect(swipes.touchDecision(x, y)).toBe(decision);
    },
  );

  it.each([
    // deltaX, deltaY, ms since the last vertical wheel event: a swipe?
    [30, 2, Infinity, true],
    [2, 30, Infinity, false],
    [20, 20, Infinity, false],
    [30, 2, 50, false], // a vertical scroll that drifted sideways
    [30, 2, 140, true],
  ])(
    "a wheel event of %s, %s, %s ms after vertical scrolling is a swipe: %s",
    (dx, dy, since, yes) => {
      expect(swipes.wheelSwipes(dx, dy, since)).toBe(yes);
    },
  );
});

describe("a touchpad swipe", () => {
  const wheel = (target, deltaX, deltaY = 0) => {
    const event = new WheelEvent("wheel", {
      deltaX,
      deltaY,
      bubbles: true,
      cancelable: true,
    });
    target.dispatchEvent(event);
    return event;
  };

  it("follows the fingers, arms past 90 px and archives when the wheel falls silent", async () => {
    await showRows([row("t1"), row("t2")]);
    const first = wheel(entry("t1"), 50);
    expect(first.defaultPrevented).toBe(true);
    wheel(entry("t1"), 45);
    expect(entry("t1").style.transform).toBe("translateX(-95px)");
    expect(entry("t1").dataset.swipe).toBe("archive");
    expect(entry("t1").classList.contains("swipe-armed")).toBe(true);
    await vi.advanceTimersByTimeAsync(140);
    await settle();
    expect(changes()).toEqual([
      { account: A, id: "t1", add: [], remove: ["INBOX"], trash: false },
    ]);
    expect(entry("t1")).toBeNull();
    // For 400 ms after, sideways scrolling is swallowed.
    wheel(entry("t2"), 200);
    await vi.advanceTimersByTimeAsync(140);
    expect(entry("t2").dataset.swipe).toBeUndefined();
    expect(changes()).toHaveLength(1);
  });

  it.each([
    ["exactly 90 px", (t) => wheel(t, 90)],
    [
      "a vertical scroll that drifts sideways",
      (t) => (wheel(t, 0, 40), wheel(t, 120, 10)),
    ],
    [
      "a start on the row's button",
      (t) => wheel(t.querySelector("[data-row-action]"), 120),
    ],
  ])("%s runs nothing", async (_, act) => {
    await showRows([row("t1")]);
    act(entry("t1"));
    await vi.advanceTimersByTimeAsync(600);
    await settle();
    expect(changes()).toEqual([]);
    expect(entry("t1").style.transform).toBe("");
  });

  it("a right swipe of 95 px toggles the read state", async () => {
    await showRows([row("t1")]);
    wheel(entry("t1"), -95);
    await vi.advanceTimersByTimeAsync(140);
    await settle();
    expect(changes()).toEqual([
      { account: A, id: "t1", add: ["UNREAD"], remove: [], trash: false },
    ]);
  });
});

describe("a touch swipe", () => {
  const touch = (type, target, x, y = 100) =>
    target.dispatchEvent(
      new PointerEvent(type, {
        pointerType: "touch",
        pointerId: 7,
        clientX: x,
        clientY: y,
        bubbles: true,
        cancelable: true,
      }),
    );

  it("arms past 90 px, runs on lifting and swallows the click that follows", async () => {
    await showRows([row("t1"), row("t2")]);
    const t1 = entry("t1");
    touch("pointerdown", t1, 300);
    touch("pointermove", t1, 295);
    expect(t1.dataset.swipe).toBeUndefined();
    touch("pointermove", t1, 180);
    expect(t1.style.transform).toBe("translateX(-120px)");
    touch("pointerup", t1, 180);
    t1.click();
    await settle();
    expect(w.MailState.thread).toBeNull();
    expect(changes()).toEqual([
      { account: A, id: "t1", add: [], remove: ["INBOX"], trash: false },
    ]);
  });

  it.each([
    [
      "a scroll first",
      [
        [300, 100],
        [300, 130],
        [100, 130],
      ],
    ],
    [
      "a release at 90 px",
      [
        [300, 100],
        [210, 100],
      ],
    ],
  ])("%s runs nothing", async (_, moves) => {
    await showRows([row("t1")]);
    const t1 = entry("t1");
    touch("pointerdown", t1, ...moves[0]);
    for (const [x, y] of moves.slice(1)) touch("pointermove", t1, x, y);
    touch("pointerup", t1, ...moves.at(-1));
    await settle();
    expect(changes()).toEqual([]);
  });

  it("never starts on a row's button", async () => {
    await showRows([row("t1")]);
    const button = entry("t1").querySelector("[data-row-action]");
    touch("pointerdown", button, 300);
    touch("pointermove", button, 100);
    touch("pointerup", button, 100);
    await settle();
    expect(changes()).toEqual([]);
  });
});
