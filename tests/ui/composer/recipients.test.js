// The address rules and the address field's chips, suggestions and keys.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  RecipientInput,
  isValidRecipient,
  parseRecipient,
  splitRecipients,
} from "../../../ui/src/composer/recipients.js";
import { settle } from "../fake-core.js";

describe("the address rules", () => {
  it.each([
    ["ann@x.org", ["ann@x.org"]],
    [
      '"Smith, Ann" <ann@x.org>, bob@y.org',
      ['"Smith, Ann" <ann@x.org>', "bob@y.org"],
    ],
    ["Ann <a,b@x.org>; bob@y.org", ["Ann <a,b@x.org>", "bob@y.org"]],
    ["a@x.org\nb@x.org\r\nc@x.org", ["a@x.org", "b@x.org", "c@x.org"]],
    [" , ;a@x.org,, ", ["a@x.org"]],
  ])("splits %j", (text, pieces) => {
    expect(splitRecipients(text)).toEqual(pieces);
  });

  it.each([
    ["Ann Smith <ann@x.org>", { name: "Ann Smith", address: "ann@x.org" }],
    [
      '"Smith, Ann" < ann@x.org >',
      { name: "Smith, Ann", address: "ann@x.org" },
    ],
    ["<ann@x.org>", { name: "", address: "ann@x.org" }],
    [' "bob@x.org" <real@y.org>', { name: "bob@x.org", address: "real@y.org" }],
    ["  ann@x.org ", { name: "", address: "ann@x.org" }],
    ["Ann <ann@x.org> later", { name: "", address: "Ann <ann@x.org> later" }],
  ])("parses %j", (text, parsed) => {
    expect(parseRecipient(text)).toEqual(parsed);
  });

  it.each([
    ["ann@x.org", true],
    ["Ann <ann@mail.x.org>", true],
    ["josé@bücher.example", true],
    ['"bob@x.org" <real@y.org>', true],
    ['"real@y.org" <bob>', false],
    ["ann@x", false],
    ["ann x@y.org", false],
    ["@x.org", false],
    ["ann@@x.org", false],
    ["", false],
  ])("judges %j valid: %s", (text, valid) => {
    expect(isValidRecipient(text)).toBe(valid);
  });
});

describe("an address field", () => {
  let field;
  let changes;
  let answers;

  beforeEach(() => {
    vi.useFakeTimers();
    const el = document.createElement("div");
    el.className = "rcpt";
    el.append(document.createElement("input"));
    document.body.append(el);
    changes = 0;
    answers = [];
    const suggest = () => new Promise((resolve) => answers.push(resolve));
    field = new RecipientInput(el, suggest, () => (changes += 1));
  });
  afterEach(() => vi.useRealTimers());

  const type = (text) => {
    field.input.value = text;
    field.input.dispatchEvent(new Event("input"));
  };
  const key = (name) => {
    const event = new KeyboardEvent("keydown", { key: name, cancelable: true });
    field.input.dispatchEvent(event);
    return event;
  };
  const paste = (text) => {
    const event = new Event("paste", { cancelable: true });
    event.clipboardData = { getData: () => text };
    field.input.dispatchEvent(event);
    return event;
  };
  const chips = () =>
    [...field.el.querySelectorAll(".rchip")].map((chip) => chip.textContent);

  it("makes a chip at a comma and marks an invalid one", () => {
    type("ann@x.org,");
    type("not an address;");
    expect(field.chips).toEqual(["ann@x.org", "not an address"]);
    expect(field.el.querySelector(".rchip.invalid").title).toBe(
      "Not a valid address: not an address",
    );
    expect(changes).toBe(2);
  });

  it("takes pasted lists apart and leaves a single address in the input", () => {
    expect(paste('"Smith, Ann" <ann@x.org>, bob@y.org').defaultPrevented).toBe(
      true,
    );
    expect(paste("c@x.org\nd@x.org\ne@x.org").defaultPrevented).toBe(true);
    expect(chips()).toEqual([
      "Smith, Ann",
      "bob@y.org",
      "c@x.org",
      "d@x.org",
      "e@x.org",
    ]);
    expect(paste("f@x.org").defaultPrevented).toBe(false);
  });

  it("adds nothing for an address it already holds in another case", () => {
    field.set("Ann <ann@x.org>");
    field.add(["ANN@X.ORG"]);
    expect(field.chips).toEqual(["Ann <ann@x.org>"]);
  });

  it("counts typed text, and Backspace in the empty input removes the last chip", () => {
    field.set("a@x.org, b@x.org");
    field.input.value = " c@x.org ";
    expect(field.value).toBe("a@x.org, b@x.org, c@x.org");
    expect(field.count).toBe(3);
    field.input.value = "";
    key("Backspace");
    expect(field.chips).toEqual(["a@x.org"]);
  });

  it("drops the answer of an older lookup and offers only new addresses", async () => {
    field.set("ann@x.org");
    type("an");
    vi.advanceTimersByTime(80);
    type("ann");
    vi.advanceTimersByTime(80);
    answers[1](["Ann <ANN@x.org>", "Annette <annette@x.org>"]);
    await settle();
    answers[0](["Old <old@x.org>"]);
    await settle();
    expect(field.suggestions).toEqual(["Annette <annette@x.org>"]);
    const option = field.el.querySelector('[role="option"]');
    expect(option.getAttribute("aria-selected")).toBe("true");
    expect(option.querySelector("small").textContent).toBe("annette@x.org");
    expect(key("Enter").defaultPrevented).toBe(true);
    expect(field.chips).toEqual(["ann@x.org", "Annette <annette@x.org>"]);
    expect(field.el.querySelector(".rcpt-suggest")).toBeNull();
  });

  it("closes only the list on Escape, and commits the typed text 150 ms after leaving", async () => {
    type("bo");
    vi.advanceTimersByTime(80);
    answers[0](["bob@y.org"]);
    await settle();
    const escape = key("Escape");
    expect(escape.defaultPrevented).toBe(true);
    expect(field.list).toBeNull();
    field.input.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(149);
    expect(field.chips).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(field.chips).toEqual(["bo"]);
    expect(key("Escape").defaultPrevented).toBe(false);
  });
});
