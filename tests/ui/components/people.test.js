import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  avatarOf,
  colourClass,
  displayName,
  iconDomain,
  initialsOf,
  registrableDomain,
  resetSiteIcons,
  senderAddress,
  siteIconUrl,
  watchSiteIcons,
} from "../../../ui/src/components/people.js";

describe("senders", () => {
  it.each([
    ['"Ann Lee" <Ann@Example.com>', "Ann Lee", "ann@example.com", "AL"],
    ["Bo <bo@example.com>", "Bo", "bo@example.com", "B"],
    ["<cy@example.com>", "cy@example.com", "cy@example.com", "CE"],
    [
      "john.smith@example.com",
      "john.smith@example.com",
      "john.smith@example.com",
      "JS",
    ],
    ["  Dee_Ray  ", "Dee_Ray", "dee_ray", "DR"],
    ["— ✉ —", "— ✉ —", "— ✉ —", "?"],
    ["", "", "", "?"],
  ])(
    "%j: name %j, address %j, initials %j",
    (sender, name, address, initials) => {
      expect(displayName(sender)).toBe(name);
      expect(senderAddress(sender)).toBe(address);
      expect(initialsOf(sender)).toBe(initials);
    },
  );

  it.each([
    ["", "c0"],
    ["a", "c1"], // 97 mod 8
    ["ab", "c1"], // 97 * 31 + 98 = 3105
    // Wraps at 2^32 instead of losing precision.
    [
      "x".repeat(40) + "@example.com",
      (() => {
        let h = 0n;
        for (const c of "x".repeat(40) + "@example.com")
          h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
        return "c" + (h % 8n);
      })(),
    ],
  ])("colours %j as %s", (address, colour) => {
    expect(colourClass(address)).toBe(colour);
  });

  it.each([
    ["a.example.co.uk", "example.co.uk"],
    ["mail.example.com", "example.com"],
    ["example.com", "example.com"],
    ["x.y.example.de", "example.de"],
    ["a.b.ac.jp", "b.ac.jp"],
    ["deep.mail.example.com.au", "example.com.au"],
  ])("the registrable domain of %s is %s", (domain, registrable) => {
    expect(registrableDomain(domain)).toBe(registrable);
  });

  it("gives consumer mail and bare names no site icon", () => {
    expect(iconDomain("Ann <ann@gmail.com>")).toBeNull();
    expect(iconDomain("Ann")).toBeNull();
    expect(iconDomain("News <news@mail.shop.example.co.uk>")).toBe(
      "shop.example.co.uk".replace("shop.", ""),
    );
  });
});

describe("site icons", () => {
  beforeEach(() => {
    localStorage.clear();
    resetSiteIcons();
    document.documentElement.dataset.avatars = "true";
  });

  it("encodes a sender's domain as one query value", () => {
    const url = new URL(siteIconUrl("a&sz=1#x.example.com"));
    expect(url.searchParams.get("domain")).toBe("a&sz=1#x.example.com");
    expect(url.searchParams.get("sz")).toBe("64");
    const avatar = avatarOf("x <x@evil&sz=9.example.com>");
    expect(
      new URL(avatar.querySelector("img").src).searchParams.getAll("sz"),
    ).toEqual(["64"]);
  });

  it("asks nothing with avatars off", () => {
    document.documentElement.dataset.avatars = "false";
    expect(
      avatarOf("Shop <a@shop.example.com>").querySelector("img"),
    ).toBeNull();
  });

  it("records outcomes, shows known logos at once and never asks a failed domain again", () => {
    vi.useFakeTimers();
    try {
      watchSiteIcons();
      const first = avatarOf("Shop <a@shop.example.com>");
      document.body.append(first);
      const image = first.querySelector("img");
      expect(image.classList.contains("pending")).toBe(true);
      Object.defineProperty(image, "naturalWidth", { value: 64 });
      image.dispatchEvent(new Event("load"));
      expect(first.classList.contains("logo")).toBe(true);
      expect(image.classList.contains("pending")).toBe(false);
      const small = avatarOf("Tiny <a@tiny.example.org>");
      document.body.append(small);
      small.querySelector("img").dispatchEvent(new Event("error"));
      expect(small.querySelector("img")).toBeNull();
      vi.advanceTimersByTime(1000);
      expect(JSON.parse(localStorage.getItem("avatar-logos"))).toEqual({
        "example.com": true,
        "example.org": false,
      });
      resetSiteIcons();
      expect(avatarOf("Shop <b@example.com>").classList.contains("logo")).toBe(
        true,
      );
      expect(avatarOf("Tiny <b@example.org>").querySelector("img")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads unreadable storage as nothing known", () => {
    localStorage.setItem("avatar-logos", "{oops");
    expect(
      avatarOf("Shop <a@example.com>").querySelector("img.pending"),
    ).not.toBeNull();
  });
});
