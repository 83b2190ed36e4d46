import { applyAppearance, cssBox, cssPoint, cssScale } from '../components/appearance.js';
import { invoke } from '../shell/bridge.js';
import { iconElement } from '../components/icons.js';
import { labelDot, writeLabelStyles } from '../components/labels.js';
import { MessageView } from './message-view.js';
import { Onboarding } from '../settings/onboarding.js';
import { PopupMenu } from '../components/popup-menu.js';
import { SettingsStore, autoColours } from '../shell/settings-store.js';
import { SettingsWindow } from '../settings/settings-window.js';
import { ThreadList } from './thread-list.js';

export const systemMailboxes = [
  { id: 'INBOX', name: 'Inbox', icon: 'inbox' },
  { id: 'STARRED', name: 'Starred', icon: 'star' },
  { id: 'IMPORTANT', name: 'Important', icon: 'bookmark' },
  { id: 'SENT', name: 'Sent', icon: 'send' },
  { id: 'DRAFT', name: 'Drafts', icon: 'file' },
  { id: 'SCHEDULED', name: 'Scheduled', icon: 'clock' },
  { id: 'ARCHIVE', name: 'Archive', icon: 'archive' },
  { id: null, name: 'All Mail', icon: 'mail' },
  { id: 'SPAM', name: 'Spam', icon: 'alert-octagon' },
  { id: 'TRASH', name: 'Trash', icon: 'trash' },
];

const RELOAD_DELAY_MS = 60;
const DRAG_THRESHOLD_PX = 4;
const LIST_WIDTH = { min: 280, max: 720, initial: 360 };
const MENU_GAP_PX = 6;
const MENU_MARGIN_PX = 8;

const $ = (id) => document.getElementById(id);

// All Mail has no id; settings name it "ALL".
const mailboxKey = (id) => id ?? 'ALL';
const isSystemMailbox = (id) => id === null || systemMailboxes.some((mailbox) => mailbox.id === id);
// An edited settings file may hold anything where a list belongs.
const listSetting = (path) => {
  const value = SettingsStore.get(path);
  return Array.isArray(value) ? value : [];
};
const isUnified = (address) => SettingsStore.accountPrefs(address).unified !== false;

export function accountTitle(address) {
  return SettingsStore.accountPrefs(address).title || address;
}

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

export function clampListWidth(width) {
  return Math.round(Math.min(LIST_WIDTH.max, Math.max(LIST_WIDTH.min, width)));
}

// A stored width that reads as a non-zero number, clamped; null keeps the default width.
export function storedListWidth(text) {
  const width = Number(text);
  return Number.isFinite(width) && width !== 0 ? clampListWidth(width) : null;
}

// The colour each uncoloured account gets: the first automatic colour no listed account uses yet.
export function newAccountColours(accounts, colourOf) {
  const used = new Set(accounts.map(colourOf).filter(Boolean));
  const given = [];
  for (const address of accounts) {
    if (colourOf(address)) continue;
    const colour = autoColours.find((candidate) => !used.has(candidate)) ?? 'blue';
    used.add(colour);
    given.push([address, colour]);
  }
  return given;
}

// What the account button shows for the signed-in accounts and the scope.
export function accountButton(accounts, scope, title) {
  const single = scope?.length === 1 ? scope[0] : accounts.length === 1 ? accounts[0] : null;
  let text;
  if (single) text = title(single);
  else if (scope) text = `${scope.length} accounts`;
  else text = `All accounts (${accounts.length})`;
  return { single, text, disabled: accounts.length < 2 };
}

// The switcher's outcome: the list or null to pass to setScope, or undefined for no change.
export function switcherScope(choice, accounts, scope, unified) {
  if (choice === null) return null;
  if (scope === null || accounts.length === 2) return [choice];
  const effective = scope ?? accounts.filter(unified);
  const next = effective.includes(choice)
    ? effective.filter((address) => address !== choice)
    : accounts.filter((address) => address === choice || effective.includes(address));
  return next.length === 0 ? undefined : next;
}

export const badgeArgs = (count) => (count > 0 ? { value: count } : {});

let reloadPending = null;
let sidebarRenders = 0;
let syncingCount = 0;
let swallowClick = false;

async function runReload() {
  reloadPending = null;
  MessageView.clearCache();
  try {
    await MainWindow.renderSidebar();
  } catch {
    // The sidebar and the list keep what they showed.
    return;
  }
  if (MainWindow.search === null) await ThreadList.load();
  if (MainWindow.thread) MessageView.prefetchNeighbours(MainWindow.thread);
}

function entryElement(group, id, name, mark, count) {
  const entry = document.createElement('a');
  entry.className = 'mailbox';
  entry.href = '#';
  entry.setAttribute('draggable', 'false');
  entry.dataset.group = group;
  entry.dataset.mailbox = id ?? '';
  const label = document.createElement('span');
  label.className = 'mailbox-name';
  label.textContent = name;
  entry.append(mark, label);
  if (count) {
    const badge = document.createElement('span');
    badge.className = 'count';
    badge.textContent = String(count);
    entry.append(badge);
  }
  if (MainWindow.search === null && id === MainWindow.mailbox) {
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

function refreshAccountButton() {
  const { single, text, disabled } = accountButton(
    MainWindow.accounts,
    MainWindow.scope,
    accountTitle,
  );
  const dot = $('account-dot');
  dot.hidden = !single;
  if (single) dot.className = 'account-dot acct-' + SettingsStore.accountPrefs(single).color;
  $('account-all').hidden = Boolean(single);
  $('account-name').textContent = text;
  const button = $('account-btn');
  button.disabled = disabled;
  button.querySelector('.account-caret').hidden = disabled;
}

function refreshViewButton() {
  const smart = SettingsStore.get('inbox.view') === 'smart';
  const button = $('view-btn');
  const tip = smart ? 'Switch to plain list' : 'Switch to Smart Inbox';
  button.dataset.tip = tip;
  button.setAttribute('aria-label', tip);
  button.querySelector('i').className = smart ? 'ti ti-stack-2' : 'ti ti-list';
}

function onSettingsChange(path) {
  applyAppearance();
  if (MainWindow.accounts.length > 0) refreshAccountButton();
  refreshViewButton();
  if ($('app').hidden) return;
  if (path === '*' || path.startsWith('inbox.') || path === 'accounts') MainWindow.reload();
  else if (path.startsWith('sidebar.')) MainWindow.renderSidebar().catch(() => {});
}

function switcherItems() {
  const { accounts, scope } = MainWindow;
  const effective = scope ?? accounts.filter(isUnified);
  return [
    { id: 'all', label: 'All accounts', icon: 'users', checked: scope === null },
    '-',
    ...accounts.map((address) => ({
      id: address,
      label: accountTitle(address),
      acct: SettingsStore.accountPrefs(address).color,
      checked: effective.includes(address),
    })),
  ];
}

// The switcher sits above the button: its bottom 6 px over the button's top, never above 8 px.
function placeSwitcher(button) {
  const menu = $('menu');
  const box = cssBox(button);
  menu.style.left = Math.max(MENU_MARGIN_PX, box.left) + 'px';
  menu.style.top = Math.max(MENU_MARGIN_PX, box.top - MENU_GAP_PX - menu.offsetHeight) + 'px';
}

function openSwitcher() {
  const button = $('account-btn');
  const box = cssBox(button);
  const onPick = (id) => {
    const next = switcherScope(
      id === 'all' ? null : id,
      MainWindow.accounts,
      MainWindow.scope,
      isUnified,
    );
    if (next !== undefined) MainWindow.setScope(next);
    PopupMenu.open(null, switcherItems(), PopupMenu.lastPoint, onPick);
    PopupMenu.anchor = button;
    placeSwitcher(button);
    return true;
  };
  PopupMenu.open(null, switcherItems(), { x: box.left, y: box.top }, onPick);
  PopupMenu.anchor = button;
  placeSwitcher(button);
}

function entryName(key) {
  const system = systemMailboxes.find((mailbox) => mailboxKey(mailbox.id) === key);
  if (system) return system.name;
  return MainWindow.scopeLabels.find((label) => label.id === key)?.name;
}

function openMailboxMenu(entry, event) {
  event.preventDefault();
  PopupMenu.close();
  const key = mailboxKey(entry.dataset.mailbox || null);
  const hidden = listSetting('sidebar.hidden');
  const items = [{ id: 'hide', label: 'Hide from sidebar', icon: 'eye-slash' }];
  for (const id of hidden) {
    const name = entryName(id);
    if (name !== undefined) items.push({ id: 'show:' + id, label: 'Show ' + name, icon: 'eye' });
  }
  PopupMenu.open(null, items, cssPoint(event), (id) => {
    if (id === 'hide') SettingsStore.set('sidebar.hidden', [...hidden, key]);
    else
      SettingsStore.set(
        'sidebar.hidden',
        hidden.filter((other) => other !== id.slice('show:'.length)),
      );
  });
}

function onMailboxClick(event) {
  const entry = event.target.closest('a.mailbox');
  if (entry) event.preventDefault();
  if (swallowClick) return;
  // The New label dialog comes with label management.
  if (event.target.closest('.label-add')) return;
  if (entry) MainWindow.openMailbox(entry.dataset.mailbox || null);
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

function setListWidth(width) {
  const clamped = clampListWidth(width);
  $('app').style.setProperty('--list-width', clamped + 'px');
  $('resizer').setAttribute('aria-valuenow', String(clamped));
  try {
    localStorage.setItem('listWidth', String(clamped));
  } catch {
    // Without storage the width lasts until the page goes.
  }
}

export function applyStoredListWidth() {
  let stored = null;
  try {
    stored = localStorage.getItem('listWidth');
  } catch {
    // Unreadable storage leaves the default width.
  }
  const width = storedListWidth(stored);
  if (width !== null) setListWidth(width);
}

function wireResizer() {
  const resizer = $('resizer');
  const pane = () => resizer.closest('.list-pane');
  // The zoom's scale while a drag runs, measured once at its start; null when none runs.
  let scale = null;
  const stop = () => {
    scale = null;
    resizer.classList.remove('dragging');
    document.body.classList.remove('resizing');
  };
  resizer.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    resizer.setPointerCapture?.(event.pointerId);
    scale = cssScale();
    resizer.classList.add('dragging');
    document.body.classList.add('resizing');
  });
  resizer.addEventListener('pointermove', (event) => {
    if (scale) setListWidth(cssPoint(event, scale).x - cssBox(pane(), scale).left);
  });
  resizer.addEventListener('pointerup', stop);
  resizer.addEventListener('pointercancel', stop);
  resizer.addEventListener('dblclick', () => setListWidth(LIST_WIDTH.initial));
  resizer.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    event.stopPropagation();
    const step = (event.shiftKey ? 40 : 10) * (event.key === 'ArrowLeft' ? -1 : 1);
    setListWidth(cssBox(pane()).width + step);
  });
}

export const MainWindow = {
  accounts: [],
  scope: null,
  mailbox: 'INBOX',
  search: null,
  thread: null,
  scopeLabels: [],
  accountLabels: new Map(),

  show(accounts) {
    MainWindow.accounts = [...accounts];
    const colourOf = (address) => SettingsStore.current.accounts?.[address]?.color;
    for (const [address, colour] of newAccountColours(accounts, colourOf)) {
      SettingsStore.setAccountPref(address, 'color', colour);
    }
    const kept = MainWindow.scope?.filter((address) => accounts.includes(address)) ?? [];
    MainWindow.scope = kept.length > 0 ? kept : null;
    refreshAccountButton();
    $('signin').hidden = true;
    $('app').hidden = false;
    MessageView.clear();
    MainWindow.reload();
    if (SettingsStore.get('onboarding.done') !== true && !Onboarding.isOpen()) Onboarding.start();
  },

  openMailbox(id) {
    MainWindow.mailbox = id;
    ThreadList.clearSeen();
    MainWindow.search = null;
    for (const field of document.querySelectorAll('#app .search input')) field.value = '';
    MessageView.clear();
    $('app').dataset.view = 'list';
    MainWindow.reload();
  },

  setScope(list) {
    const { accounts } = MainWindow;
    const members = (list ?? []).filter((address) => accounts.includes(address));
    const chosen = accounts.filter((address) => members.includes(address));
    MainWindow.scope = chosen.length > 0 && chosen.length < accounts.length ? chosen : null;
    refreshAccountButton();
    if (!isSystemMailbox(MainWindow.mailbox)) MainWindow.mailbox = 'INBOX';
    MainWindow.openMailbox(MainWindow.mailbox);
  },

  // One reload per burst of changes; a change during a running reload schedules the next one.
  reload() {
    if (reloadPending) return;
    reloadPending = setTimeout(runReload, RELOAD_DELAY_MS);
  },

  async renderSidebar() {
    const { accounts, scope } = MainWindow;
    // A render that started later owns the sidebar, so answers for an old scope are dropped.
    const mine = ++sidebarRenders;
    const rows = await invoke('labels', { accounts: scope });
    if (mine !== sidebarRenders) return;
    MainWindow.scopeLabels = rows.filter((row) => row.kind === 'user');
    const own = await Promise.all(
      accounts.map((address) => invoke('labels', { accounts: [address] })),
    );
    if (mine !== sidebarRenders) return;
    MainWindow.accountLabels = new Map(
      accounts.map((address, i) => [address, own[i].filter((row) => row.kind === 'user')]),
    );
    writeLabelStyles(rows.map((row) => row.color));
    MainWindow.updateBadge();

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
      MainWindow.scopeLabels.map((label) => ({ key: label.id, label })),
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

  // The badge counts the whole unified view, whatever the scope.
  async updateBadge() {
    let count = 0;
    if (SettingsStore.get('inbox.unreadBadge')) {
      try {
        const rows = await invoke('labels', { accounts: null });
        count = rows.find((row) => row.id === 'INBOX')?.unread ?? 0;
      } catch {
        return;
      }
    }
    await invoke('plugin:window|set_badge_count', badgeArgs(count)).catch(() => {});
  },

  scopePhrase() {
    const n = MainWindow.scope
      ? MainWindow.scope.length
      : MainWindow.accounts.filter(isUnified).length;
    if (n < 2) return '';
    return n === 2 ? ' in both accounts' : ` in all ${n} accounts`;
  },

  // Overlapping passes send several trues before their falses.
  syncing(active) {
    syncingCount = active ? syncingCount + 1 : Math.max(0, syncingCount - 1);
    $('sync-btn').classList.toggle('spinning', syncingCount > 0);
  },

  async openFromNotification(payload) {
    const { account, thread } = payload ?? {};
    if (SettingsWindow.isOpen()) SettingsWindow.close();
    if (account && MainWindow.scope && !MainWindow.scope.includes(account))
      MainWindow.setScope(null);
    if (MainWindow.mailbox !== 'INBOX' || MainWindow.search !== null)
      MainWindow.openMailbox('INBOX');
    await ThreadList.load();
    if (thread && ThreadList.rows.some((row) => row.id === thread)) MessageView.openThread(thread);
  },
};

export function init() {
  SettingsStore.onChange(onSettingsChange);
  const mailboxes = $('mailboxes');
  mailboxes.addEventListener('click', onMailboxClick);
  mailboxes.addEventListener('pointerdown', startDrag);
  mailboxes.addEventListener('contextmenu', (event) => {
    const entry = event.target.closest('a.mailbox');
    if (entry) openMailboxMenu(entry, event);
  });
  $('account-btn').addEventListener('click', openSwitcher);
  $('sync-btn').addEventListener('click', () => invoke('sync_now').catch(() => {}));
  $('settings-btn').addEventListener('click', () => SettingsWindow.open());
  $('view-btn').addEventListener('click', () =>
    SettingsStore.set('inbox.view', SettingsStore.get('inbox.view') === 'smart' ? 'list' : 'smart'),
  );
  for (const back of document.querySelectorAll('#app [data-back]')) {
    back.addEventListener('click', () => ($('app').dataset.view = back.dataset.back));
  }
  wireResizer();
  applyStoredListWidth();
}
