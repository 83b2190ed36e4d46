import { describe, expect, it } from "vitest";
import {
  labelDot,
  writeLabelStyles,
} from "../../../ui/src/components/labels.js";

describe("labelDot", () => {
  it.each([
    ["#16A766", "label-dot", "16a766"],
    ["#fb4c2f", "label-dot", "fb4c2f"],
    [null, "label-dot none", undefined],
    ["#12345", "label-dot none", undefined],
    ["red", "label-dot none", undefined],
  ])("%j gives %j", (colour, className, data) => {
    const dot = labelDot(colour);
    expect(dot.tagName).toBe("SPAN");
    expect(dot.className).toBe(className);
    expect(dot.dataset.color).toBe(data);
  });
});

describe("writeLabelStyles", () => {
  const sheet = () => document.getElementById("label-colors").textContent;
  it("writes two rules per distinct valid colour, palette included, and replaces the old text", () => {
    document.getElementById("label-colors").textContent = ".old {}";
    writeLabelStyles([
      "#ABCDEF",
      "#abcdef",
      null,
      "red;} body{display:none",
      "#fb4c2f",
    ]);
    const rules = sheet().split("\n");
    expect(rules).toHaveLength(22);
    expect(rules[0]).toBe(
      '.label-dot[data-color="abcdef"] { background: #abcdef; }',
    );
    expect(rules[1]).toBe(
      '.row-label[data-color="abcdef"] { background: color-mix(in srgb, #abcdef 16%, var(--chip)); color: color-mix(in srgb, #abcdef 70%, var(--text)); }',
    );
    expect(sheet()).toContain(
      '.label-dot[data-color="999999"] { background: #999999; }',
    );
    expect(sheet()).not.toContain("display");
    expect(sheet()).not.toContain(".old");
  });
});
