// The sidebar's mailbox and label entries: unread counts, order and hiding, dragging to reorder,
// and the mailbox context menu.
import { cssBox, cssPoint, cssScale } from '../components/appearance.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { labelDot, writeLabelStyles } from '../components/labels.js';
import { PopupMenu } from '../components/popup-menu.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { updateBadge } from './badge.js';
import { MailEvents, MailState, systemMailboxes } from './mail-state.js';

const DRAG_THRESHOLD_PX = 4;

const $ = (id) => document.getElementById(id);

// All Mail has no id; settings name it "ALL".
const mailboxKey = (id) => id ?? 'ALL';
// An edited settings file may hold anything where a list belongs.
const listSetting = (path) => {
  const value = SettingsStore.get(path);
  return Array.isArray(value) ? value : [];
};

// Entries whose key is hidden drop out; the rest follow `order`, unlisted ones after the listed
// ones in the order they came.
export function orderEntries(entries, order, hidden) {
  const position = new Map();
  order.forEach((key, index) => {
    if (!position.has(key)) position.set(key, index);
  });
  return entries
    .filter((entry) => !hidden.includes(entry.key))
    .map((entry, index) => ({ entry, index, at: position.get(entry.key) ?? Infinity }))
    .sort((a, b) => (a.at === b.at ? a.index - b.index : a.at - b.at))
    .map(({ entry }) => entry);
}

// The slot a dragged entry lands in: whole pitches from where it started, a half counting upward.
export function dragTarget(start, offset, pitch, count) {
  if (pitch === 0) return start;
  const target = start + Math.floor(offset / pitch + 0.5);
  return Math.max(0, Math.min(count - 1, target));
}

// The new sidebar order: what the sidebar shows, then the remembered keys it doesn't show.
export function sidebarOrder(shownKeys, oldOrder) {
  return [...shownKeys, ...oldOrder.filter((key) => !shownKeys.includes(key))];
}

let renders = 0;
let swallowClick = false;

function entryElement(group, id, name, mark, count) {
  const entry = document.createElement('a');
  entry.className = 'mailbox';
  entry.href = '#';
  entry.setAttribute('draggable', 'false');
  entry.dataset.group = group;
  entry.dataset.mailbox = id ?? '';
  entry.append(mark, element('span', 'mailbox-name', name));
  if (count) {
    entry.append(element('span', 'count', String(count)));
  }
  if (MailState.search === null && id === MailState.mailbox) {
    entry.classList.add('active');
    entry.setAttribute('aria-current', 'page');
  }
  return entry;
}

function labelsHeading() {
  const heading = document.createElement('div');
  heading.className = 'mailboxes-heading';
  const title = document.createElement('span');
  title.textContent = 'Labels';
  const add = document.createElement('button');
  add.type = 'button';
  add.className = 'label-add';
  add.dataset.tip = 'New label';
  add.setAttribute('aria-label', 'New label');
  add.append(iconElement('plus'));
  heading.append(title, add);
  return heading;
}

function entryName(key) {
  const system = systemMailboxes.find((mailbox) => mailboxKey(mailbox.id) === key);
  if (system) return system.name;
  return MailState.scopeLabels.find((label) => label.id === key)?.name;
}

// The mailbox context menu: marking read and emptying, hiding and showing entries, and the
// label's own items; what acts on mail or labels goes to the main window.
function mailboxMenuItems(id, isLabel, hidden) {
  const items = [
    {
      id: 'read',
      label: 'Mark all as read',
      icon: 'envelope-simple-open',
      disabled: id === 'SCHEDULED' || id === 'DRAFT',
    },
  ];
  if (id === 'TRASH' || id === 'SPAM') {
    const label = id === 'TRASH' ? 'Empty Trash' : 'Empty Spam';
    items.push('-', { id: 'empty', label, icon: 'trash', danger: true });
  }
  items.push('-', { id: 'hide', label: 'Hide from sidebar', icon: 'eye-slash' });
  for (const hiddenId of hidden) {
    const name = entryName(hiddenId);
    if (name !== undefined)
      items.push({ id: 'show:' + hiddenId, label: 'Show ' + name, icon: 'eye' });
  }
  if (isLabel) {
    items.push(
      '-',
      { id: 'rename', label: 'Rename…', icon: 'pencil-simple' },
      { id: 'color', label: 'Colour', icon: 'palette' },
      '-',
      { id: 'delete', label: 'Delete label', icon: 'trash', danger: true },
    );
  }
  return items;
}

function openMailboxMenu(entry, event) {
  event.preventDefault();
  PopupMenu.close();
  const id = entry.dataset.mailbox || null;
  const key = mailboxKey(id);
  const hidden = listSetting('sidebar.hidden');
  const label = MailState.scopeLabels.find((one) => one.id === id);
  const name = label?.name ?? entryName(key);
  const point = cssPoint(event);
  PopupMenu.open(null, mailboxMenuItems(id, Boolean(label), hidden), point, (choice) => {
    if (choice === 'hide') SettingsStore.set('sidebar.hidden', [...hidden, key]);
    else if (choice.startsWith('show:'))
      SettingsStore.set(
        'sidebar.hidden',
        hidden.filter((other) => other !== choice.slice('show:'.length)),
      );
    else {
      MailEvents.emit('mailbox-action', { action: choice, mailbox: id, name, point });
      // The colour menu follows in the same place.
      return choice === 'color';
    }
    return false;
  });
}

function onMailboxClick(event) {
  const entry = event.target.closest('a.mailbox');
  if (entry) event.preventDefault();
  if (swallowClick) return;
  if (event.target.closest('.label-add')) {
    MailEvents.emit('new-label');
    return;
  }
  if (entry) MailEvents.emit('open-mailbox', entry.dataset.mailbox || null);
}

function startDrag(event) {
  const entry = event.target.closest('a.mailbox');
  if (!entry || event.button !== 0) return;
  const list = $('mailboxes');
  const group = [...list.querySelectorAll('a.mailbox')].filter(
    (other) => other.dataset.group === entry.dataset.group,
  );
  const scale = cssScale();
  const tops = group.map((other) => cssBox(other, scale).top);
  const pitch = tops.length > 1 ? tops[1] - tops[0] : 0;
  const start = group.indexOf(entry);
  const pressY = cssPoint(event, scale).y;
  let dragging = false;
  let target = start;

  const move = (moveEvent) => {
    const offset = cssPoint(moveEvent, scale).y - pressY;
    if (!dragging) {
      if (Math.abs(offset) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      entry.classList.add('lifted');
      list.classList.add('sorting');
    }
    const lift = Math.max(tops[0] - tops[start], Math.min(tops.at(-1) - tops[start], offset));
    entry.style.transform = `translateY(${lift}px)`;
    target = dragTarget(start, lift, pitch, group.length);
    group.forEach((other, index) => {
      if (other === entry) return;
      let shift = 0;
      if (index > start && index <= target) shift = -pitch;
      else if (index < start && index >= target) shift = pitch;
      other.style.transform = shift ? `translateY(${shift}px)` : '';
    });
  };
  const end = () => {
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', end);
    document.removeEventListener('pointercancel', end);
    for (const other of group) other.style.transform = '';
    entry.classList.remove('lifted');
    list.classList.remove('sorting');
    if (!dragging) return;
    swallowClick = true;
    setTimeout(() => (swallowClick = false));
    if (target === start) return;
    if (target > start) group[target].after(entry);
    else group[target].before(entry);
    const shown = [...list.querySelectorAll('a.mailbox')].map((other) =>
      mailboxKey(other.dataset.mailbox || null),
    );
    SettingsStore.set('sidebar.order', sidebarOrder(shown, listSetting('sidebar.order')));
  };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', end);
  document.addEventListener('pointercancel', end);
}

export const Sidebar = {
  async render() {
    const { accounts, scope } = MailState;
    // A render that started later owns the sidebar, so answers for an old scope are dropped.
    const mine = ++renders;
    // The scope's labels and each account's own are asked for together.
    const [rows, ...own] = await Promise.all([
      invoke('labels', { accounts: scope }),
      ...accounts.map((address) => invoke('labels', { accounts: [address] })),
    ]);
    if (mine !== renders) return;
    MailState.scopeLabels = rows.filter((row) => row.kind === 'user');
    MailState.accountLabels = new Map(
      accounts.map((address, i) => [address, own[i].filter((row) => row.kind === 'user')]),
    );
    writeLabelStyles(rows.map((row) => row.color));
    updateBadge();

    const counting = Boolean(SettingsStore.get('inbox.unreadBadge'));
    const order = listSetting('sidebar.order');
    const hidden = listSetting('sidebar.hidden');
    const inboxUnread = rows.find((row) => row.id === 'INBOX')?.unread ?? 0;
    const system = orderEntries(
      systemMailboxes.map((mailbox) => ({ key: mailboxKey(mailbox.id), mailbox })),
      order,
      hidden,
    ).map(({ mailbox }) =>
      entryElement(
        'system',
        mailbox.id,
        mailbox.name,
        iconElement(mailbox.icon),
        counting && mailbox.id === 'INBOX' ? inboxUnread : 0,
      ),
    );
    const labels = orderEntries(
      MailState.scopeLabels.map((label) => ({ key: label.id, label })),
      order,
      hidden,
    ).map(({ label }) =>
      entryElement(
        'label',
        label.id,
        label.name,
        labelDot(label.color),
        counting ? label.unread : 0,
      ),
    );
    $('mailboxes').replaceChildren(...system, labelsHeading(), ...labels);
  },

  init() {
    const mailboxes = $('mailboxes');
    mailboxes.addEventListener('click', onMailboxClick);
    mailboxes.addEventListener('pointerdown', startDrag);
    mailboxes.addEventListener('contextmenu', (event) => {
      const entry = event.target.closest('a.mailbox');
      if (entry) openMailboxMenu(entry, event);
    });
  },
};
