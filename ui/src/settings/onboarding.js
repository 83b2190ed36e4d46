// The first-run card over the main window: four steps (accounts, look, notifications, keys). What
// it changes are ordinary settings and commands, so the settings window can change all of it
// later; finishing or skipping it sets `onboarding.done`, and it never shows again.
import { invoke } from '../base/bridge.js';
import { SettingsStore, accountColours } from '../base/settings-store.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { accountTitle } from '../mail/account-switcher.js';
import '../styles/onboarding.css';

const steps = [
  {
    id: 'accounts',
    icon: 'users',
    title: 'Your accounts',
    text: 'Every Gmail account in one inbox, each with its own colour. Add the rest now, or later in Settings.',
  },
  {
    id: 'look',
    icon: 'palette',
    title: 'Make it yours',
    text: "Pick a layout and a theme. You'll see them on your inbox right away, and can change them in Settings.",
  },
  {
    id: 'notify',
    icon: 'bell',
    title: 'Stay in the loop',
    text: 'Zarvo tells you about new Inbox mail. Closing the window keeps it running in the background.',
  },
  {
    id: 'keys',
    icon: 'keyboard',
    title: 'Fly through your inbox',
    text: 'Everything works from the keyboard. Start with these; Settings → Shortcuts changes any of them.',
  },
];

const layouts = [
  ['split', 'Split'],
  ['wide', 'Wide list'],
];
const themes = [
  ['system', 'System'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

const switches = [
  {
    id: 'ob-notify',
    icon: 'bell',
    title: 'New mail notifications',
    line: 'For Inbox mail that arrives while Zarvo is open',
    path: 'notifications.enabled',
  },
  {
    id: 'ob-sound',
    icon: 'volume',
    title: 'Play a sound',
    line: 'With each notification',
    path: 'notifications.sound',
  },
  {
    id: 'ob-login',
    icon: 'power',
    title: 'Open Zarvo at login',
    line: 'Starts hidden in the background',
  },
];

const keys = [
  ['archive', 'Archive'],
  ['trash', 'Delete'],
  ['reply', 'Reply'],
  ['compose', 'New email'],
  ['next', 'Next email'],
  ['prev', 'Previous email'],
  ['palette', 'Every command'],
  ['undo', 'Undo'],
];

const section = () => document.getElementById('onboarding');
const app = () => document.getElementById('app');

let context = null;
let at = 0;
// The card's parts that outlive a step: the progress bar moves from one width to the next.
let card = null;

const stepId = () => steps[at].id;
const shown = () => !section().hidden;

function button(className, text, icon, onClick) {
  const made = element('button', className);
  made.type = 'button';
  if (icon) made.append(iconElement(icon));
  made.append(element('span', '', text));
  made.addEventListener('click', onClick);
  return made;
}

const statusLine = () => {
  const line = element('p', 'ob-status');
  line.id = 'ob-status';
  line.setAttribute('role', 'status');
  return line;
};

function accountsBody() {
  const list = element('ul', 'ob-accounts');
  for (const address of context.accounts()) {
    const title = accountTitle(address);
    const { color } = SettingsStore.accountPrefs(address);
    const [initial = '?'] = title.trim();
    const avatar = element('span', 'ob-avatar', initial.toUpperCase());
    avatar.setAttribute('aria-hidden', 'true');
    if (accountColours.includes(color)) avatar.classList.add('acct-' + color);
    const check = iconElement('circle-check');
    check.classList.add('ob-check');
    const line = element('li', 'ob-account');
    line.append(avatar, element('span', 'ob-account-name', title), check);
    list.append(line);
  }
  const status = statusLine();
  const add = button('secondary ob-add', 'Add another account', 'plus', async () => {
    add.disabled = true;
    status.textContent = 'Finish signing in in your browser…';
    await context.addAccount();
    if (shown() && stepId() === 'accounts') draw();
  });
  return [list, add, status];
}

function picture(key, value) {
  const frame = element(
    'span',
    `ob-picture ob-${key === 'appearance.layout' ? 'layout' : 'theme'}-${value}`,
  );
  frame.setAttribute('aria-hidden', 'true');
  if (key === 'appearance.layout') {
    const columns = value === 'split' ? 3 : 2;
    for (let i = 0; i < columns; i += 1) frame.append(element('span', 'ob-column'));
  }
  return frame;
}

function choices(heading, key, options) {
  const group = element('div', 'ob-choices');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', heading);
  const current = SettingsStore.get(key);
  for (const [value, label] of options) {
    const choice = element('button', 'ob-choice');
    choice.type = 'button';
    choice.dataset.key = key;
    choice.dataset.value = value;
    choice.setAttribute('aria-pressed', String(current === value));
    choice.append(picture(key, value), element('span', 'ob-choice-label', label));
    choice.addEventListener('click', () => {
      SettingsStore.set(key, value);
      draw();
    });
    group.append(choice);
  }
  return [element('h3', 'ob-heading', heading), group];
}

function lookBody() {
  return [
    ...choices('Layout', 'appearance.layout', layouts),
    ...choices('Theme', 'appearance.theme', themes),
  ];
}

function notifyBody() {
  const status = statusLine();
  const rows = switches.map(({ id, icon, title, line, path }) => {
    const toggle = element('input', 'switch');
    toggle.type = 'checkbox';
    toggle.id = id;
    toggle.setAttribute('role', 'switch');
    toggle.checked = path ? Boolean(SettingsStore.get(path)) : false;
    const words = element('label', 'ob-switch-words');
    words.htmlFor = id;
    words.append(
      element('span', 'ob-switch-title', title),
      element('span', 'ob-switch-line', line),
    );
    const row = element('div', 'ob-switch');
    row.append(iconElement(icon), words, toggle);
    if (path) toggle.addEventListener('change', () => SettingsStore.set(path, toggle.checked));
    else {
      toggle.addEventListener('change', () =>
        invoke('set_open_at_login', { enabled: toggle.checked }).catch((error) => {
          toggle.checked = !toggle.checked;
          status.textContent = String(error);
        }),
      );
      invoke('open_at_login').then(
        (on) => (toggle.checked = on === true),
        () => {},
      );
    }
    return row;
  });
  const test = button('secondary ob-test', 'Send a test notification', 'send', () =>
    invoke('test_notification').then(
      () => {
        status.textContent =
          "Sent. If nothing showed, allow Zarvo in your desktop's notification settings.";
      },
      (error) => (status.textContent = String(error)),
    ),
  );
  return [...rows, test, status];
}

function keysBody() {
  const list = element('dl', 'ob-keys');
  for (const [action, label] of keys) {
    const key = context.keyLabel(action);
    if (!key) continue;
    const entry = element('div', 'ob-key');
    const combo = element('dd');
    combo.append(element('kbd', '', key));
    entry.append(element('dt', '', label), combo);
    list.append(entry);
  }
  return [list];
}

const bodies = { accounts: accountsBody, look: lookBody, notify: notifyBody, keys: keysBody };

function build() {
  const fill = element('div', 'ob-progress-fill');
  const progress = element('div', 'ob-progress');
  progress.append(fill);
  const area = element('div', 'ob-area');
  const footer = element('footer', 'ob-footer');
  const root = element('div', 'ob-card');
  root.setAttribute('role', 'dialog');
  root.setAttribute('aria-modal', 'true');
  root.setAttribute('aria-labelledby', 'ob-title');
  root.append(progress, area, footer);
  return { root, fill, area, footer };
}

function draw() {
  const step = steps[at];
  const last = at === steps.length - 1;
  card.fill.style.width = `${((at + 1) / steps.length) * 100}%`;

  const badge = element('span', 'ob-badge');
  badge.append(iconElement(step.icon));
  const title = element('h2', 'ob-title', step.title);
  title.id = 'ob-title';
  const head = element('header', 'ob-head');
  head.append(badge, element('p', 'ob-count', `Step ${at + 1} of ${steps.length}`), title);
  head.append(element('p', 'ob-text', step.text));
  const body = element('div', `ob-body ob-body-${step.id}`);
  body.append(...bodies[step.id]());
  // A new element, so that its entrance animation runs again.
  const area = element('div', 'ob-area');
  area.append(head, body);
  card.area.replaceWith(area);
  card.area = area;

  const aside =
    at === 0
      ? button('secondary ob-skip', 'Skip setup', null, () => Onboarding.finish())
      : button('secondary ob-back', 'Back', 'arrow-left', () => {
          at -= 1;
          draw();
        });
  const primary = button('primary ob-next', last ? 'Start using Zarvo' : 'Continue', null, () => {
    if (last) Onboarding.finish();
    else {
      at += 1;
      draw();
    }
  });
  if (!last) primary.append(iconElement('arrow-right'));
  card.footer.replaceChildren(aside, primary);
  primary.focus();
}

// Every key stays inside the card, so the main window's keys don't act behind it.
function onKey(event) {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    Onboarding.finish();
  }
}

export const Onboarding = {
  start(given) {
    context = given;
    at = 0;
    card = build();
    const layer = section();
    layer.tabIndex = -1;
    layer.replaceChildren(card.root);
    layer.addEventListener('keydown', onKey);
    layer.hidden = false;
    app().setAttribute('inert', '');
    draw();
  },

  finish() {
    SettingsStore.set('onboarding.done', true);
    const layer = section();
    layer.removeEventListener('keydown', onKey);
    layer.hidden = true;
    layer.replaceChildren();
    app().removeAttribute('inert');
    card = null;
  },

  isOpen() {
    return shown();
  },
};
