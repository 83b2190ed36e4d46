import { beforeEach, afterEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

let SettingsStore;
// Each save as the core received it: the document serialised at the moment of the call.
let writes;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  writes = [];
  bridge.invoke.mockReset();
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
});
afterEach(() => vi.useRealTimers());

function answerWith(stored, saveResults = []) {
  bridge.invoke.mockImplementation((command, args) => {
    if (command === "get_settings")
      return stored instanceof Error
        ? Promise.reject(stored.message)
        : Promise.resolve(stored);
    if (command === "set_settings") {
      writes.push(JSON.parse(JSON.stringify(args.value)));
      const failure = saveResults.shift();
      return failure ? Promise.reject(failure) : Promise.resolve(null);
    }
    return Promise.reject("unexpected " + command);
  });
}

describe("SettingsStore.merge", () => {
  it.each([
    [
      "a missing document gives the defaults",
      null,
      (s) => expect(s).toEqual(SettingsStore.defaults),
    ],
    [
      "a stored leaf wins",
      { inbox: { view: "list" } },
      (s) => expect(s.inbox).toMatchObject({ view: "list", pinnedOnTop: true }),
    ],
    [
      "an unknown key survives",
      { inbox: { future: 1 }, extra: { a: [1] } },
      (s) => {
        expect(s.inbox.future).toBe(1);
        expect(s.extra).toEqual({ a: [1] });
      },
    ],
    [
      "a section that is not an object gives way to its defaults",
      { inbox: "broken", sidebar: [1] },
      (s) => {
        expect(s.inbox).toEqual(SettingsStore.defaults.inbox);
        expect(s.sidebar).toEqual(SettingsStore.defaults.sidebar);
      },
    ],
    [
      "a leaf of another type is kept as it is",
      { accessibility: { zoom: "125" } },
      (s) => expect(s.accessibility.zoom).toBe("125"),
    ],
    [
      "a stored list replaces the default list whole",
      { sidebar: { order: ["ALL"] } },
      (s) => expect(s.sidebar.order).toEqual(["ALL"]),
    ],
    [
      "null leaves the default in place",
      { general: { syncSeconds: null } },
      (s) => expect(s.general.syncSeconds).toBe(30),
    ],
    [
      "nested sections merge too",
      { ai: { tasks: { writing: { model: "m" } } } },
      (s) =>
        expect(s.ai.tasks).toEqual({
          writing: { provider: "", model: "m" },
          sorting: { provider: "", model: "" },
        }),
    ],
  ])("%s", (_, stored, check) => {
    const merged = SettingsStore.merge(SettingsStore.defaults, stored);
    check(merged);
    expect(merged).not.toBe(SettingsStore.defaults);
  });

  it.each([
    ["no stored sections", {}],
    ["empty stored sections", { sidebar: {}, ai: { tasks: { writing: {} } } }],
  ])("never shares objects with the defaults, given %s", (_, stored) => {
    const merged = SettingsStore.merge(SettingsStore.defaults, stored);
    merged.sidebar.order.push("x");
    merged.ai.tasks.writing.model = "changed";
    expect(SettingsStore.defaults.sidebar.order).toEqual([]);
    expect(SettingsStore.defaults.ai.tasks.writing.model).toBe("");
  });
});

describe("SettingsStore.load", () => {
  it("lays the stored document over the defaults and tells the listeners", async () => {
    answerWith({ inbox: { view: "list" }, unknown: true });
    const heard = [];
    SettingsStore.onChange((path) =>
      heard.push([path, SettingsStore.get("inbox.view")]),
    );
    await SettingsStore.load();
    expect(heard).toEqual([["*", "list"]]);
    expect(SettingsStore.current.unknown).toBe(true);
    expect(SettingsStore.get("ai.model")).toBe("claude-sonnet-5-5");
  });

  it("runs on the defaults when the core has no answer, and writes nothing until a change", async () => {
    answerWith(new Error("no file"));
    await SettingsStore.load();
    expect(SettingsStore.current).toEqual(SettingsStore.defaults);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toEqual([]);
    SettingsStore.set("general.confirmDelete", true);
    await vi.advanceTimersByTimeAsync(300);
    expect(writes).toEqual([
      {
        ...SettingsStore.defaults,
        general: { ...SettingsStore.defaults.general, confirmDelete: true },
      },
    ]);
  });

  it("reads missing steps of a path as undefined", () => {
    expect(SettingsStore.get("inbox.view")).toBe("smart");
    expect(SettingsStore.get("nothing.here.at.all")).toBeUndefined();
  });

  it("keeps the writing rules as nine dashed lines", () => {
    const rules = SettingsStore.get("ai.writingRules").split("\n");
    expect(rules).toHaveLength(9);
    expect(rules.every((line) => line.startsWith("- "))).toBe(true);
    expect(rules[6]).toBe(
      '- No jargon, filler, stock phrases like "I hope this email finds you well", exaggerated claims or artificial warmth.',
    );
  });
});

describe("saving", () => {
  beforeEach(async () => {
    answerWith({});
    await SettingsStore.load();
  });

  it("writes once, 300 ms after the last of several changes, with the newest state", async () => {
    for (const zoom of [75, 85, 90, 110, 125]) {
      SettingsStore.set("accessibility.zoom", zoom);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(199);
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes.map((w) => w.accessibility.zoom)).toEqual([125]);
  });

  it("tells listeners about each change by its path", () => {
    const heard = [];
    SettingsStore.onChange((path) => heard.push(path));
    SettingsStore.set("inbox.view", "list");
    SettingsStore.setAccountPref("a@x.com", "color", "red");
    expect(heard).toEqual(["inbox.view", "accounts"]);
  });

  it("runs saves one after another, the later one with the state of its own moment", async () => {
    let finishFirst;
    bridge.invoke.mockImplementationOnce((_, args) => {
      writes.push(JSON.parse(JSON.stringify(args.value)));
      return new Promise((resolve) => (finishFirst = resolve));
    });
    SettingsStore.set("inbox.view", "list");
    await vi.advanceTimersByTimeAsync(300);
    SettingsStore.set("inbox.view", "smart");
    SettingsStore.set("general.syncSeconds", 60);
    await vi.advanceTimersByTimeAsync(300);
    expect(writes).toHaveLength(1);
    finishFirst(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(writes.map((w) => [w.inbox.view, w.general.syncSeconds])).toEqual([
      ["list", 30],
      ["smart", 60],
    ]);
  });

  it("keeps a failed save dirty, reports it, and tries again with the next change only", async () => {
    answerWith({}, ["disk full"]);
    const errors = [];
    SettingsStore.onSaveError((error) => errors.push(error));
    SettingsStore.set("inbox.view", "list");
    await vi.advanceTimersByTimeAsync(300);
    expect(errors).toEqual(["disk full"]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(writes).toHaveLength(1);
    SettingsStore.set("general.syncSeconds", 60);
    await vi.advanceTimersByTimeAsync(300);
    expect(writes.map((w) => [w.inbox.view, w.general.syncSeconds])).toEqual([
      ["list", 30],
      ["list", 60],
    ]);
  });

  it.each([
    ["writes a pending change at once", true, 1],
    ["makes no call with nothing pending", false, 0],
  ])("flush %s", async (_, change, calls) => {
    if (change) SettingsStore.set("onboarding.done", true);
    await SettingsStore.flush();
    expect(writes).toHaveLength(calls);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(calls);
  });

  it("flush waits for a save in progress and never rejects", async () => {
    let finish;
    bridge.invoke.mockImplementationOnce(
      () => new Promise((_, reject) => (finish = reject)),
    );
    SettingsStore.set("inbox.view", "list");
    await vi.advanceTimersByTimeAsync(300);
    let settled = false;
    const flushed = SettingsStore.flush().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    finish("core gone");
    await flushed;
    expect(settled).toBe(true);
  });

  it("goes on saving when the save-error handler itself fails", async () => {
    answerWith({}, ["busy"]);
    SettingsStore.onSaveError(() => {
      throw new Error("no toast");
    });
    SettingsStore.set("inbox.view", "list");
    await expect(SettingsStore.flush()).resolves.toBeUndefined();
    SettingsStore.set("inbox.view", "smart");
    await SettingsStore.flush();
    expect(writes.map((w) => w.inbox.view)).toEqual(["list", "smart"]);
  });

  it("retries a failed save on flush", async () => {
    answerWith({}, ["busy"]);
    SettingsStore.set("inbox.view", "list");
    await vi.advanceTimersByTimeAsync(300);
    await SettingsStore.flush();
    expect(writes).toHaveLength(2);
  });
});

describe("account preferences", () => {
  beforeEach(async () => {
    answerWith({
      accounts: {
        "a@x.com": {
          title: "Work",
          signature: { mode: "html", text: "", html: "<b>A</b>" },
        },
        "odd@x.com": "text",
      },
      composer: {
        signature: "Cheers",
        signatureMode: "text",
        signatureHtml: "",
      },
    });
    await SettingsStore.load();
  });

  it.each([
    ["a@x.com", { name: "", title: "Work", color: "blue", unified: true }],
    ["new@x.com", { name: "", title: "", color: "blue", unified: true }],
    ["odd@x.com", { name: "", title: "", color: "blue", unified: true }],
  ])(
    "accountPrefs(%s) lays the entry over the defaults",
    (address, expected) => {
      expect(SettingsStore.accountPrefs(address)).toMatchObject(expected);
    },
  );

  it("setAccountPref replaces the section and drops a key set to undefined", async () => {
    const before = SettingsStore.current.accounts;
    SettingsStore.setAccountPref("a@x.com", "signature", undefined);
    SettingsStore.setAccountPref("b@x.com", "color", "red");
    expect(SettingsStore.current.accounts).not.toBe(before);
    await SettingsStore.flush();
    expect(writes).toHaveLength(1);
    expect(writes[0].accounts["a@x.com"]).toEqual({ title: "Work" });
    expect(writes[0].accounts["b@x.com"]).toEqual({ color: "red" });
  });

  it.each([
    [
      "the account's own signature",
      "a@x.com",
      { mode: "html", text: "", html: "<b>A</b>" },
    ],
    [
      "the default for an account without one",
      "new@x.com",
      { mode: "text", text: "Cheers", html: "" },
    ],
    [
      "the default with no address",
      undefined,
      { mode: "text", text: "Cheers", html: "" },
    ],
  ])("signatureFor gives %s", (_, address, expected) => {
    expect(SettingsStore.signatureFor(address)).toEqual(expected);
  });
});
