// What the user does to threads: archive, delete, read state, pin, spam, move and reply, on one
// thread or a multi-selection; the undo of archive, delete, spam and move; the Move to menu, the
// row and toolbar buttons, the rows' context menus and swipes; marking a mailbox read and
// emptying Trash or Spam. A change shows in the list at once and then goes to the core, whose
// "mail-changed" reload shows the store's state.
import { cssBox, cssPoint } from '../components/appearance.js';
import { PopupMenu } from '../components/popup-menu.js';
import { KeyMap } from '../components/keymap.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { Composer } from '../composer/composer.js';
import { scopePhrase } from './account-switcher.js';
import { askDialog } from './first-use.js';
import { fitToolbar, foldedActions, watchToolbar } from './action-buttons.js';
import { MailEvents, MailState, rowKey, sameThread } from './mail-state.js';
import { initSwipes } from './swipes.js';

export const UNDO_LIMIT = 50;

// The label menus and dialogs load on first use.
const labelActions = () => import('./label-actions.js').then((module) => module.LabelActions);

// Entries of {row, add, remove}, newest last; `remove` holds only labels the rows carried.
const undoStack = [];

const $ = (id) => document.getElementById(id);

export const labelsOf = (row) =>
  new Set(
    String(row.labels ?? '')
      .split(' ')
      .filter(Boolean),
  );
const scheduledView = () => MailState.mailbox === 'SCHEDULED' && MailState.search === null;
const openKey = () => (MailState.thread ? rowKey(MailState.thread) : null);
const findRow = (key) => MailState.rows.find((row) => rowKey(row) === key);
const pickedRows = () => MailState.rows.filter((row) => MailState.picked.has(rowKey(row)));
const replyKinds = { reply: 'reply', replyAll: 'all', forward: 'forward' };

// The composer may not offer an entry yet; nothing breaks then.
async function composer(entry, ...args) {
  try {
    await Composer[entry]?.(...args);
  } catch (error) {
    Toast.show(String(error));
  }
}

function changeFlags(row, add, remove) {
  const labels = labelsOf(row);
  for (const id of add) labels.add(id);
  for (const id of remove) labels.delete(id);
  row.labels = [...labels].join(' ');
  if (add.includes('UNREAD')) row.unread = true;
  if (remove.includes('UNREAD')) row.unread = false;
  if (add.includes('STARRED')) row.starred = true;
  if (remove.includes('STARRED')) row.starred = false;
}

// Where each row taken out of the list stood, so that an undo in the same view puts it back at
// once instead of after the reload that follows the change.
const places = new WeakMap();
const viewKey = () => JSON.stringify([MailState.mailbox, MailState.search, MailState.scope]);

function notePlaces(rows) {
  for (const row of rows) {
    places.set(row, { view: viewKey(), index: MailState.rows.indexOf(row) });
  }
}

function removeRow(row) {
  notePlaces([row]);
  MailEvents.emit('remove-row', rowKey(row));
}

function removeRows(rows) {
  notePlaces(rows);
  const gone = new Set(rows.map(rowKey));
  MailState.rows = MailState.rows.filter((row) => !gone.has(rowKey(row)));
}

function putBack(rows) {
  const back = rows
    .map((row) => ({ row, place: places.get(row) }))
    .filter(
      ({ row, place }) => place?.view === viewKey() && place.index >= 0 && !findRow(rowKey(row)),
    )
    .sort((a, b) => a.place.index - b.place.index);
  if (back.length === 0) return;
  const next = [...MailState.rows];
  for (const { row, place } of back) next.splice(Math.min(place.index, next.length), 0, row);
  MailState.rows = next;
  MailEvents.emit('render-list');
}

async function modifyThread(row, add, remove, trash = false) {
  changeFlags(row, add, remove);
  MailEvents.emit('render-list');
  try {
    await invoke('modify', { account: row.account, id: row.id, add, remove, trash });
  } catch (error) {
    // The optimistic flags stay; the next reload shows the store's state.
    Toast.show(`Couldn't update message: ${error}`);
  }
}

// One command per (account, add, remove) group, all sent at once.
function applyChanges(items, trash = false) {
  const groups = new Map();
  for (const item of items) {
    const key = JSON.stringify([item.row.account, item.add, item.remove]);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(item);
  }
  const sends = [...groups.values()].map(async (group) => {
    const [{ row, add, remove }] = group;
    if (group.length === 1) return modifyThread(row, add, remove, trash);
    for (const item of group) changeFlags(item.row, add, remove);
    MailEvents.emit('render-list');
    const ids = group.map((item) => item.row.id);
    try {
      await invoke('modify_many', { account: row.account, ids, add, remove, trash });
    } catch (error) {
      Toast.show(`Couldn't update ${ids.length} emails: ${error}`);
    }
  });
  return Promise.all(sends);
}

function recordChange(rows, add, remove, trash = false) {
  const items = rows.map((row) => {
    const carried = labelsOf(row);
    return { row, add: [...add], remove: remove.filter((id) => carried.has(id)) };
  });
  undoStack.push(items);
  if (undoStack.length > UNDO_LIMIT) undoStack.shift();
  return applyChanges(items, trash);
}

function undo() {
  const items = undoStack.pop();
  if (!items) {
    Toast.show('Nothing to undo');
    return Promise.resolve();
  }
  Toast.show('Undone');
  putBack(items.map((item) => item.row));
  return applyChanges(
    items.map(({ row, add, remove }) => ({ row, add: remove, remove: add })),
    false,
  );
}

const moves = {
  archive: { add: [], remove: ['INBOX'] },
  spam: { add: ['SPAM'], remove: ['INBOX'] },
  trashNow: { add: ['TRASH'], remove: ['INBOX'], trash: true },
};

const confirmDelete = () => SettingsStore.get('general.confirmDelete') === true;

async function runAction(action, key) {
  if (MailState.picked.size > 0 && (key === undefined || MailState.picked.has(key)))
    return runSelectionAction(action);
  const row = findRow(key ?? openKey());
  if (!row) return;
  if (scheduledView()) return composer('scheduledAction', action, row.id);
  if (replyKinds[action] && !sameThread(row, MailState.thread)) {
    await MailEvents.emit('open-thread', { account: row.account, id: row.id });
    if (sameThread(row, MailState.thread)) return runAction(action, rowKey(row));
    return;
  }
  const move = moves[action];
  if (move) {
    removeRow(row);
    return recordChange([row], move.add, move.remove, move.trash);
  }
  switch (action) {
    case 'trash': {
      const ok =
        !confirmDelete() ||
        (await (
          await askDialog()
        ).AskDialog.confirm({
          title: 'Delete this email?',
          message: `“${row.subject || '(no subject)'}” will move to Trash.`,
          confirm: 'Delete',
          danger: true,
        }));
      if (ok) return runAction('trashNow', rowKey(row));
      return;
    }
    case 'unread':
      return row.unread ? modifyThread(row, [], ['UNREAD']) : modifyThread(row, ['UNREAD'], []);
    case 'star':
      return row.starred ? modifyThread(row, [], ['STARRED']) : modifyThread(row, ['STARRED'], []);
    case 'reply':
    case 'replyAll':
    case 'forward':
      return composer('reply', replyKinds[action]);
    case 'move':
    case 'label':
      return openLabelMenu(action, row);
    default:
  }
}

async function runSelectionAction(action) {
  const rows = pickedRows();
  if (rows.length === 0 || scheduledView()) return;
  const move = moves[action];
  if (move) {
    removeRows(rows);
    MailState.picked.clear();
    MailEvents.emit('clear-reader');
    $('app').dataset.view = 'list';
    MailEvents.emit('render-list');
    return recordChange(rows, move.add, move.remove, move.trash);
  }
  const toggle = (label, on) =>
    applyChanges(rows.map((row) => ({ row, add: on ? [label] : [], remove: on ? [] : [label] })));
  switch (action) {
    case 'trash': {
      const count = rows.length === 1 ? '1 email' : `${rows.length} emails`;
      const ok =
        !confirmDelete() ||
        (await (
          await askDialog()
        ).AskDialog.confirm({
          title: `Delete ${count}?`,
          message: 'They will move to Trash.',
          confirm: 'Delete',
          danger: true,
        }));
      if (ok) return runSelectionAction('trashNow');
      return;
    }
    case 'unread':
    case 'star': {
      const done =
        action === 'unread'
          ? toggle('UNREAD', !rows.some((row) => row.unread))
          : toggle(
              'STARRED',
              rows.some((row) => !row.starred),
            );
      MailEvents.emit('show-picked');
      MailEvents.emit('render-list');
      return done;
    }
    case 'move':
      Toast.show('Select one email to move');
      return;
    case 'label':
      Toast.show('Select one email to label');
      return;
    default:
      Toast.show('Select one email to do that');
  }
}

// Below the toolbar's button for `kind`, or below More while that button is folded into it.
function toolbarPoint(kind) {
  const own = document.querySelector(`.reader-pane .actions [data-action="${kind}"]`);
  const button = own && !own.classList.contains('folded') ? own : $('more-btn');
  const box = cssBox(button);
  return { point: { x: box.left, y: box.bottom + 6 }, button };
}

function moveMenu(row, point) {
  const carried = labelsOf(row);
  const items = [
    { id: 'INBOX', label: 'Inbox', icon: 'tray', disabled: carried.has('INBOX') },
    {
      id: 'ARCHIVE',
      label: 'Archive',
      icon: 'archive',
      disabled: !['INBOX', 'SPAM', 'TRASH'].some((id) => carried.has(id)),
    },
    { id: 'SPAM', label: 'Spam', icon: 'warning-octagon', disabled: carried.has('SPAM') },
    { id: 'TRASH', label: 'Trash', icon: 'trash', disabled: carried.has('TRASH') },
  ];
  PopupMenu.open('Move to', items, point, (target) => {
    moveTo(row, target);
  });
}

export function moveTo(row, target) {
  if (target === 'TRASH') return runAction('trash', rowKey(row));
  if (MailState.mailbox !== null && MailState.mailbox !== target) removeRow(row);
  const carried = labelsOf(row);
  const remove = ['INBOX', 'SPAM', 'TRASH'].filter((id) => id !== target && carried.has(id));
  return recordChange([row], target === 'ARCHIVE' ? [] : [target], remove);
}

// The Move to ("move") or Labels ("label") menu of a row: at `position`, or below the toolbar.
async function openLabelMenu(kind, row, position) {
  let point = position;
  let anchor = null;
  if (!point) {
    ({ point, button: anchor } = toolbarPoint(kind));
    // Asked again while it hangs from that button, the menu closes.
    if (!$('menu').hidden && PopupMenu.anchor === anchor) {
      PopupMenu.close();
      return;
    }
  }
  if (kind === 'move') moveMenu(row, point);
  else (await labelActions()).openLabelMenu(row, point);
  if (anchor) PopupMenu.anchor = anchor;
}

// The row menu: for the selection when the row is in it, the scheduled mail's, or the row's.
function rowMenuItems(row) {
  const keyed = (item) => ({ ...item, key: KeyMap.firstLabel(item.action ?? item.id) });
  if (MailState.picked.size > 0 && MailState.picked.has(rowKey(row))) {
    const rows = pickedRows();
    const anyUnread = rows.some((one) => one.unread);
    return {
      title: `${rows.length} emails`,
      items: [
        {
          id: 'unread',
          label: anyUnread ? 'Mark as read' : 'Mark as unread',
          icon: 'envelope-simple-open',
        },
        { id: 'star', label: rows.some((one) => !one.starred) ? 'Pin' : 'Unpin', icon: 'push-pin' },
        '-',
        { id: 'archive', label: 'Archive', icon: 'archive' },
        { id: 'spam', label: 'Spam', icon: 'warning-octagon' },
        { id: 'trash', label: 'Delete', icon: 'trash', danger: true },
      ].map((item) => (item === '-' ? item : keyed(item))),
      // A pick that answers false closes the menu.
      pick: (id) => {
        runSelectionAction(id);
        return false;
      },
    };
  }
  if (scheduledView()) {
    return {
      title: null,
      items: [
        { id: 'edit', label: 'Edit', icon: 'pencil-simple' },
        { id: 'sendNow', label: 'Send now', icon: 'paper-plane-right' },
        '-',
        keyed({
          id: 'cancel',
          action: 'trash',
          label: 'Cancel send',
          icon: 'x-circle',
          danger: true,
        }),
      ],
      pick: (id) => {
        composer('scheduledAction', id, row.id);
        return false;
      },
    };
  }
  const carried = labelsOf(row);
  return {
    title: null,
    items: [
      { id: 'reply', label: 'Reply', icon: 'arrow-bend-up-left' },
      { id: 'replyAll', label: 'Reply all', icon: 'arrow-bend-double-up-left' },
      { id: 'forward', label: 'Forward', icon: 'arrow-bend-up-right' },
      '-',
      row.unread
        ? { id: 'unread', label: 'Mark as read', icon: 'envelope-simple-open' }
        : { id: 'unread', label: 'Mark as unread', icon: 'envelope-simple' },
      { id: 'star', label: row.starred ? 'Unpin' : 'Pin', icon: 'push-pin' },
      '-',
      { id: 'move', label: 'Move to…', icon: 'folder' },
      { id: 'label', label: 'Label…', icon: 'tag' },
      '-',
      { id: 'archive', label: 'Archive', icon: 'archive', disabled: !carried.has('INBOX') },
      { id: 'spam', label: 'Spam', icon: 'warning-octagon' },
      { id: 'trash', label: 'Delete', icon: 'trash', danger: true },
    ].map((item) => (item === '-' ? item : keyed(item))),
    pick: (id) => {
      if (id !== 'move' && id !== 'label') {
        runAction(id, rowKey(row));
        return false;
      }
      // The row keeps its mark while the follow-up menu shows.
      const entry = document.querySelector('#threads .thread-row.context');
      openLabelMenu(id, row, PopupMenu.lastPoint);
      entry?.classList.add('context');
      return true;
    },
  };
}

function rowElementOf(target) {
  const entry = target.closest?.('#threads .thread-row[data-id]');
  if (!entry) return null;
  const row = MailState.rows.find(
    (one) => one.account === entry.dataset.account && one.id === entry.dataset.id,
  );
  return row ? { entry, row } : null;
}

function openRowMenu(event) {
  const hit = rowElementOf(event.target);
  if (!hit) return;
  event.preventDefault();
  PopupMenu.close();
  hit.entry.classList.add('context');
  const { title, items, pick } = rowMenuItems(hit.row);
  PopupMenu.open(title, items, cssPoint(event), pick);
}

// The toolbar's actions folded behind More, below it.
function openMoreMenu(button) {
  const row = findRow(openKey());
  if (!row) return;
  const titles = {
    trash: ['Delete', 'trash'],
    archive: ['Archive', 'archive'],
    unread: row.unread
      ? ['Mark as read', 'envelope-simple-open']
      : ['Mark as unread', 'envelope-simple'],
    move: ['Move to…', 'folder'],
    label: ['Label…', 'tag'],
    star: [row.starred ? 'Unpin' : 'Pin', 'push-pin'],
    reply: ['Reply', 'arrow-bend-up-left'],
    replyAll: ['Reply all', 'arrow-bend-double-up-left'],
    forward: ['Forward', 'arrow-bend-up-right'],
  };
  const items = foldedActions().map((action) => ({
    id: action,
    label: titles[action][0],
    icon: titles[action][1],
    key: KeyMap.firstLabel(action),
    danger: action === 'trash',
  }));
  const box = cssBox(button);
  PopupMenu.open(null, items, { x: box.left, y: box.bottom + 6 }, (action) => {
    if (action !== 'move' && action !== 'label') {
      runAction(action);
      return false;
    }
    openLabelMenu(action, row, PopupMenu.lastPoint);
    PopupMenu.anchor = button;
    return true;
  });
  PopupMenu.anchor = button;
}

async function mailboxCommand(command, args, followUp) {
  try {
    await invoke(command, args);
    if (followUp !== undefined) MailEvents.emit('open-mailbox', followUp);
  } catch (error) {
    Toast.show(String(error));
  }
}

async function markAllRead(mailbox, name) {
  const ok = await (
    await askDialog()
  ).AskDialog.confirm({
    title: `Mark all of ${name} as read?`,
    message: `Every unread email in ${name}${scopePhrase()} is marked read in Gmail, including older ones not shown here.`,
    confirm: 'Mark as read',
  });
  if (ok) await mailboxCommand('mark_all_read', { label: mailbox, accounts: MailState.scope });
}

async function emptyMailbox(mailbox) {
  const box = mailbox === 'SPAM' ? 'Spam' : 'Trash';
  const ok = await (
    await askDialog()
  ).AskDialog.confirm({
    title: `Empty ${box}?`,
    message: `Everything in ${box}${scopePhrase()} is deleted for good, in Gmail too. This can't be undone.`,
    confirm: `Empty ${box}`,
    danger: true,
  });
  if (ok) await mailboxCommand('empty_mailbox', { label: mailbox, accounts: MailState.scope });
}

// The sidebar's mailbox context menu items that act on mail or labels.
function mailboxAction({ action, mailbox, name, point }) {
  if (action === 'read') return markAllRead(mailbox, name);
  if (action === 'empty') return emptyMailbox(mailbox);
  return labelActions().then((labels) =>
    labels.sidebarAction(action, { id: mailbox, name }, point, mailboxCommand),
  );
}

// The native menu shows only where there is text to edit or copy.
function keepsNativeMenu(event) {
  if (event.defaultPrevented) return true;
  if (event.target.closest?.('input, textarea, [contenteditable]:not([contenteditable="false"])'))
    return true;
  const selection = window.getSelection?.();
  return Boolean(selection && !selection.isCollapsed && String(selection).length > 0);
}

export const Actions = {
  runAction,
  runSelectionAction,
  modifyThread,
  recordChange,
  applyChanges,
  undo,
  openLabelMenu,
  newLabel: () => labelActions().then((labels) => labels.newLabel()),
  markAllRead,
  emptyMailbox,
  // For tests: how many entries undo can reach.
  undoDepth: () => undoStack.length,

  init() {
    const threads = $('threads');
    // A row's button runs its action without opening the row.
    threads.addEventListener(
      'click',
      (event) => {
        const button = event.target.closest('[data-row-action]');
        const hit = button && rowElementOf(button);
        if (!hit) return;
        event.stopPropagation();
        runAction(button.dataset.rowAction, rowKey(hit.row));
      },
      true,
    );
    threads.addEventListener('contextmenu', openRowMenu);
    document.addEventListener('contextmenu', (event) => {
      if (!keepsNativeMenu(event)) event.preventDefault();
    });
    initSwipes(threads, (action, entry) => {
      const hit = rowElementOf(entry);
      if (hit) runAction(action, rowKey(hit.row));
    });
    const toolbar = document.querySelector('.reader-pane > .toolbar');
    toolbar.addEventListener('click', (event) => {
      const button = event.target.closest('[data-action]');
      if (!button) return;
      if (button.dataset.action === 'more') openMoreMenu(button);
      else runAction(button.dataset.action);
    });
    watchToolbar();
    fitToolbar();
    $('empty-btn').addEventListener('click', () => emptyMailbox(MailState.mailbox));
    MailEvents.on('run-action', (detail) =>
      typeof detail === 'string' ? runAction(detail) : runAction(detail.action, detail.key),
    );
    MailEvents.on('modify-thread', ({ row, add, remove }) => modifyThread(row, add, remove));
    MailEvents.on('mailbox-action', mailboxAction);
    MailEvents.on('new-label', () => Actions.newLabel());
  },
};
