// The command palette: a modal list of everything the window can do, narrowed by a few typed
// letters and run with Return. Its code loads the first time it opens.
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { stepZoom } from '../components/appearance.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { KeyMap } from '../components/keymap.js';
import { PopupMenu } from '../components/popup-menu.js';
import { settingsSections } from '../settings/sections.js';
import { accountTitle } from './account-switcher.js';
import { MailEvents, MailState, sameThread, systemMailboxes } from './mail-state.js';
import '../styles/palette.css';

const $ = (id) => document.getElementById(id);

// How a typed text matches a label: a whole substring scores near 1000, less the further in it
// starts and less again when it starts inside a word; letters found in order score near 500, less
// the letters between them; no match is -1.
export function fuzzyScore(label, query) {
  const text = label.toLowerCase();
  const typed = query.trim().toLowerCase();
  if (typed === '') return 0;
  const at = text.indexOf(typed);
  if (at >= 0) return 1000 - 2 * at - (at > 0 && text[at - 1] !== ' ' ? 50 : 0);
  let next = 0;
  let gaps = 0;
  for (const char of text) {
    if (char === typed[next]) {
      next += 1;
      if (next === typed.length) return 500 - gaps;
    } else if (next > 0) gaps += 1;
  }
  return -1;
}

// The items that match, best first; equal scores keep the items' order.
export function fuzzyFilter(items, query) {
  return items
    .map((item) => ({ item, score: fuzzyScore(item.label, query) }))
    .filter(({ score }) => score >= 0)
    .sort((a, b) => b.score - a.score)
    .map(({ item }) => item);
}

// The sections without an entry of their own are reached through the window's navigation.
const unlisted = new Set(['notifications', 'scheduling']);

// What the main window lends the palette for the commands it cannot reach through the panes'
// requests: the clean-up dialog, the search fields, adding an account and the settings window.
let host = {
  openCleanup: () => {},
  submitSearch: () => {},
  addAccount: () => {},
  openSettings: () => {},
};

const command = (group, label, icon, action, run) => ({
  group,
  label,
  icon,
  key: action ? KeyMap.firstLabel(action) : null,
  run,
});

function emailCommands() {
  const row = MailState.thread && MailState.rows.find((one) => sameThread(one, MailState.thread));
  if (!row) return [];
  const act = (action) => () => MailEvents.emit('run-action', action);
  const entry = (label, icon, action) => command('Email', label, icon, action, act(action));
  return [
    entry('Archive', 'archive', 'archive'),
    entry('Delete', 'trash', 'trash'),
    entry(row.unread ? 'Mark as read' : 'Mark as unread', 'envelope-simple', 'unread'),
    entry(row.starred ? 'Unpin' : 'Pin', 'push-pin', 'star'),
    entry('Reply', 'arrow-bend-up-left', 'reply'),
    entry('Reply all', 'arrow-bend-double-up-left', 'replyAll'),
    entry('Forward', 'arrow-bend-up-right', 'forward'),
    entry('Move to…', 'folder', 'move'),
    entry('Label…', 'tag', 'label'),
    entry('Mark as spam', 'warning-octagon', 'spam'),
  ];
}

function mailCommands() {
  const smart = SettingsStore.get('inbox.view') === 'smart';
  return [
    command('Mail', 'New email', 'pencil-simple-line', 'compose', () => $('compose-btn').click()),
    command('Mail', 'Check for mail', 'arrows-clockwise', 'sync', () =>
      invoke('sync_now').catch(() => {}),
    ),
    command('Mail', 'Clean up Inbox with AI', 'message-ai', null, () => host.openCleanup()),
    command('Mail', smart ? 'Switch to plain list' : 'Switch to Smart Inbox', 'stack', null, () =>
      $('view-btn').click(),
    ),
  ];
}

function goToCommands() {
  const open = (id) => () => MailEvents.emit('open-mailbox', id);
  return [
    ...systemMailboxes.map(({ id, name, icon }) =>
      command('Go to', `Go to ${name}`, icon, null, open(id)),
    ),
    ...MailState.scopeLabels.map(({ id, name }) =>
      command('Go to', `Go to ${name}`, 'tag', null, open(id)),
    ),
  ];
}

function accountCommands() {
  const { accounts } = MailState;
  const scope = (list) => () => MailEvents.emit('set-scope', list);
  const switching =
    accounts.length > 1
      ? [
          command('Accounts', 'Switch to All accounts', 'user-circle', null, scope(null)),
          ...accounts.map((address) =>
            command(
              'Accounts',
              `Switch to ${accountTitle(address)}`,
              'user-circle',
              null,
              scope([address]),
            ),
          ),
        ]
      : [];
  return [
    ...switching,
    command('Accounts', 'Add a Google account', 'user-plus', null, () => host.addAccount()),
  ];
}

function settingsCommands() {
  return settingsSections
    .filter(({ id }) => !unlisted.has(id))
    .map(({ id, title, icon }) =>
      command('Settings', `Settings: ${title}`, icon, null, () => host.openSettings(id)),
    );
}

function appearanceCommands() {
  const theme = (value) => () => SettingsStore.set('appearance.theme', value);
  return [
    command('Appearance', 'Use light appearance', 'sun', null, theme('light')),
    command('Appearance', 'Use dark appearance', 'moon', null, theme('dark')),
    command('Appearance', 'Match system appearance', 'desktop', null, theme('system')),
    command('Appearance', 'Zoom in', 'magnifying-glass-plus', 'zoomIn', () => stepZoom(1)),
    command('Appearance', 'Zoom out', 'magnifying-glass-minus', 'zoomOut', () => stepZoom(-1)),
    command('Appearance', 'Actual size', 'magnifying-glass', 'zoomReset', () => stepZoom(0)),
  ];
}

const searchCommand = (query) =>
  command('Search', `Search mail for “${query}”`, 'magnifying-glass', null, () =>
    host.submitSearch(query),
  );

let shown = [];
let highlighted = 0;

const dialog = () => $('palette');
const input = () => $('palette-input');
const list = () => $('palette-list');

function optionElement(entry, index) {
  const option = element('div', 'palette-item');
  option.id = `pc-${index}`;
  option.dataset.i = String(index);
  option.setAttribute('role', 'option');
  const on = index === highlighted;
  option.setAttribute('aria-selected', String(on));
  option.classList.toggle('on', on);
  option.append(iconElement(entry.icon), element('span', 'palette-label', entry.label));
  if (entry.key) option.append(element('kbd', null, entry.key));
  return option;
}

// Moving the pointer only marks its entry; the keys also bring theirs into view.
function markHighlighted({ reveal = true } = {}) {
  for (const option of list().querySelectorAll('[role="option"]')) {
    const on = Number(option.dataset.i) === highlighted;
    option.classList.toggle('on', on);
    option.setAttribute('aria-selected', String(on));
  }
  const current = $(`pc-${highlighted}`);
  if (current) {
    input().setAttribute('aria-activedescendant', current.id);
    if (reveal) current.scrollIntoView?.({ block: 'nearest' });
  } else input().removeAttribute('aria-activedescendant');
}

function draw() {
  const query = input().value.trim();
  shown = fuzzyFilter(CommandPalette.commands(), query);
  if (query) shown.push(searchCommand(query));
  highlighted = Math.max(0, Math.min(highlighted, shown.length - 1));
  const items = [];
  let group = null;
  shown.forEach((entry, index) => {
    if (!query && entry.group !== group) {
      group = entry.group;
      const heading = element('div', 'palette-group', group);
      heading.setAttribute('role', 'presentation');
      items.push(heading);
    }
    items.push(optionElement(entry, index));
  });
  list().replaceChildren(...items);
  markHighlighted();
}

function runShown(index) {
  const entry = shown[index];
  if (!entry) return;
  CommandPalette.close();
  entry.run();
}

// The keys the palette takes never reach the main window's handler, which would otherwise see
// them once the palette has closed (and open it again on its own key).
function onKey(event) {
  if (event.isComposing) return;
  const take = () => {
    event.preventDefault();
    event.stopPropagation();
  };
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    take();
    if (shown.length === 0) return;
    const step = event.key === 'ArrowDown' ? 1 : -1;
    highlighted = (highlighted + step + shown.length) % shown.length;
    draw();
  } else if (event.key === 'Enter') {
    take();
    runShown(highlighted);
  } else if (KeyMap.actionOf(KeyMap.comboOf(event)) === 'palette') {
    take();
    CommandPalette.close();
  }
}

let wired = false;
// The element that had the focus before the palette opened gets it back when it closes.
let returnFocus = null;

function wire() {
  if (wired) return;
  wired = true;
  const shownDialog = dialog();
  input().addEventListener('input', () => {
    highlighted = 0;
    draw();
  });
  input().addEventListener('keydown', onKey);
  list().addEventListener('mousemove', (event) => {
    const option = event.target.closest?.('[role="option"]');
    if (!option || Number(option.dataset.i) === highlighted) return;
    highlighted = Number(option.dataset.i);
    markHighlighted({ reveal: false });
  });
  // The focus stays in the field while the pointer picks an entry.
  list().addEventListener('mousedown', (event) => {
    if (event.target.closest?.('[role="option"]')) event.preventDefault();
  });
  list().addEventListener('click', (event) => {
    const option = event.target.closest?.('[role="option"]');
    if (option) runShown(Number(option.dataset.i));
  });
  // The dialog's box is filled by its field and list, so a press and release on the dialog
  // itself are on the backdrop; a selection dragged out of the field ends there too, and stays.
  let pressedOutside = false;
  shownDialog.addEventListener('mousedown', (event) => {
    pressedOutside = event.target === shownDialog;
  });
  shownDialog.addEventListener('click', (event) => {
    if (pressedOutside && event.target === shownDialog) CommandPalette.close();
  });
  // What the palette closed for (a command, or something opening over the window) may have
  // taken the focus already; it keeps it.
  shownDialog.addEventListener('close', () => {
    const back = returnFocus;
    returnFocus = null;
    const now = document.activeElement;
    const free = !now || now === document.body || shownDialog.contains(now) || now === back;
    if (free && back?.isConnected && !shownDialog.contains(back)) back.focus?.();
  });
}

export const CommandPalette = {
  init(lent) {
    host = { ...host, ...lent };
  },

  commands() {
    return [
      ...emailCommands(),
      ...mailCommands(),
      ...goToCommands(),
      ...accountCommands(),
      ...settingsCommands(),
      ...appearanceCommands(),
    ];
  },

  open() {
    wire();
    if (CommandPalette.isOpen()) return;
    PopupMenu.close();
    returnFocus = document.activeElement;
    input().value = '';
    highlighted = 0;
    draw();
    dialog().showModal();
    input().focus();
  },

  close() {
    if (CommandPalette.isOpen()) dialog().close();
  },

  isOpen() {
    return dialog().open === true;
  },
};
