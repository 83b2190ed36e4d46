import { beforeEach, describe, expect, it, vi } from "vitest";
import { A, B, C, useMainWindow } from "./main-window-fixture.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const w = useMainWindow(bridge);

let switcher;
beforeEach(async () => {
  switcher = await import("../../../ui/src/mail/account-switcher.js");
});

describe("the account switcher", () => {
  const unifiedExcept = (left) => (address) => address !== left;
  it.each([
    ["two accounts: either narrows to it", [A, B], [A], B, [B]],
    ["two accounts from all", [A, B], null, A, [A]],
    ["three from all narrows", [A, B, C], null, B, [B]],
    ["three: a choice is added in signed-in order", [A, B, C], [C], A, [A, C]],
    ["three: a member is removed", [A, B, C], [A, C], C, [A]],
    ["three: the last one stays", [A, B, C], [B], B, undefined],
    ["All accounts gives null", [A, B, C], [B], null, null],
  ])("%s", (_, accounts, scope, choice, expected) => {
    expect(switcher.switcherScope(choice, accounts, scope, () => true)).toEqual(
      expected,
    );
  });

  it("every account chosen through toggles becomes the null scope, without non-unified ones", async () => {
    await w.showWith([A, B, C]);
    w.SettingsStore.setAccountPref(C, "unified", false);
    document.getElementById("account-btn").click();
    const pick = (address) =>
      document.querySelector(`#menu [data-target="${address}"]`).click();
    pick(A);
    expect(w.MailState.scope).toEqual([A]);
    pick(B);
    expect(w.MailState.scope).toEqual([A, B]);
    pick(C);
    expect(w.MailState.scope).toBeNull();
    expect(document.getElementById("menu").hidden).toBe(false);
    const ticked = [
      ...document.querySelectorAll('#menu [aria-checked="true"]'),
    ].map((item) => item.dataset.target);
    expect(ticked).toEqual(["all", A, B]);
    expect(w.MainWindow.scopePhrase()).toBe(" in both accounts");
    expect(
      switcher.switcherScope(A, [A, B, C], null, unifiedExcept(C)),
    ).toEqual([A]);
  });

  it.each([
    [
      "one account",
      [A],
      null,
      { single: A, text: "Work mail", disabled: true },
    ],
    [
      "all of two",
      [A, B],
      null,
      { single: null, text: "All accounts (2)", disabled: false },
    ],
    ["one of three", [A, B, C], [B], { single: B, text: B, disabled: false }],
    [
      "two of three",
      [A, B, C],
      [A, C],
      { single: null, text: "2 accounts", disabled: false },
    ],
  ])("account button for %s", (_, accounts, scope, expected) => {
    const title = (address) => (address === A ? "Work mail" : address);
    expect(switcher.accountButton(accounts, scope, title)).toEqual(expected);
  });
});
