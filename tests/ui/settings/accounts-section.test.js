// The settings window's Accounts and Composer sections over a fake core: the account list and
// page, the writes of their fields, the signature picks, the two account flows, and the
// Composer section's rows for one and for several accounts. Titles and addresses are text.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeCore, settle } from "../fake-core.js";
import { resetDocument } from "../page-document.js";

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../../../ui/src/base/bridge.js", () => bridge);

const A = "ann@example.com";
const B = "bo@example.org";
const HOSTILE = '<img src=x onerror="parent.hit()">Work';

let SettingsWindow;
let SettingsStore;
let accounts;
let flows;
beforeEach(async () => {
  vi.resetModules();
  resetDocument();
  fakeCore(bridge);
  ({ SettingsWindow } =
    await import("../../../ui/src/settings/settings-window.js"));
  ({ SettingsStore } = await import("../../../ui/src/base/settings-store.js"));
  accounts = [A, B];
  flows = { added: 0, signedOut: [], finishAdding: null };
  SettingsWindow.setup({
    accounts: () => accounts,
    onAddAccount: () =>
      new Promise((resolve) => {
        flows.added += 1;
        flows.finishAdding = resolve;
      }),
    onSignOut: async (address) => flows.signedOut.push(address),
  });
});

const panel = () => document.getElementById("settings-panel");
const $ = (selector) => panel().querySelector(selector);
const click = (selector) => $(selector).click();
const entry = (address) => SettingsStore.current.accounts[address] ?? {};
function type(selector, value) {
  const field = $(selector);
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}
function openAccount(address) {
  SettingsWindow.open("accounts");
  click(`[data-cmd="open-account"][data-email="${address}"]`);
}
const signaturePick = (value) =>
  click(`[data-cmd="account-signature"][data-value="${value}"]`);

describe("the account list", () => {
  it("shows each account with its initial, its title as text, and Gmail", () => {
    SettingsStore.setAccountPref(A, "title", HOSTILE);
    SettingsStore.setAccountPref(A, "color", "green");
    SettingsWindow.open("accounts");
    const rows = [...panel().querySelectorAll('[data-cmd="open-account"]')];
    expect(
      rows.map((row) => [
        row.dataset.email,
        row.querySelector(".account-avatar").textContent,
        row.querySelector(".account-item-title").textContent,
        row.querySelector(".account-item-sub").textContent,
      ]),
    ).toEqual([
      [A, "<", HOSTILE, `${A} · Gmail`],
      [B, "B", B, "Gmail"],
    ]);
    expect(rows[0].classList.contains("acct-green")).toBe(true);
    expect(panel().querySelector("img")).toBeNull();
  });

  it("Add account says to finish in the browser until the flow ends, then comes back", async () => {
    SettingsWindow.open("accounts");
    click('[data-cmd="add-account"]');
    await settle();
    const button = $('[data-cmd="add-account"]');
    expect(flows.added).toBe(1);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Finish signing in in your browser…");
    accounts = [A, B, "cy@example.net"];
    flows.finishAdding();
    await settle();
    expect($('[data-cmd="add-account"]').disabled).toBe(false);
    expect($('[data-cmd="add-account"]').textContent).toBe("Add account");
    expect(panel().querySelectorAll('[data-cmd="open-account"]')).toHaveLength(
      3,
    );
  });
});

describe("an account's page", () => {
  it("shows the address as text and writes name, title and unified as they change", () => {
    openAccount(A);
    expect($(".account-heading").textContent).toBe(A);
    type('[data-account-key="name"]', "Ann Lee");
    type('[data-account-key="title"]', HOSTILE);
    const unified = $('[data-account-key="unified"]');
    expect(unified.checked).toBe(true);
    unified.click();
    expect(entry(A)).toEqual({
      name: "Ann Lee",
      title: HOSTILE,
      unified: false,
    });
    expect(panel().querySelector("img")).toBeNull();
  });

  it("a swatch writes the colour and redraws with it chosen", () => {
    openAccount(A);
    const swatches = panel().querySelectorAll('input[name="account-colour"]');
    expect([...swatches].map((s) => s.getAttribute("aria-label"))).toEqual([
      "Blue",
      "Red",
      "Orange",
      "Purple",
      "Green",
      "Pink",
      "Teal",
      "Yellow",
      "Graphite",
    ]);
    swatches[6].click();
    expect(entry(A).color).toBe("teal");
    expect($('input[name="account-colour"]:checked').value).toBe("teal");
    expect(document.activeElement.value).toBe("teal");
  });

  it("links to Composer and Notifications, and shows three rows coming soon", () => {
    openAccount(A);
    const links = [...panel().querySelectorAll(".account-link")].map((link) => [
      link.querySelector(".account-link-title").textContent,
      link.querySelector(".account-link-note").textContent,
      link.disabled,
    ]);
    expect(links).toEqual([
      ["Default signature", "in Composer", false],
      ["Notifications", "in Notifications", false],
      ["Aliases", "Coming soon", true],
      ["Folders", "Coming soon", true],
      ["App icon badge", "Coming soon", true],
    ]);
    click('[data-target="composer"]');
    expect(document.getElementById("settings-title").textContent).toBe(
      "Composer",
    );
  });

  it("Sign out hands the address to the main window's flow", async () => {
    openAccount(B);
    click('[data-cmd="signout"]');
    await settle();
    expect(flows.signedOut).toEqual([B]);
  });

  it("All accounts goes back to the list", () => {
    openAccount(A);
    click('[data-cmd="close-account"]');
    expect(panel().querySelectorAll('[data-cmd="open-account"]')).toHaveLength(
      2,
    );
  });
});

describe("an account's signature", () => {
  beforeEach(() => {
    SettingsStore.set("composer.signature", "Default");
    SettingsStore.set("composer.signatureHtml", "<b>Default</b>");
  });
  const chosen = () => $('[data-cmd="account-signature"].on').dataset.value;

  // [name, its own signature before, the pick, its own signature after, the editor's field]
  it.each([
    [
      "Plain text without one copies the default",
      undefined,
      "text",
      { mode: "text", text: "Default", html: "<b>Default</b>" },
      "text",
    ],
    [
      "HTML without one copies the default",
      undefined,
      "html",
      { mode: "html", text: "Default", html: "<b>Default</b>" },
      "html",
    ],
    [
      "HTML with one of its own keeps its texts",
      { mode: "text", text: "Mine", html: "" },
      "html",
      { mode: "html", text: "Mine", html: "" },
      "html",
    ],
    [
      "Same as default removes it",
      { mode: "html", text: "Mine", html: "<i>Mine</i>" },
      "default",
      undefined,
      null,
    ],
  ])("%s", (_, before, pick, after, field) => {
    if (before) SettingsStore.setAccountPref(A, "signature", before);
    openAccount(A);
    signaturePick(pick);
    expect(entry(A).signature).toEqual(after);
    expect("signature" in entry(A)).toBe(after !== undefined);
    expect(chosen()).toBe(pick);
    expect($("[data-account-sig]")?.dataset.accountSig ?? null).toBe(field);
  });

  it("an edit writes that member and the HTML shows in the preview", () => {
    openAccount(A);
    signaturePick("html");
    type('[data-account-sig="html"]', "<i>Ann</i><script>x()</script>");
    expect(entry(A).signature).toEqual({
      mode: "html",
      text: "Default",
      html: "<i>Ann</i><script>x()</script>",
    });
    const preview = $("iframe.signature-preview").srcdoc;
    expect(preview).toContain("<i>Ann</i>");
    expect(preview).not.toContain("<script");
    expect(SettingsStore.get("composer.signatureHtml")).toBe("<b>Default</b>");
  });
});

describe("the Composer section", () => {
  const fromRow = () =>
    [...panel().querySelectorAll(".settings-row")].find(
      (row) =>
        row.querySelector(".settings-row-title").textContent ===
        "Send new emails from",
    );

  it.each([
    ["one account", [A], null],
    ["two accounts", [A, B], ["First account", `${HOSTILE} (${A})`, B]],
  ])("with %s", async (_, list, labels) => {
    accounts = list;
    SettingsStore.setAccountPref(A, "title", HOSTILE);
    const { sendFromPairs } =
      await import("../../../ui/src/settings/composer-section.js");
    expect(sendFromPairs(list)?.map(([, label]) => label) ?? null).toEqual(
      labels,
    );
    SettingsWindow.open("composer");
    expect(fromRow() !== undefined).toBe(labels !== null);
    if (labels) {
      expect(fromRow().querySelector(".dropdown-label").textContent).toBe(
        "First account",
      );
      fromRow().querySelector("[data-dropdown]").click();
      const menu = document.querySelector(".settings-menu");
      expect(
        [...menu.querySelectorAll(".settings-option")].map(
          (o) => o.textContent,
        ),
      ).toEqual(labels);
      expect(menu.querySelector("img")).toBeNull();
    }
    expect(panel().querySelector("img")).toBeNull();
  });

  it("edits the default signature in the format chosen, with a preview for HTML", () => {
    SettingsWindow.open("composer");
    type('textarea[data-path="composer.signature"]', "Ann\nAcme");
    expect(SettingsStore.get("composer.signature")).toBe("Ann\nAcme");
    expect($("iframe.signature-preview")).toBeNull();
    click('[data-pick="composer.signatureMode"][data-value="html"]');
    expect(SettingsStore.get("composer.signatureMode")).toBe("html");
    type('textarea[data-path="composer.signatureHtml"]', "<b>Ann</b>");
    expect(SettingsStore.get("composer.signatureHtml")).toBe("<b>Ann</b>");
    expect($("iframe.signature-preview").srcdoc).toContain("<b>Ann</b>");
  });

  it("names the reply keys of this system", async () => {
    const { defaultReplyNote } =
      await import("../../../ui/src/settings/composer-section.js");
    expect(defaultReplyNote()).toBe(
      "What R does. The other is always Shift+R.",
    );
  });
});
