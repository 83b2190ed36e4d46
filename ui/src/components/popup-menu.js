// The page's one popup menu: items at a point, worked by pointer and keys, shared by every module.
import { cssScale } from './appearance.js';
import { moveFocus } from './dom.js';
import { iconElement } from './icons.js';
import { labelDot } from './labels.js';
import { Tooltip } from './tooltip.js';
import { accountColours } from '../base/settings-store.js';

const MARGIN = 8;
let returnFocus = null;
let pick = null;
let wired = false;

const menuElement = () => document.getElementById('menu');
const isShown = () => !menuElement().hidden;
const enabledItems = () => [...menuElement().querySelectorAll('[data-target]:not(:disabled)')];

function itemElement(item) {
  const button = document.createElement('button');
  button.type = 'button';
  button.dataset.target = item.id;
  const checkItem = item.checked === true || item.checked === false;
  button.setAttribute('role', checkItem ? 'menuitemcheckbox' : 'menuitem');
  if (checkItem) button.setAttribute('aria-checked', String(item.checked));
  if (item.danger) button.classList.add('danger');
  button.disabled = Boolean(item.disabled);

  if (item.dot) button.append(labelDot(item.dot));
  else if (item.icon) button.append(iconElement(item.icon));
  if (item.acct) {
    const dot = document.createElement('span');
    dot.className = 'account-dot';
    if (accountColours.includes(item.acct)) dot.classList.add('acct-' + item.acct);
    button.append(dot);
  }
  const label = document.createElement('span');
  label.className = 'menu-label';
  label.textContent = item.label;
  button.append(label);
  if (item.key) {
    const key = document.createElement('kbd');
    key.textContent = item.key;
    button.append(key);
  }
  if (checkItem) {
    const mark = iconElement('check');
    mark.classList.add('menu-check');
    button.append(mark);
  }
  return button;
}

function onKey(event) {
  // Keys pressed in the menu belong to it alone.
  event.stopPropagation();
  if (moveFocus(enabledItems(), event.key)) {
    event.preventDefault();
    return;
  }
  switch (event.key) {
    case 'Escape':
    case 'Tab':
      PopupMenu.close();
      break;
    default:
      return;
  }
  event.preventDefault();
}

function onClick(event) {
  const item = event.target.closest('[data-target]');
  if (!item || item.disabled) return;
  if (!pick?.(item.dataset.target)) PopupMenu.close();
}

function onPointerDown(event) {
  if (!isShown()) return;
  if (menuElement().contains(event.target) || PopupMenu.anchor?.contains(event.target)) return;
  PopupMenu.close();
}

// A second click on the element that opened the menu closes it instead of opening it again.
function onAnchorClick(event) {
  if (isShown() && PopupMenu.anchor?.contains(event.target)) {
    event.stopPropagation();
    event.preventDefault();
    PopupMenu.close();
  }
}

function wire(menu) {
  if (wired) return;
  wired = true;
  menu.addEventListener('keydown', onKey);
  menu.addEventListener('click', onClick);
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('click', onAnchorClick, true);
}

// `point` is in CSS pixels (see cssScale).
function open(title, items, point, onPick) {
  const menu = menuElement();
  wire(menu);
  PopupMenu.lastPoint = point;
  let keep = null;
  if (isShown())
    keep = document.activeElement?.closest?.('#menu [data-target]')?.dataset.target ?? null;
  else returnFocus = document.activeElement;
  pick = onPick;

  const content = [];
  if (title) {
    const heading = document.createElement('h4');
    heading.textContent = title;
    content.push(heading);
  }
  for (const item of items)
    content.push(item === '-' ? document.createElement('hr') : itemElement(item));
  if (items.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'menu-empty';
    empty.textContent = 'No labels yet';
    content.push(empty);
  }
  menu.replaceChildren(...content);

  // Inside an open modal dialog the menu must live in it to show above it.
  const host = document.querySelector('dialog[open]') ?? document.body;
  const moving = menu.parentElement !== host;
  if (moving && isShown()) menu.hidePopover();
  if (moving) host.append(menu);
  if (moving || !isShown()) {
    menu.hidden = false;
    menu.showPopover();
  }
  Tooltip.hide();

  const { pointer } = cssScale();
  const left = Math.max(
    MARGIN,
    Math.min(point.x, window.innerWidth / pointer - menu.offsetWidth - MARGIN),
  );
  const top = Math.max(
    MARGIN,
    Math.min(point.y, window.innerHeight / pointer - menu.offsetHeight - MARGIN),
  );
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  menu.style.transformOrigin = `${point.x - left}px ${point.y - top}px`;

  const enabled = enabledItems();
  (enabled.find((item) => item.dataset.target === keep) ?? enabled[0])?.focus();
}

function close() {
  const menu = menuElement();
  if (menu.contains(document.activeElement)) returnFocus?.focus();
  if (isShown()) menu.hidePopover();
  menu.hidden = true;
  PopupMenu.anchor = null;
  pick = null;
  document.querySelector('.context')?.classList.remove('context');
}

export const PopupMenu = { open, close, anchor: null, lastPoint: null };
