// The main window's keyboard: one document-level handler that turns key presses into actions
// through the key map, and the key hints in the tips of the buttons that have keys.
import { stepZoom } from '../components/appearance.js';
import { KeyMap } from '../components/keymap.js';
import { PopupMenu } from '../components/popup-menu.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { Composer } from '../composer/composer.js';
import { settingsWindow } from './first-use.js';
import { MailEvents, MailState, rowKey, sameThread } from './mail-state.js';

const $ = (id) => document.getElementById(id);

const threadActions = new Set([
  'archive',
  'trash',
  'unread',
  'star',
  'reply',
  'replyAll',
  'forward',
  'label',
  'move',
  'spam',
]);
const zooms = { zoomIn: 1, zoomOut: -1, zoomReset: 0 };

const dialogOpen = (id) => $(id)?.open === true;
const menuOpen = () => !$('menu').hidden;

const inTextField = (target) =>
  Boolean(
    target?.closest?.('input, textarea, select, [contenteditable]:not([contenteditable="false"])'),
  );

const composing = (target) =>
  dialogOpen('composer') || Boolean(target?.closest?.('#compose-form, .compose-form'));

// The search field the user sees: the list's own on a narrow window, else the top bar's.
function focusSearch() {
  const fields = [...document.querySelectorAll('#app .search input')];
  const field = fields.find((one) => one.getClientRects().length > 0) ?? fields[0];
  if (!field) return;
  field.focus();
  field.select();
}

function step(by) {
  const { rows } = MailState;
  if (rows.length === 0) return;
  const at = MailState.thread ? rows.findIndex((row) => sameThread(row, MailState.thread)) : -1;
  let index;
  if (by > 0) index = at < 0 ? 0 : at + 1;
  else index = at <= 0 ? 0 : at - 1;
  const row = rows[index];
  if (!row || (at >= 0 && index === at)) return;
  return MailEvents.emit('open-thread', { account: row.account, id: row.id });
}

function revealSelected() {
  const open = MailState.thread ? rowKey(MailState.thread) : null;
  const entry =
    (open &&
      [...document.querySelectorAll('#threads .thread-row')].find(
        (one) => one.dataset.account + ' ' + one.dataset.id === open,
      )) ||
    document.querySelector('#threads .thread-row.selected');
  entry?.scrollIntoView?.({ block: 'nearest' });
}

function escape() {
  if (menuOpen()) PopupMenu.close();
  else if (MailState.picked.size > 0) MailEvents.emit('clear-selection');
  else $('app').dataset.view = 'list';
}

async function run(action) {
  if (threadActions.has(action)) {
    await MailEvents.emit('run-action', action);
    revealSelected();
    return;
  }
  if (action in zooms) return stepZoom(zooms[action]);
  switch (action) {
    case 'compose':
      return $('compose-btn').click();
    case 'search':
      return focusSearch();
    case 'sync':
      return invoke('sync_now').catch(() => {});
    case 'next':
    case 'prev':
      await step(action === 'next' ? 1 : -1);
      revealSelected();
      return;
    case 'escape':
      return escape();
    case 'settings':
      return MailEvents.emit('open-settings');
    case 'palette':
      return MailEvents.emit('open-palette');
    case 'undo':
      return MailEvents.emit('undo');
    case 'selectAll':
      return MailEvents.emit('select-all');
    default:
  }
}

function swapReplies(action) {
  if (SettingsStore.get('composer.defaultReply') !== 'all') return action;
  if (action === 'reply') return 'replyAll';
  if (action === 'replyAll') return 'reply';
  return action;
}

export function onKey(event) {
  if ($('app').hidden || dialogOpen('ask') || dialogOpen('palette') || dialogOpen('cleanup'))
    return;
  const combo = KeyMap.comboOf(event);
  if (combo === null) return;
  const action = KeyMap.actionOf(combo);
  const settings = settingsWindow.loaded()?.SettingsWindow;
  if (settings?.isOpen()) {
    if (action === 'escape' || action === 'settings') {
      event.preventDefault();
      settings.close();
    } else if (action in zooms) {
      event.preventDefault();
      stepZoom(zooms[action]);
    }
    return;
  }
  if (composing(event.target)) {
    // The composer's form reads its own keys first; only what it left comes here.
    if (event.defaultPrevented) return;
    if (KeyMap.sendCombos.includes(combo)) {
      event.preventDefault();
      Composer.send?.();
    } else if (action === 'escape') {
      event.preventDefault();
      Composer.askClose?.();
    }
    return;
  }
  if (!action) return;
  if (inTextField(event.target)) {
    if (action === 'escape') event.target.blur?.();
    if (!combo.includes('cmd+') || action === 'undo' || action === 'selectAll') return;
  }
  event.preventDefault();
  run(swapReplies(action));
}

// Each button's tip is its base text and its action's first key, or the base alone.
const hinted = [
  ['#compose-btn', 'compose'],
  ['#sync-btn', 'sync'],
  ['#settings-btn', 'settings'],
];
const baseTips = new WeakMap();

export function refreshKeyHints() {
  KeyMap.rebuild();
  const hint = $('palette-hint');
  const paletteKey = KeyMap.firstLabel('palette');
  hint.textContent = paletteKey ?? '';
  hint.hidden = paletteKey === null;
  const buttons = [
    ...document.querySelectorAll('.reader-pane .actions [data-action]:not([data-action="more"])'),
  ].map((button) => [button, button.dataset.action]);
  for (const [selector, action] of hinted) {
    const button = document.querySelector(selector);
    if (button) buttons.push([button, action]);
  }
  for (const [button, action] of buttons) {
    if (!baseTips.has(button)) baseTips.set(button, button.dataset.tip.replace(/ \([^()]*\)$/, ''));
    button.dataset.tip = KeyMap.withKey(baseTips.get(button), action);
  }
}

export function initKeys() {
  document.addEventListener('keydown', onKey);
}
