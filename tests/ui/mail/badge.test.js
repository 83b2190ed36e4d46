import { describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { A, B, C, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

describe("the launcher badge", () => {
  it.each([
    [0, true, {}],
    [5, true, { value: 5 }],
    [5, false, {}],
  ])(
    "the badge for %i unread with counting %s gets %j",
    async (unread, counting, args) => {
      w.core = fakeCore(bridge, {
        labels: [{ id: "INBOX", kind: "system", unread }],
      });
      w.SettingsStore.current.inbox.unreadBadge = counting;
      await w.MainWindow.updateBadge();
      expect(w.core.calls.at(-1)).toEqual([
        "plugin:window|set_badge_count",
        args,
      ]);
      expect(w.core.calls.some(([name]) => name === "labels")).toBe(counting);
    },
  );

  it("the badge counts the unified view whatever the scope", async () => {
    await w.showWith([A, B, C]);
    w.MainWindow.setScope([B]);
    w.core.calls.length = 0;
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.calls).toContainEqual(["labels", { accounts: [B] }]);
    const badgeAt = w.core.names().indexOf("plugin:window|set_badge_count");
    expect(w.core.calls[badgeAt - 1]).toEqual(["labels", { accounts: null }]);
  });
});
