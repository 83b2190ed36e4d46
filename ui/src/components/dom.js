// Elements built with their text as text, never parsed as HTML.
export function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Arrow keys, Home and End move the focus through a menu's items, wrapping at the ends; answers
// whether the key was one of them.
export function moveFocus(items, key) {
  const at = items.indexOf(document.activeElement);
  const focus = (index) => items[(index + items.length) % items.length]?.focus();
  const moves = {
    ArrowDown: () => focus(at + 1),
    ArrowUp: () => focus(at < 0 ? -1 : at - 1),
    Home: () => focus(0),
    End: () => focus(-1),
  };
  if (!Object.hasOwn(moves, key)) return false;
  moves[key]();
  return true;
}
