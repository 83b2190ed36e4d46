// Puts the page's own skeleton into the test document, so tests see the elements the modules use.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const page = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "../../ui/index.html"),
  "utf8",
);

export function resetDocument() {
  const parsed = new DOMParser().parseFromString(page, "text/html");
  document.head.innerHTML = parsed.head.innerHTML;
  document.body.innerHTML = parsed.body.innerHTML;
}
