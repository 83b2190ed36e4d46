// The settings window's one dropdown menu: the pairs of the pressed dropdown as a list box,
// placed at the button and worked by pointer and keys.
import { cssBox, cssScale } from '../components/appearance.js';
import { element, moveFocus } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { SettingsStore } from '../base/settings-store.js';
import { dropdownPairs } from './controls.js';

const MARGIN = 8;
const GAP = 6;

// Where the menu goes, in CSS pixels: at least as wide as the button, right-aligned with it but
// kept inside the window, below the button when it fits there, else above it.
export function placement(button, menu, view) {
  const width = Math.max(menu.width, button.width);
  const left = Math.max(MARGIN, Math.min(button.right - width, view.width - MARGIN - width));
  const below = button.bottom + GAP;
  const fits = below + menu.height <= view.height - MARGIN;
  const top = fits ? below : Math.max(MARGIN, button.top - GAP - menu.height);
  return { left, top, width };
}

let open = null; // { button, path, menu }

function menuElement() {
  let menu = document.getElementById('settings-menu');
  if (!menu) {
    menu = element('div', 'settings-menu');
    menu.id = 'settings-menu';
    menu.setAttribute('role', 'listbox');
    menu.hidden = true;
    menu.addEventListener('keydown', onKey);
    menu.addEventListener('click', (event) => {
      const option = event.target.closest('[role="option"]');
      if (option) choose(Number(option.dataset.index));
    });
    document.getElementById('settings').append(menu);
  }
  return menu;
}

const options = () => [...menuElement().querySelectorAll('[role="option"]')];

function onKey(event) {
  // Keys pressed in the menu are the menu's alone.
  event.stopPropagation();
  const items = options();
  if (moveFocus(items, event.key)) {
    event.preventDefault();
    return;
  }
  const at = items.indexOf(document.activeElement);
  switch (event.key) {
    case 'Enter':
    case ' ':
      if (at >= 0) choose(at);
      break;
    case 'Escape':
    case 'Tab':
      closeDropdown({ focus: true });
      break;
    default:
      return;
  }
  event.preventDefault();
}

let writer = null;

function choose(index) {
  if (!open) return;
  const { button, path } = open;
  const pair = dropdownPairs.get(path)?.[index];
  closeDropdown({ focus: true });
  if (!pair) return;
  button.querySelector('.dropdown-label').textContent = pair[1];
  writer(path, pair[0]);
}

function onOutside(event) {
  if (!open) return;
  if (open.menu.contains(event.target) || open.button.contains(event.target)) return;
  closeDropdown();
}

export function isDropdownOpen() {
  return open !== null;
}

export function closeDropdown({ focus = false } = {}) {
  if (!open) return;
  const { button, menu } = open;
  open = null;
  menu.hidden = true;
  menu.replaceChildren();
  button.setAttribute('aria-expanded', 'false');
  document.removeEventListener('pointerdown', onOutside, true);
  if (focus) button.focus();
}

// Opens the menu of a dropdown button, or closes it when it is that button's menu already.
// `write` receives the path and the picked value unchanged.
export function toggleDropdown(button, write) {
  if (open?.button === button) {
    closeDropdown({ focus: true });
    return;
  }
  closeDropdown();
  writer = write;
  const path = button.dataset.dropdown;
  const pairs = dropdownPairs.get(path) ?? [];
  const current = SettingsStore.get(path);
  const menu = menuElement();
  const items = pairs.map(([value, label], index) => {
    const option = element('button', 'settings-option');
    option.type = 'button';
    option.setAttribute('role', 'option');
    option.dataset.index = String(index);
    const chosen = value === current;
    option.setAttribute('aria-selected', String(chosen));
    option.append(element('span', '', label));
    if (chosen) option.append(iconElement('check'));
    return option;
  });
  menu.replaceChildren(...items);
  menu.hidden = false;
  open = { button, path, menu };
  button.setAttribute('aria-expanded', 'true');

  const scale = cssScale();
  menu.style.minWidth = '0';
  const box = cssBox(button, scale);
  const size = menu.getBoundingClientRect();
  const view = {
    width: window.innerWidth / scale.pointer,
    height: window.innerHeight / scale.pointer,
  };
  const where = placement(
    box,
    { width: size.width / scale.rect, height: size.height / scale.rect },
    view,
  );
  menu.style.left = `${where.left}px`;
  menu.style.top = `${where.top}px`;
  menu.style.minWidth = `${where.width}px`;
  (items.find((item) => item.getAttribute('aria-selected') === 'true') ?? items[0])?.focus();
  document.addEventListener('pointerdown', onOutside, true);
}
