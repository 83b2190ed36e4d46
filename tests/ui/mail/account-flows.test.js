import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { A, B, C, labelRows, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let flows;
beforeEach(async () => {
  flows = await import("../../../ui/src/mail/account-flows.js");
});

const ask = () => document.getElementById("ask");
const answer = async (button) => {
  await vi.waitFor(() => expect(ask().open).toBe(true));
  ask().querySelector(button).click();
};
const toastText = () =>
  document.querySelector(".toast .toast-text")?.textContent;

// A core with `accounts` signed in, whose answers `answers` may replace; signing out removes the
// account from the list `status` answers.
function coreWith(accounts, answers = {}) {
  const signedIn = [...accounts];
  w.core = fakeCore(bridge, {
    labels: labelRows,
    threads: [],
    scheduled: [],
    status: () => Promise.resolve({ accounts: [...signedIn], broken: [] }),
    sign_out: ({ account }) => {
      signedIn.splice(signedIn.indexOf(account), 1);
      return Promise.resolve(null);
    },
    ...answers,
  });
}

const removed =
  "Mail stored on this computer for this account will be removed. Your Gmail isn't affected.";

describe("signing out", () => {
  it.each([
    [0, removed],
    [
      1,
      removed + " 1 scheduled email won't be sent; it stays in Gmail's Drafts.",
    ],
    [
      3,
      removed +
        " 3 scheduled emails won't be sent; they stay in Gmail's Drafts.",
    ],
  ])("with %i scheduled mails asks %j", async (count, message) => {
    await w.showWith([A, B]);
    coreWith([A, B], {
      scheduled: Array.from({ length: count }, (_, id) => ({ id })),
    });
    const done = flows.signOut(B);
    await vi.waitFor(() => expect(ask().open).toBe(true));
    expect(ask().querySelector("#ask-title").textContent).toBe(
      `Sign out of ${B}?`,
    );
    expect(ask().querySelector("p").textContent).toBe(message);
    const ok = ask().querySelector("[data-ok]");
    expect(ok.textContent).toBe("Sign out");
    expect(ok.classList.contains("danger")).toBe(true);
    expect(w.core.calls).toContainEqual(["scheduled", { accounts: [B] }]);
    await answer("[data-cancel]");
    await done;
    expect(w.core.names()).not.toContain("sign_out");
    expect(w.MailState.accounts).toEqual([A, B]);
  });

  it("confirmed, the account leaves the list and the scope, and the settings window closes", async () => {
    await w.showWith([A, B, C]);
    w.MainWindow.setScope([B]);
    const { settingsWindow } =
      await import("../../../ui/src/mail/first-use.js");
    const { SettingsWindow } = await settingsWindow();
    document.getElementById("settings").hidden = false;
    coreWith([A, B, C]);
    const done = flows.signOut(B);
    await answer("[data-ok]");
    await done;
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.calls).toContainEqual(["sign_out", { account: B }]);
    expect(w.MailState.accounts).toEqual([A, C]);
    expect(w.MailState.scope).toBeNull();
    expect(SettingsWindow.isOpen()).toBe(false);
    expect(document.getElementById("account-btn").textContent).toContain(
      "All accounts (2)",
    );
  });

  it("the last account reloads the page to the sign-in card", async () => {
    await w.showWith([A]);
    const reload = vi.spyOn(flows.page, "reload").mockImplementation(() => {});
    coreWith([A]);
    const done = flows.signOut(A);
    await answer("[data-ok]");
    await done;
    expect(reload).toHaveBeenCalledOnce();
  });

  it.each([
    [
      "counting the scheduled mail",
      { scheduled: () => Promise.reject("locked") },
      false,
    ],
    ["signing out", { sign_out: () => Promise.reject("offline") }, true],
  ])("a failure of %s changes nothing", async (_, failing, asked) => {
    await w.showWith([A, B]);
    w.MainWindow.setScope([B]);
    coreWith([A, B], failing);
    const done = flows.signOut(B);
    if (asked) await answer("[data-ok]");
    await done;
    expect(ask().open).toBe(false);
    expect(w.core.names()).not.toContain("status");
    expect(w.MailState.accounts).toEqual([A, B]);
    expect(w.MailState.scope).toEqual([B]);
    expect(toastText()).toBeUndefined();
  });
});

describe("adding an account", () => {
  it("shows the new list, the new account with a colour of its own", async () => {
    await w.showWith([A]);
    coreWith([A, B]);
    await flows.addAccount();
    await vi.advanceTimersByTimeAsync(60);
    await settle();
    expect(w.core.names().slice(0, 2)).toEqual(["add_account", "status"]);
    expect(w.MailState.accounts).toEqual([A, B]);
    expect(w.SettingsStore.accountPrefs(B).color).toBe("red");
  });

  it("a failed sign-in ends as a toast with the error and never reaches the caller", async () => {
    await w.showWith([A]);
    coreWith([A], { add_account: () => Promise.reject("sign-in timed out") });
    await expect(flows.addAccount()).resolves.toBeUndefined();
    expect(toastText()).toBe("sign-in timed out");
    expect(w.core.names()).not.toContain("status");
    expect(w.MailState.accounts).toEqual([A]);
  });
});

it("the settings window reaches both flows through the main window's requests", async () => {
  const { MailEvents } = await import("../../../ui/src/mail/mail-state.js");
  await w.showWith([A]);
  coreWith([A, B]);
  await MailEvents.emit("add-account");
  expect(w.MailState.accounts).toEqual([A, B]);
  const done = MailEvents.emit("sign-out", B);
  await answer("[data-ok]");
  await done;
  expect(w.MailState.accounts).toEqual([A]);
});
