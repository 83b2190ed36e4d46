// The page's modules import one another without a cycle: a pane reaches another only through
// the shared page state or the window that composes them. Folders stand on floors: the bridge
// and the settings store at the bottom, shared components above them, the panes above those and
// start-up on top; a module imports only from its own floor or those below.
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = resolve(dirname(fileURLToPath(import.meta.url)), "../../ui/src");

function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modules(path);
    return entry.name.endsWith(".js") ? [path] : [];
  });
}

// Static imports, re-exports and dynamic imports of relative paths; packages are leaves.
const specifiers = (text) =>
  [
    ...text.matchAll(
      /(?:^|[\s;])(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|(?:^|[\s;])import\s*\(?\s*['"]([^'"]+)['"]/gm,
    ),
  ]
    .map((match) => match[1] ?? match[2])
    .filter((specifier) => specifier.startsWith("."));

// Dynamic imports only: what a module loads on first use.
const dynamicSpecifiers = (text) =>
  [...text.matchAll(/(?:^|[\s;(=])import\s*\(\s*['"]([^'"]+)['"]/gm)].map(
    (match) => match[1],
  );

function importGraph({ dynamic = true } = {}) {
  const graph = new Map();
  for (const file of modules(src)) {
    const text = readFileSync(file, "utf8");
    const later = dynamic ? [] : dynamicSpecifiers(text);
    graph.set(
      relative(src, file),
      specifiers(text)
        .filter(
          (specifier) =>
            specifier.endsWith(".js") && !later.includes(specifier),
        )
        .map((specifier) => relative(src, resolve(dirname(file), specifier))),
    );
  }
  return graph;
}

// Every module reached from `start` through the graph.
function reach(graph, start) {
  const seen = new Set();
  const visit = (node) => {
    if (seen.has(node)) return;
    seen.add(node);
    for (const next of graph.get(node) ?? []) visit(next);
  };
  visit(start);
  return seen;
}

// The first cycle found, as the list of modules around it, or null.
function findCycle(graph) {
  const state = new Map(); // module -> "open" while on the path, "done" after
  const path = [];
  const visit = (node) => {
    if (state.get(node) === "done") return null;
    if (state.get(node) === "open")
      return [...path.slice(path.indexOf(node)), node];
    state.set(node, "open");
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    state.set(node, "done");
    return null;
  };
  for (const node of graph.keys()) {
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

const floors = [
  ["base"],
  ["components"],
  ["mail", "composer", "settings"],
  ["shell"],
];
const floorOf = (module) =>
  floors.findIndex((folders) => folders.includes(module.split("/")[0]));

// Every import that climbs to a higher floor, as "from -> to".
const upwardImports = (graph) =>
  [...graph].flatMap(([file, imports]) =>
    imports
      .filter((target) => floorOf(target) > floorOf(file))
      .map((target) => `${file} -> ${target}`),
  );

describe("the import graph", () => {
  it.each([
    ["a chain", { a: ["b"], b: ["c"], c: [] }, null],
    ["a diamond", { a: ["b", "c"], b: ["d"], c: ["d"], d: [] }, null],
    ["a module importing itself", { a: ["a"] }, ["a", "a"]],
    [
      "three modules in a circle",
      { w: ["a"], a: ["b"], b: ["c"], c: ["a"] },
      ["a", "b", "c", "a"],
    ],
  ])("finds the cycle in %s", (_, edges, cycle) => {
    expect(findCycle(new Map(Object.entries(edges)))).toEqual(cycle);
  });

  it("reads every kind of import and ignores packages", () => {
    const text = [
      "import { a } from './a.js';",
      "import './style.css';",
      "export { b } from '../b.js';",
      "import {",
      "  c,",
      "} from './c.js';",
      "const d = await import('./d.js');",
      "import js from '@eslint/js';",
    ].join("\n");
    expect(specifiers(text)).toEqual([
      "./a.js",
      "./style.css",
      "../b.js",
      "./c.js",
      "./d.js",
    ]);
  });

  it.each([
    ["a pane importing the bridge", { "mail/a.js": ["base/bridge.js"] }, []],
    ["panes importing each other", { "mail/a.js": ["settings/b.js"] }, []],
    [
      "a component importing start-up",
      { "components/a.js": ["shell/page.js"] },
      ["components/a.js -> shell/page.js"],
    ],
    [
      "the bridge importing a pane",
      { "base/bridge.js": ["mail/a.js"] },
      ["base/bridge.js -> mail/a.js"],
    ],
  ])("judges the floors of %s", (_, edges, upward) => {
    expect(upwardImports(new Map(Object.entries(edges)))).toEqual(upward);
  });

  it("of ui/src has every import in place and no cycle", () => {
    const graph = importGraph();
    expect(graph.size).toBeGreaterThan(10);
    for (const [file, imports] of graph)
      for (const target of imports)
        expect(existsSync(join(src, target)), `${file} -> ${target}`).toBe(
          true,
        );
    expect(findCycle(graph)).toBeNull();
    for (const file of graph.keys())
      expect(
        floorOf(file),
        `${file} stands on no floor`,
      ).toBeGreaterThanOrEqual(0);
    expect(upwardImports(graph)).toEqual([]);
  });

  it("tells the imports made on first use from the rest", () => {
    const text = [
      "import { a } from './a.js';",
      "const b = onFirstUse(() => import('./b.js'));",
      "await import('./c.js');",
    ].join("\n");
    expect(dynamicSpecifiers(text)).toEqual(["./b.js", "./c.js"]);
  });

  it("leaves the settings window, the first-run steps, the ask dialog and the palette out of start-up", () => {
    const start = reach(importGraph({ dynamic: false }), "shell/main.js");
    expect(start).toContain("mail/thread-list.js");
    for (const later of [
      "settings/settings-window.js",
      "settings/onboarding.js",
      "components/ask-dialog.js",
      "mail/command-palette.js",
    ]) {
      expect(start).not.toContain(later);
      expect(reach(importGraph(), "shell/main.js")).toContain(later);
    }
  });
});
