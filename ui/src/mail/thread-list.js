// The thread list: the rows of the current mailbox, search or the scheduled mail, in smart
// sections or date groups, drawn 80 rows at a time, paged from the server at its end, with the
// open thread or a multi-selection of up to 250 rows.
import { element } from '../components/dom.js';
import { formatSendTime } from '../components/send-time.js';
import { iconElement } from '../components/icons.js';
import { markMoreBelow } from '../components/more-below.js';
import { avatarOf, displayName } from '../components/people.js';
import { decodeEntities } from '../components/text.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { accountTitle } from './account-switcher.js';
import { rowButtons } from './action-buttons.js';
import { MailEvents, MailState, rowKey, sameThread, systemMailboxes } from './mail-state.js';

export const WINDOW_STEP = 80;
export const PICK_LIMIT = 250;
const OPEN_ROW_AHEAD = 40;
// More rows than a tall pane shows.
const FIRST_PAINT_ROWS = 24;
// Rows past the pane's last one that a search still draws before its first paint.
const SCREEN_SLACK_ROWS = 2;
const NEAR_END_PX = 400;
const PAGING_BACKOFF_MS = 60_000;
const DAY_MS = 24 * 3600 * 1000;

export const smartSections = [
  { id: 'pinned', title: 'Pinned', icon: 'push-pin' },
  { id: 'new', title: 'New', icon: 'envelope-simple' },
  { id: 'people', title: 'People', icon: 'user' },
  { id: 'notifications', title: 'Notifications', icon: 'bell' },
  { id: 'seen', title: 'Seen', icon: 'eye' },
];

const $ = (id) => document.getElementById(id);

let sequence = 0;
let renderWindow = WINDOW_STEP;
let renderedKey = null;
// The rows a search's render left for after its first paint: { list, rows, previous } or null.
let pendingRest = null;
// How many rows fill the pane, as the last search's painted rows gave it.
let screenRows = FIRST_PAINT_ROWS;
const paging = { loading: false, notBefore: 0, exhausted: new Set() };

const scheduledView = () => MailState.mailbox === 'SCHEDULED' && MailState.search === null;
const smartInbox = () =>
  SettingsStore.get('inbox.view') === 'smart' &&
  MailState.mailbox === 'INBOX' &&
  MailState.search === null;
const viewKey = () =>
  `${MailState.mailbox}|${MailState.search}|${(MailState.scope ?? []).join(',')}`;
const pagingKey = () =>
  `${MailState.mailbox}|${MailState.scope ? MailState.scope.join(',') : 'all'}`;
const picking = () => MailState.picked.size > 1;
const openIndex = () => MailState.rows.findIndex((row) => sameThread(row, MailState.thread));

function sectionOf(row) {
  if (row.starred && SettingsStore.get('inbox.pinnedOnTop')) return 'pinned';
  if (!row.unread && !MailState.seen.has(rowKey(row))) return 'seen';
  if (SettingsStore.get('inbox.splitUnread')) return row.primary ? 'people' : 'notifications';
  return 'new';
}

const sectionIndex = (row) => smartSections.findIndex((section) => section.id === sectionOf(row));

// Stable: by section, then newest first.
export function smartSort(rows) {
  return rows
    .map((row, i) => ({ row, i, s: sectionIndex(row) }))
    .sort((a, b) => a.s - b.s || b.row.date - a.row.date || a.i - b.i)
    .map(({ row }) => row);
}

const monthName = new Intl.DateTimeFormat(undefined, { month: 'long' });
const monthYear = new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' });

// The heading of a date group, under the clock `now`.
export function dateLabel(date, now = Date.now()) {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const m = midnight.getTime();
  if (date >= m) return 'Today';
  if (date >= m - DAY_MS) return 'Yesterday';
  if (date >= m - 6 * DAY_MS) return 'This week';
  const when = new Date(date);
  return when.getFullYear() === midnight.getFullYear()
    ? monthName.format(when)
    : monthYear.format(when);
}

const timeOfDay = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
const dayOfYear = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
const fullDate = new Intl.DateTimeFormat();

export function rowDate(date, now = Date.now()) {
  const when = new Date(date);
  if (!Number.isFinite(when.getTime())) return '';
  const today = new Date(now);
  if (when.toDateString() === today.toDateString()) return timeOfDay.format(when);
  if (when.getFullYear() === today.getFullYear()) return dayOfYear.format(when);
  return fullDate.format(when);
}

// The row account's user labels the row carries, without the one being viewed.
export function rowLabels(row, accountLabels, mailbox) {
  const carried = new Set(String(row.labels ?? '').split(' '));
  return (accountLabels.get(row.account) ?? []).filter(
    (label) => carried.has(label.id) && label.id !== mailbox && 'name:' + label.name !== mailbox,
  );
}

const isColour = (value) => typeof value === 'string' && /^#[0-9a-f]{6}$/i.test(value);

function chip(text, colour) {
  const label = element('span', 'row-label', text);
  if (isColour(colour)) label.dataset.color = colour.slice(1).toLowerCase();
  return label;
}

function rowElement(row, selected, multiAccount) {
  const entry = element('div', 'thread-row');
  entry.classList.toggle('unread', Boolean(row.unread));
  entry.classList.toggle('selected', selected);
  entry.setAttribute('role', 'option');
  entry.setAttribute('aria-selected', String(selected));
  entry.dataset.account = row.account;
  entry.dataset.id = row.id;
  const name = displayName(row.sender) || '(no sender)';
  const subject = row.subject || '(no subject)';
  entry.setAttribute('aria-label', `${row.unread ? 'Unread, ' : ''}${name}, ${subject}`);

  const ring = element('span', 'avatar-ring');
  if (multiAccount) {
    const colour = SettingsStore.accountPrefs(row.account).color;
    if (colour) ring.classList.add('acct-' + colour);
    ring.title = accountTitle(row.account);
  }
  ring.append(avatarOf(row.sender));

  const from = element('span', 'thread-top');
  from.append(element('span', 'thread-from', name));
  if (row.count > 1) from.append(element('span', 'thread-count', String(row.count)));
  if (row.starred) {
    const pin = iconElement('push-pin');
    pin.classList.add('thread-pin');
    from.append(pin);
  }

  const line = element('span', 'thread-line');
  line.append(element('span', 'thread-subject', subject));
  const labels = rowLabels(row, MailState.accountLabels, MailState.mailbox);
  for (const label of labels.slice(0, 2)) line.append(chip(label.name, label.color));
  if (labels.length > 2) line.append(chip('+' + (labels.length - 2)));

  const text = element('span', 'thread-text');
  text.append(from, line, element('span', 'thread-snippet', decodeEntities(row.snippet)));

  entry.append(
    element('span', 'thread-dot', ''),
    ring,
    text,
    element('span', 'thread-date', rowDate(row.date)),
  );
  if (!scheduledView()) entry.append(rowButtons(row));
  return entry;
}

function heading(text, icon) {
  const box = element('div', 'section');
  box.setAttribute('role', 'presentation');
  if (icon) box.append(iconElement(icon));
  box.append(element('span', 'section-title', text));
  return box;
}

function title() {
  if (MailState.search !== null) return 'Search: ' + MailState.search;
  const system = systemMailboxes.find((mailbox) => mailbox.id === MailState.mailbox);
  if (system) return system.name;
  return MailState.scopeLabels.find((label) => label.id === MailState.mailbox)?.name ?? '';
}

function renderToolbar() {
  $('list-title').textContent = title();
  const empty = $('empty-btn');
  const emptiable = ['TRASH', 'SPAM'].includes(MailState.mailbox) && MailState.search === null;
  empty.hidden = !emptiable;
  empty.textContent = MailState.mailbox === 'SPAM' ? 'Empty Spam' : 'Empty Trash';
  empty.disabled = MailState.rows.length === 0;
  const inbox = MailState.mailbox === 'INBOX' && MailState.search === null;
  $('view-btn').hidden = !inbox;
  $('cleanup-btn').hidden = !inbox;
}

function scheduledRow(item) {
  const draft = item.draft && typeof item.draft === 'object' ? item.draft : {};
  const fields = item.ui?.fields && typeof item.ui.fields === 'object' ? item.ui.fields : {};
  let snippet = 'Sends ' + formatSendTime(item.send_at);
  if (item.sending) snippet = 'Sending…';
  else if (item.error) snippet = "Couldn't send yet, trying again: " + item.error;
  return {
    account: item.account,
    id: `${item.account}:${item.id}`,
    subject: typeof fields.subject === 'string' ? fields.subject : '',
    sender: 'To: ' + (draft.to ?? ''),
    snippet,
    date: item.send_at,
    count: 1,
    unread: false,
    starred: false,
    primary: true,
    labels: '',
  };
}

const drawnCount = () => Math.max(renderWindow, openIndex() + OPEN_ROW_AHEAD);

function rowItem(row) {
  const selected = picking()
    ? MailState.picked.has(rowKey(row))
    : sameThread(row, MailState.thread);
  return rowElement(row, selected, MailState.accounts.length > 1);
}

// The run heading a row falls under: its smart section, its date group, or none.
function runOf(row) {
  if (smartInbox()) return smartSections[sectionIndex(row)];
  if (MailState.search !== null || scheduledView()) return null;
  return { title: dateLabel(row.date) };
}

// Rows with a heading before each run, continuing after `previous` (the last row drawn).
function runItems(rows, previous) {
  const items = [];
  let last = previous && runOf(previous)?.title;
  for (const row of rows) {
    const run = runOf(row);
    if (run && run.title !== last) items.push(heading(run.title, run.icon));
    last = run?.title;
    items.push(rowItem(row));
  }
  return items;
}

// Scrolling near the end draws the next 80 rows after those drawn, without redrawing them; a
// smart inbox whose rows moved section since they were sorted is drawn afresh.
function grow(list, drawn) {
  renderWindow += WINDOW_STEP;
  const { rows } = MailState;
  const fresh = rows.slice(drawn, drawnCount());
  const previous = rows[drawn - 1];
  const resorted = smartInbox() && fresh.some((row) => sectionIndex(row) < sectionIndex(previous));
  if (resorted || renderedKey !== viewKey()) ThreadList.render();
  else list.append(...runItems(fresh, previous));
}

// Draws `count` more of the rows a search left for later (all of them without a count).
function drawRest(count = Infinity) {
  if (!pendingRest) return;
  const { list, rows } = pendingRest;
  const taken = rows.splice(0, count);
  list.append(...runItems(taken, pendingRest.previous));
  pendingRest.previous = taken.at(-1);
  if (rows.length === 0) pendingRest = null;
}

// Measured after a paint, when reading the layout costs nothing: the pane's height over the
// distance from one row to the next.
function measureScreenRows(list) {
  const [first, second] = list.querySelectorAll(':scope > .thread-row');
  const pitch = second ? second.offsetTop - first.offsetTop : 0;
  if (pitch > 0) screenRows = Math.ceil(list.clientHeight / pitch) + SCREEN_SLACK_ROWS;
}

// A typed search paints the rows that fit the pane first: every row in that frame costs style,
// layout and paint before the results show. The others follow after that paint, a pane's worth
// per task, so that building them never holds back the next frame for long.
function drawInTwoSteps(list, drawn) {
  const first = Math.max(screenRows, openIndex() + 1);
  list.replaceChildren(...runItems(drawn.slice(0, first), null));
  const pending = { list, rows: drawn.slice(first), previous: drawn[first - 1] };
  pendingRest = pending;
  const next = () => {
    if (pendingRest !== pending) return;
    drawRest(screenRows);
    if (pendingRest === pending) setTimeout(next);
  };
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (pendingRest !== pending) return;
      measureScreenRows(list);
      next();
    }),
  );
}

function nearEnd(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_END_PX;
}

// The newest list load, for callers whose own load a later one overtook.
let newestLoad = Promise.resolve();

// `before`, when given, is awaited before the answer is drawn (the labels the rows show).
async function loadList(before) {
  const mine = ++sequence;
  try {
    if (scheduledView()) {
      const items = await invoke('scheduled', { accounts: MailState.scope });
      await before;
      if (mine !== sequence) return;
      MailState.scheduled = new Map(items.map((item) => [`${item.account}:${item.id}`, item]));
      MailState.rows = items.map(scheduledRow);
      ThreadList.render();
      return;
    }
    const rows =
      MailState.search !== null
        ? await invoke('search', { query: MailState.search, accounts: MailState.scope })
        : await invoke('threads', { label: MailState.mailbox, accounts: MailState.scope });
    await before;
    // A load that started later owns the list.
    if (mine !== sequence) return;
    MailState.rows = smartInbox() ? smartSort(rows) : rows;
  } catch (error) {
    // The list keeps what it showed; the next change of mail loads it again. A search's own
    // failure goes to the search, which reports it.
    if (mine === sequence && MailState.search !== null) throw error;
    return;
  }
  ThreadList.render();
  const list = $('threads');
  if (list.scrollHeight <= list.clientHeight) ThreadList.loadMore();
}

export const ThreadList = {
  sectionOf,

  load(before) {
    newestLoad = loadList(before);
    return newestLoad;
  },

  // Resolves once the newest load has ended and none started after it: a caller whose own load
  // a later one overtook then finds the rows that load drew.
  async settled() {
    let seen = null;
    while (seen !== newestLoad) {
      seen = newestLoad;
      await seen.catch(() => {});
    }
  },

  // Live search results arriving elsewhere make any list load in flight stale.
  advanceSequence() {
    return ++sequence;
  },

  render() {
    pendingRest = null;
    renderToolbar();
    const list = $('threads');
    const { rows } = MailState;
    if (rows.length === 0) {
      renderedKey = viewKey();
      list.replaceChildren(
        element('span', 'empty', MailState.search !== null ? 'No results' : 'No messages'),
      );
      return;
    }
    if (renderedKey !== viewKey()) {
      renderedKey = viewKey();
      renderWindow = WINDOW_STEP;
    }
    const drawn = rows.slice(0, drawnCount());
    if (smartInbox()) {
      const items = [];
      for (const section of smartSections) {
        const members = drawn.filter((row) => sectionOf(row) === section.id);
        if (members.length === 0) continue;
        items.push(heading(section.title, section.icon), ...members.map(rowItem));
      }
      list.replaceChildren(...items);
    } else if (MailState.search !== null) drawInTwoSteps(list, drawn);
    else list.replaceChildren(...runItems(drawn, null));
  },

  async loadMore() {
    if (paging.loading || MailState.search !== null || MailState.mailbox === 'SCHEDULED') return;
    const key = pagingKey();
    if (paging.exhausted.has(key) || Date.now() < paging.notBefore) return;
    paging.loading = true;
    try {
      const [count, more] = await invoke('load_more', {
        accounts: MailState.scope,
        label: MailState.mailbox,
      });
      if (!more) paging.exhausted.add(key);
      if (count !== 0) MailEvents.emit('reload');
    } catch {
      paging.notBefore = Date.now() + PAGING_BACKOFF_MS;
    } finally {
      paging.loading = false;
    }
  },

  removeRow(key) {
    const { rows } = MailState;
    const at = rows.findIndex((row) => rowKey(row) === key);
    if (at < 0) return;
    const wasOpen = sameThread(rows[at], MailState.thread);
    rows.splice(at, 1);
    MailState.picked.delete(key);
    if (wasOpen) {
      const listOnly = $('app').dataset.view === 'list';
      if (listOnly || rows.length === 0) {
        MailEvents.emit('clear-reader');
        $('app').dataset.view = 'list';
      } else {
        const next = rows[Math.min(at, rows.length - 1)];
        MailEvents.emit('open-thread', { account: next.account, id: next.id });
      }
    }
    ThreadList.render();
  },

  select(key, range) {
    const { picked, rows } = MailState;
    const open = MailState.thread ? rowKey(MailState.thread) : null;
    if (picked.size === 0 && open) picked.add(open);
    const anchor = MailState.anchor ?? open;
    const from = anchor === null ? -1 : rows.findIndex((row) => rowKey(row) === anchor);
    const to = rows.findIndex((row) => rowKey(row) === key);
    if (range && from >= 0 && to >= 0) {
      const step = from <= to ? 1 : -1;
      for (let i = from; i !== to + step && picked.size < PICK_LIMIT; i += step)
        picked.add(rowKey(rows[i]));
    } else if (!picked.has(key) && picked.size >= PICK_LIMIT) {
      Toast.show('You can select up to 250 emails at once');
      return;
    } else {
      if (picked.has(key)) picked.delete(key);
      else picked.add(key);
      MailState.anchor = key;
    }
    if (picked.size > 1) {
      ThreadList.showPicked();
      return;
    }
    const [remaining] = picked;
    picked.clear();
    const row = remaining && rows.find((candidate) => rowKey(candidate) === remaining);
    if (row && !sameThread(row, MailState.thread))
      MailEvents.emit('open-thread', { account: row.account, id: row.id });
    else ThreadList.render();
  },

  selectAll() {
    if (scheduledView() || MailState.rows.length === 0) return;
    const first = MailState.rows.slice(0, PICK_LIMIT);
    if (first.length === 1) {
      MailEvents.emit('open-thread', { account: first[0].account, id: first[0].id });
      return;
    }
    MailState.picked = new Set(first.map(rowKey));
    ThreadList.showPicked();
    if (MailState.rows.length > PICK_LIMIT)
      Toast.show('Selected the first 250 emails, the most Zarvo changes at once');
  },

  clearSelection() {
    if (MailState.picked.size === 0) return;
    MailState.picked.clear();
    MailEvents.emit('clear-reader');
    ThreadList.render();
  },

  showPicked() {
    MailEvents.emit('show-picked');
    ThreadList.render();
  },

  clearSeen() {
    MailState.seen.clear();
  },

  init() {
    const list = $('threads');
    markMoreBelow(list);
    list.addEventListener('click', (event) => {
      const target = event.target.closest('.thread-row');
      if (!target) return;
      const row = MailState.rows.find(
        (candidate) =>
          candidate.account === target.dataset.account && candidate.id === target.dataset.id,
      );
      if (!row) return;
      // On Linux the key written "cmd" is Ctrl.
      if ((event.ctrlKey || event.metaKey || event.shiftKey) && !scheduledView())
        ThreadList.select(rowKey(row), event.shiftKey);
      else MailEvents.emit('open-thread', { account: row.account, id: row.id });
    });
    list.addEventListener('scroll', () => {
      if (!nearEnd(list)) return;
      drawRest();
      const drawn = list.querySelectorAll('.thread-row').length;
      if (drawn < MailState.rows.length) grow(list, drawn);
      else ThreadList.loadMore();
    });
  },
};
