// The settings window: a navigation column of sections and a panel showing one of them. Every
// control writes its key the moment it changes; the store saves shortly after.
import '../styles/settings.css';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { placeThumbs } from './controls.js';
import { closeDropdown, toggleDropdown } from './dropdown-menu.js';
import { askFailure } from './failure.js';
import { settingsSections } from './sections.js';
import { ShortcutsSection } from './shortcuts.js';
import general from './general-section.js';
import appearance from './appearance-section.js';
import accounts from './accounts-section.js';
import ai from './ai-section.js';
import notifications from './notifications-section.js';
import scheduling from './scheduling-section.js';
import inbox from './inbox-section.js';
import composer from './composer-section.js';
import accessibility from './accessibility-section.js';
import swipes from './swipes-section.js';
import shortcuts from './shortcuts-section.js';

const modules = {
  general,
  appearance,
  accounts,
  ai,
  notifications,
  scheduling,
  inbox,
  composer,
  accessibility,
  swipes,
  shortcuts,
};

// A close that waits for an animation end that never comes still finishes.
const CLOSE_FALLBACK_MS = 400;

const $ = (id) => document.getElementById(id);
const backdrop = () => $('settings');
const panel = () => $('settings-panel');

let hooks = { accounts: () => [], onAddAccount: async () => {}, onSignOut: async () => {} };
let current = 'general';
let openAccount = null;
let closeTimer = null;
let returnFocus = null;
// Whether the main window was inert already when the window appeared (the first-run card makes
// it so), and so stays inert when the window closes.
let appWasInert = false;
let wired = false;

const section = () => modules[current];

// Writes that change what the current section shows redraw it.
const redrawsSection = (path) =>
  ['ai.provider', 'ai.model', 'ai.autoLabel', 'composer.signatureMode'].includes(path) ||
  /^ai\.tasks\.[^.]+\.provider$/.test(path);

// The one setter of the window: the pick of a segmented control or a dropdown and every
// data-path field write through it. The section's effects come before the redraw, so the section
// is drawn once, with them.
function write(path, value) {
  SettingsStore.set(path, value);
  section().afterWrite?.(path, value, ctx);
  if (redrawsSection(path)) redraw();
}

const ctx = {
  accounts: () => hooks.accounts(),
  get openAccount() {
    return openAccount;
  },
  setOpenAccount(address) {
    openAccount = address;
  },
  showSection: (id) => SettingsWindow.showSection(id),
  redraw: () => redraw(),
  write,
  onAddAccount: (...args) => hooks.onAddAccount(...args),
  onSignOut: (...args) => hooks.onSignOut(...args),
  state: {},
};

function redraw() {
  SettingsWindow.showSection(current);
}

const reducedMotion = () =>
  SettingsStore.get('accessibility.reduceMotion') === true ||
  window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

async function setOpenAtLogin(box) {
  const enabled = box.checked;
  try {
    await invoke('set_open_at_login', { enabled });
  } catch (error) {
    box.checked = !enabled;
    await askFailure("Couldn't change Open at login", error);
  }
}

// Text fields write on each keystroke; switches, check boxes, time fields and menus on change.
const writesOnInput = (target) =>
  target.tagName === 'TEXTAREA' ||
  (target.tagName === 'INPUT' && ['text', 'url', 'search', 'email'].includes(target.type));

function valueOf(target) {
  if (target.type === 'checkbox') return target.checked;
  if ('number' in target.dataset) return Number(target.value);
  return target.value;
}

function onFieldChange(target) {
  if (target.id === 'open-at-login') {
    setOpenAtLogin(target);
    return;
  }
  if (section().change?.(target, ctx) === true) return;
  if (target.dataset.path) write(target.dataset.path, valueOf(target));
}

function pick(button) {
  const path = button.dataset.pick;
  const value = 'number' in button.dataset ? Number(button.dataset.value) : button.dataset.value;
  const box = button.closest('.segmented');
  for (const one of box.querySelectorAll('button')) {
    one.classList.toggle('on', one === button);
    one.setAttribute('aria-checked', String(one === button));
  }
  placeThumbs(box.parentElement);
  write(path, value);
}

const windowCommands = {
  goto: (button) => SettingsWindow.showSection(button.dataset.target),
  'open-link': (link) =>
    invoke('plugin:opener|open_url', { url: link.dataset.url ?? link.href }).catch(() => {}),
};

function runCommand(button) {
  const cmd = button.dataset.cmd;
  const run = section().commands?.[cmd] ?? windowCommands[cmd];
  if (!run) return;
  Promise.resolve(run(button, ctx)).catch((error) => console.error(error));
}

function onPanelClick(event) {
  const target = event.target.closest('[data-cmd], [data-pick], [data-dropdown]');
  if (!target || target.disabled) return;
  if (target.dataset.cmd) {
    event.preventDefault();
    runCommand(target);
  } else if (target.dataset.pick) pick(target);
  else toggleDropdown(target, write);
}

function wire() {
  if (wired) return;
  wired = true;
  const shown = backdrop();
  const body = panel();
  body.addEventListener('change', (event) => {
    if (!writesOnInput(event.target)) onFieldChange(event.target);
  });
  body.addEventListener('input', (event) => {
    if (writesOnInput(event.target)) onFieldChange(event.target);
  });
  body.addEventListener('click', onPanelClick);
  body.addEventListener('scroll', () => closeDropdown());
  // A press on the backdrop outside the window closes it.
  shown.addEventListener('pointerdown', (event) => {
    if (event.target === shown) SettingsWindow.close();
  });
  shown.querySelector('.settings-window').addEventListener('animationend', (event) => {
    if (event.target === event.currentTarget && shown.classList.contains('closing')) finishClose();
  });
  // Escape reaches the dialog as a cancel; the window closes its own way.
  shown.addEventListener('cancel', (event) => {
    event.preventDefault();
    SettingsWindow.close();
  });
  // The engine may close a modal dialog without a cancel it lets be refused (Escape twice).
  shown.addEventListener('close', () => {
    if (shown.hidden) return;
    SettingsWindow.close();
    finishClose();
  });
}

function fillNav() {
  const nav = backdrop().querySelector('.settings-nav');
  const close = element('button', 'icon settings-close');
  close.type = 'button';
  close.id = 'settings-close';
  close.dataset.tip = 'Close (Esc)';
  close.setAttribute('aria-label', 'Close');
  close.append(iconElement('x'));
  close.addEventListener('click', () => SettingsWindow.close());
  const buttons = settingsSections.map(({ id, title, icon }) => {
    const button = element('button', 'settings-nav-item');
    button.type = 'button';
    button.dataset.section = id;
    button.append(iconElement(icon), element('span', '', title));
    button.addEventListener('click', () => SettingsWindow.showSection(id));
    return button;
  });
  nav.replaceChildren(close, ...buttons);
}

function finishClose() {
  clearTimeout(closeTimer);
  closeTimer = null;
  const shown = backdrop();
  shown.classList.remove('closing');
  shown.hidden = true;
  if (shown.open) shown.close();
  if (returnFocus?.isConnected) returnFocus.focus();
  returnFocus = null;
}

function leaveSection() {
  closeDropdown();
  if (current === 'shortcuts') ShortcutsSection.stop();
}

export const SettingsWindow = {
  // Once, by the main window: the account list and its two account flows.
  setup({ accounts, onAddAccount, onSignOut }) {
    hooks = { accounts, onAddAccount, onSignOut };
    fillNav();
    wire();
  },

  open(id) {
    const shown = backdrop();
    if (!shown.querySelector('.settings-nav-item')) fillNav();
    wire();
    clearTimeout(closeTimer);
    closeTimer = null;
    shown.classList.remove('closing');
    const appearing = shown.hidden;
    if (appearing) {
      returnFocus = document.activeElement;
      appWasInert = $('app')?.hasAttribute('inert') === true;
      shown.hidden = false;
    }
    if (!shown.open) shown.showModal();
    // A modal window: the main window behind it takes no focus.
    $('app')?.setAttribute('inert', '');
    SettingsWindow.showSection(id && modules[id] ? id : current);
    if (appearing) shown.querySelector(`.settings-nav-item[data-section="${current}"]`)?.focus();
  },

  close() {
    const shown = backdrop();
    if (shown.hidden || shown.classList.contains('closing')) return;
    leaveSection();
    if (!appWasInert) $('app')?.removeAttribute('inert');
    if (reducedMotion()) {
      finishClose();
      return;
    }
    shown.classList.add('closing');
    closeTimer = setTimeout(finishClose, CLOSE_FALLBACK_MS);
  },

  isOpen() {
    const shown = backdrop();
    return !shown.hidden && !shown.classList.contains('closing');
  },

  showSection(id) {
    if (!modules[id]) return;
    const changed = id !== current;
    leaveSection();
    if (changed) openAccount = null;
    current = id;
    const shown = backdrop();
    for (const button of shown.querySelectorAll('.settings-nav-item')) {
      const on = button.dataset.section === id;
      button.classList.toggle('active', on);
      if (on) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    $('settings-title').textContent = settingsSections.find((one) => one.id === id).title;
    const body = panel();
    body.replaceChildren(...section().render(ctx));
    // New content slides in only when the section changes; a redraw stays still.
    body.classList.toggle('slide-in', changed);
    if (changed) body.scrollTop = 0;
    placeThumbs(body);
    Promise.resolve(section().load?.(body, ctx)).catch((error) => console.error(error));
  },
};
