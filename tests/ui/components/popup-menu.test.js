import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PopupMenu } from "../../../ui/src/components/popup-menu.js";

const menu = document.getElementById("menu");
const items = () => [...menu.querySelectorAll("[data-target]")];
const focusedId = () => document.activeElement?.dataset.target;
const key = (name) => {
  const event = new KeyboardEvent("keydown", {
    key: name,
    bubbles: true,
    cancelable: true,
  });
  document.activeElement.dispatchEvent(event);
  return event;
};

const list = [
  { id: "reply", label: "Reply", icon: "arrow-bend-up-left", key: "r" },
  "-",
  { id: "archive", label: "Archive", icon: "archive", disabled: true },
  { id: "pin", label: "Pin", icon: "push-pin", checked: true },
  { id: "spam", label: "Spam", icon: "warning-octagon", checked: false },
  { id: "trash", label: "Delete", icon: "trash", danger: true },
];

let opener;
beforeEach(() => {
  opener = document.createElement("button");
  document.body.append(opener);
  opener.focus();
  window.innerWidth = 800;
  window.innerHeight = 600;
});
afterEach(() => {
  PopupMenu.close();
  opener.remove();
  vi.restoreAllMocks();
});

function sizeMenu(width, height) {
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(
    function () {
      return this === menu ? width : 0;
    },
  );
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(
    function () {
      return this === menu ? height : 0;
    },
  );
}

describe("PopupMenu.open", () => {
  it("draws the items as text, with their roles and marks", () => {
    PopupMenu.open(
      "<b>Row</b>",
      [
        ...list,
        { id: "acct", label: "<img src=x>", acct: "red", dot: "#FB4C2F" },
      ],
      { x: 10, y: 10 },
      () => {},
    );
    expect(menu.hidden).toBe(false);
    expect(menu.querySelector("h4").textContent).toBe("<b>Row</b>");
    expect(menu.querySelectorAll("hr")).toHaveLength(1);
    expect(menu.querySelector("img, b")).toBeNull();
    expect(
      items().map((b) => [
        b.dataset.target,
        b.getAttribute("role"),
        b.getAttribute("aria-checked"),
        b.disabled,
      ]),
    ).toEqual([
      ["reply", "menuitem", null, false],
      ["archive", "menuitem", null, true],
      ["pin", "menuitemcheckbox", "true", false],
      ["spam", "menuitemcheckbox", "false", false],
      ["trash", "menuitem", null, false],
      ["acct", "menuitem", null, false],
    ]);
    const [reply, , pin, , trash, acct] = items();
    expect(reply.querySelector("i").className).toBe("ti ti-arrow-back-up");
    expect(reply.querySelector("kbd").textContent).toBe("r");
    expect(pin.querySelector(".menu-check")).not.toBeNull();
    expect(trash.classList.contains("danger")).toBe(true);
    expect(acct.querySelector(".label-dot").dataset.color).toBe("fb4c2f");
    expect(
      acct.querySelector(".account-dot").classList.contains("acct-red"),
    ).toBe(true);
    expect(acct.querySelector(".menu-label").textContent).toBe("<img src=x>");
  });

  it("shows a line for an empty list", () => {
    PopupMenu.open(null, [], { x: 0, y: 0 }, () => {});
    expect(menu.querySelector(".menu-empty").textContent).toBe("No labels yet");
  });

  it.each([
    ["in the open", { x: 100, y: 120 }, [100, 120]],
    ["near the right edge", { x: 790, y: 120 }, [800 - 220 - 8, 120]],
    ["near the bottom edge", { x: 100, y: 590 }, [100, 600 - 300 - 8]],
    ["beyond the top left", { x: -20, y: 2 }, [8, 8]],
  ])("stays inside the window %s", (_, point, [left, top]) => {
    sizeMenu(220, 300);
    PopupMenu.open(null, list, point, () => {});
    expect([menu.style.left, menu.style.top]).toEqual([
      left + "px",
      top + "px",
    ]);
    expect(menu.style.transformOrigin).toBe(
      `${point.x - left}px ${point.y - top}px`,
    );
    expect(PopupMenu.lastPoint).toEqual(point);
  });

  it("moves into an open modal dialog and back out", () => {
    const ask = document.getElementById("ask");
    ask.showModal();
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    expect(menu.parentElement).toBe(ask);
    ask.close();
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    expect(menu.parentElement).toBe(document.body);
  });
});

describe("picking", () => {
  it.each([
    ["closes the menu", undefined, true],
    ["keeps it open when the handler redrew it", true, false],
  ])("an enabled item runs the handler and %s", (_, returned, closes) => {
    const picked = [];
    PopupMenu.open(
      null,
      list,
      { x: 0, y: 0 },
      (id) => (picked.push(id), returned),
    );
    items()
      .find((b) => b.dataset.target === "trash")
      .click();
    expect(picked).toEqual(["trash"]);
    expect(menu.hidden).toBe(closes);
  });

  it("a redraw keeps the focus on the same item", () => {
    const redraw = () =>
      PopupMenu.open(null, list, PopupMenu.lastPoint, redraw) || true;
    PopupMenu.open(null, list, { x: 0, y: 0 }, redraw);
    key("ArrowDown");
    key("ArrowDown");
    expect(focusedId()).toBe("spam");
    document.activeElement.click();
    expect(menu.hidden).toBe(false);
    expect(focusedId()).toBe("spam");
  });
});

describe("keys", () => {
  it.each([
    ["the first enabled item at opening", [], "reply"],
    ["Arrow Down skipping disabled items", ["ArrowDown"], "pin"],
    ["Arrow Down wrapping round", ["End", "ArrowDown"], "reply"],
    ["Arrow Up wrapping round", ["ArrowUp"], "trash"],
    ["Home", ["End", "Home"], "reply"],
    ["End", ["End"], "trash"],
  ])("focus goes to %s", (_, keys, expected) => {
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    for (const name of keys) key(name);
    expect(focusedId()).toBe(expected);
  });

  it("Arrow Up with nothing focused goes to the last item", () => {
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    menu.tabIndex = -1;
    menu.focus();
    key("ArrowUp");
    expect(focusedId()).toBe("trash");
  });

  it.each(["Escape", "Tab"])("%s closes and gives the focus back", (name) => {
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    key(name);
    expect(menu.hidden).toBe(true);
    expect(document.activeElement).toBe(opener);
  });

  it("keys in the menu do not reach the page", () => {
    const page = vi.fn();
    document.addEventListener("keydown", page);
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    key("e");
    key("ArrowDown");
    document.removeEventListener("keydown", page);
    expect(page).not.toHaveBeenCalled();
  });
});

describe("closing", () => {
  const press = (target) =>
    target.dispatchEvent(new Event("pointerdown", { bubbles: true }));

  it("a press outside closes; one inside or on the anchor does not", () => {
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    PopupMenu.anchor = opener;
    press(items()[0]);
    press(opener);
    expect(menu.hidden).toBe(false);
    press(document.body);
    expect(menu.hidden).toBe(true);
    expect(PopupMenu.anchor).toBeNull();
  });

  it("a second click on the anchor closes instead of reopening", () => {
    const reopen = vi.fn();
    opener.addEventListener("click", reopen);
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    PopupMenu.anchor = opener;
    opener.click();
    expect(menu.hidden).toBe(true);
    expect(reopen).not.toHaveBeenCalled();
    opener.click();
    expect(reopen).toHaveBeenCalledTimes(1);
  });

  it("clears the context mark of a row", () => {
    const row = document.createElement("div");
    row.className = "thread context";
    document.body.append(row);
    PopupMenu.open(null, list, { x: 0, y: 0 }, () => {});
    PopupMenu.close();
    expect(row.classList.contains("context")).toBe(false);
    row.remove();
  });
});
