// The appearance and accessibility settings on the page's root, and the zoom-aware geometry the
// pointer code measures with.
import { SettingsStore } from '../base/settings-store.js';

export const zoomSteps = [75, 85, 90, 100, 110, 125, 150];

// The style sheets select on these root attributes; "system" leaves the theme to the system.
export function applyAppearance() {
  const root = document.documentElement;
  const { appearance, accessibility } = SettingsStore.current;
  if (appearance.theme === 'light' || appearance.theme === 'dark')
    root.dataset.theme = appearance.theme;
  else delete root.dataset.theme;
  root.dataset.density = appearance.density;
  root.dataset.layout = appearance.layout;
  root.dataset.avatars = String(appearance.showAvatars);
  root.dataset.snippet = String(appearance.snippetLines);
  root.dataset.reduceMotion = String(accessibility.reduceMotion);
  root.style.setProperty('zoom', accessibility.zoom + '%');
}

// Under the root's zoom the engines disagree on which coordinates are scaled: pointer events and
// the window's size come in viewport pixels in chromium and WebKitGTK alike, getBoundingClientRect
// in viewport pixels in chromium but in the page's own CSS pixels in WebKitGTK, while style
// values are always CSS pixels. Measured on the root (as wide as the viewport), these are the
// divisors that turn pointer and rectangle coordinates into CSS pixels.
export function cssScale() {
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const width = parseFloat(style.width);
  if (style.zoom === '1' || !root.clientWidth || !(width > 0)) return { pointer: 1, rect: 1 };
  return { pointer: root.clientWidth / width, rect: root.getBoundingClientRect().width / width };
}

// A pointer event's position in CSS pixels; a caller handling many events passes the scale it
// measured once.
export function cssPoint(event, scale = cssScale()) {
  return { x: event.clientX / scale.pointer, y: event.clientY / scale.pointer };
}

// An element's box in CSS pixels.
export function cssBox(element, scale = cssScale()) {
  const box = element.getBoundingClientRect();
  const r = scale.rect;
  return {
    left: box.left / r,
    top: box.top / r,
    right: box.right / r,
    bottom: box.bottom / r,
    width: box.width / r,
  };
}

// Steps from the stored value, which may lie between steps after a hand-edited file.
export function stepZoom(direction) {
  const current = Number(SettingsStore.get('accessibility.zoom'));
  let next = SettingsStore.get('accessibility.zoom');
  if (direction === 0) next = 100;
  else if (direction > 0) next = zoomSteps.find((step) => step > current) ?? next;
  else next = zoomSteps.findLast((step) => step < current) ?? next;
  SettingsStore.set('accessibility.zoom', next);
}
