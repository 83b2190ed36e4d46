import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let core;
const notice = () => document.getElementById("store-notice");
const lines = () =>
  [...notice().querySelectorAll(".store-notice-line")].map((line) => [
    line.querySelector(".store-notice-text").textContent,
    line.querySelector(".store-notice-share")?.textContent ?? null,
  ]);
const toastTexts = () =>
  [...document.querySelectorAll(".toast .toast-text")].map(
    (t) => t.textContent,
  );

async function start(updating, answers = {}) {
  core = fakeCore(bridge, {
    labels: [],
    threads: [],
    ...answers,
    status: {
      accounts: ["a@example.com", "b@example.com"],
      broken: [],
      updating,
    },
  });
  const { init } = await import("../../../ui/src/mail/main-window.js");
  init();
  const page = await import("../../../ui/src/shell/page.js");
  await page.startPage();
  await settle();
}

beforeEach(() => {
  vi.resetModules();
  resetDocument();
});

describe("the notice of a store being rebuilt", () => {
  it("shows each store from the start and as it goes, then goes when all are ready", async () => {
    // The list's request waits for the stores, as the core's does while it rebuilds.
    await start([{ account: "a@example.com", done: 0, total: 1000 }], {
      threads: () => new Promise(() => {}),
    });
    expect(notice().hidden).toBe(false);
    expect(lines()).toEqual([
      ["Updating the mail store of a@example.com…", "0%"],
    ]);

    core.emit("store-updating", {
      account: "a@example.com",
      done: 375,
      total: 1000,
      ready: false,
    });
    core.emit("store-updating", {
      account: "b@example.com",
      done: 0,
      total: 1000,
      ready: false,
    });
    expect(lines()).toEqual([
      ["Updating the mail store of a@example.com…", "37%"],
      ["Updating the mail store of b@example.com…", "0%"],
    ]);
    expect(notice().querySelector("progress").value).toBe(375);

    core.emit("store-updating", { account: "a@example.com", ready: true });
    expect(lines()).toEqual([
      ["Updating the mail store of b@example.com…", "0%"],
    ]);
    core.emit("store-updating", {
      account: "b@example.com",
      ready: true,
      error:
        "The mail store of b@example.com couldn't be opened: disk I/O error",
    });
    // It stays until the list has drawn, so the pane never stands empty in between.
    expect(notice().hidden).toBe(false);
    document.getElementById("threads").append(document.createElement("div"));
    await settle();
    expect(notice().hidden).toBe(true);
    expect(toastTexts()).toEqual([
      "The mail store of b@example.com couldn't be opened: disk I/O error",
    ]);
  });

  it("goes after a while when the list draws nothing", async () => {
    vi.useFakeTimers();
    // A list whose rows never come.
    await start([{ account: "a@example.com", done: 0, total: 1000 }], {
      threads: () => new Promise(() => {}),
    });
    core.emit("store-updating", { account: "a@example.com", ready: true });
    expect(notice().hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(notice().hidden).toBe(true);
    vi.useRealTimers();
  });

  it("stays away when no store is rebuilt, or one was ready before the page asked", async () => {
    core = fakeCore(bridge, {});
    const { StoreNotice } =
      await import("../../../ui/src/mail/store-notice.js");
    StoreNotice.start([]);
    expect(notice().hidden).toBe(true);
    StoreNotice.update({ account: "a@example.com", ready: true });
    StoreNotice.start([{ account: "a@example.com", done: 10, total: 1000 }]);
    expect(notice().hidden).toBe(true);
  });
});
