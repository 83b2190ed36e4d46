// The send-later presets under a fixed clock in a zone with summer time, and the send-time text.
import { afterAll, describe, expect, it, vi } from "vitest";
import { sendLaterPresets } from "../../../ui/src/composer/presets.js";
import { formatSendTime } from "../../../ui/src/components/send-time.js";

// Set before the modules load, so their formats take the zone too.
const zone = vi.hoisted(() => {
  const before = process.env.TZ;
  process.env.TZ = "Europe/Berlin";
  return before;
});
afterAll(() => {
  process.env.TZ = zone;
});

const settings = {
  laterTodayHours: 3,
  morning: "09:00",
  weekendDay: "saturday",
  nextWeekDay: "monday",
};

// Local wall-clock text of a time, so cases read as a calendar.
const local = (ms) => {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
};

describe("sendLaterPresets", () => {
  it.each([
    [
      "a Friday: the weekend is tomorrow, so it is dropped",
      [2026, 5, 12, 10, 0],
      {},
      [
        ["later", "2026-06-12 13:00"],
        ["tomorrow", "2026-06-13 09:00"],
        ["nextWeek", "2026-06-15 09:00"],
      ],
    ],
    [
      "a Saturday: the weekend is a week ahead",
      [2026, 5, 13, 10, 0],
      {},
      [
        ["later", "2026-06-13 13:00"],
        ["tomorrow", "2026-06-14 09:00"],
        ["weekend", "2026-06-20 09:00"],
        ["nextWeek", "2026-06-15 09:00"],
      ],
    ],
    [
      "a Sunday: next week is tomorrow, so it is dropped",
      [2026, 5, 14, 10, 0],
      {},
      [
        ["later", "2026-06-14 13:00"],
        ["tomorrow", "2026-06-15 09:00"],
        ["weekend", "2026-06-20 09:00"],
      ],
    ],
    [
      "22:30 plus 3 hours runs into the next day and keeps its label",
      [2026, 5, 10, 22, 30],
      {},
      [
        ["later", "2026-06-11 01:30"],
        ["tomorrow", "2026-06-11 09:00"],
        ["weekend", "2026-06-13 09:00"],
        ["nextWeek", "2026-06-15 09:00"],
      ],
    ],
    [
      "the weekend the clocks go forward: mornings stay at the local morning time",
      [2026, 2, 28, 23, 30],
      { morning: "07:45" },
      [
        // Three real hours from 23:30 in winter time end at 03:30 summer time.
        ["later", "2026-03-29 03:30"],
        ["tomorrow", "2026-03-29 07:45"],
        ["weekend", "2026-04-04 07:45"],
        ["nextWeek", "2026-03-30 07:45"],
      ],
    ],
    [
      "equal weekend and next-week days leave one of them",
      [2026, 5, 10, 8, 0],
      { weekendDay: "monday", laterTodayHours: 25 },
      [
        ["later", "2026-06-11 09:00"],
        ["weekend", "2026-06-15 09:00"],
      ],
    ],
  ])("%s", (_, [y, mo, d, h, mi], extra, expected) => {
    const now = new Date(y, mo, d, h, mi);
    const presets = sendLaterPresets(now, { ...settings, ...extra });
    expect(presets.map((p) => [p.id, local(p.at)])).toEqual(expected);
  });

  it("labels each preset and keeps later today to the millisecond", () => {
    const now = new Date(2026, 5, 10, 10, 0, 12, 345);
    const presets = sendLaterPresets(now, settings);
    expect(presets.map((p) => p.label)).toEqual([
      "Later today",
      "Tomorrow morning",
      "This weekend",
      "Next week",
    ]);
    expect(presets[0].at - now.getTime()).toBe(3 * 3_600_000);
    expect(new Date(presets[1].at).getSeconds()).toBe(0);
    expect(new Date(presets[1].at).getMilliseconds()).toBe(0);
  });

  it("falls back to the usual times for settings it can't read", () => {
    const now = new Date(2026, 5, 10, 10, 0);
    const presets = sendLaterPresets(now, {
      laterTodayHours: "soon",
      morning: "25:99",
      weekendDay: "someday",
      nextWeekDay: null,
    });
    expect(presets.map((p) => [p.id, local(p.at)])).toEqual([
      ["later", "2026-06-10 13:00"],
      ["tomorrow", "2026-06-11 09:00"],
      ["weekend", "2026-06-13 09:00"],
      ["nextWeek", "2026-06-15 09:00"],
    ]);
  });
});

describe("formatSendTime", () => {
  it("writes the short weekday, day, short month, hour and two-digit minutes", () => {
    const text = formatSendTime(new Date(2026, 2, 27, 9, 5).getTime());
    const parts = new Intl.DateTimeFormat(undefined, {
      weekday: "short",
      day: "numeric",
      month: "short",
    }).formatToParts(new Date(2026, 2, 27));
    for (const part of parts.filter((p) => p.type !== "literal"))
      expect(text).toContain(part.value);
    expect(text).toMatch(/\b0?9[:.]05\b/);
    expect(text).not.toMatch(/2026/);
  });
});
