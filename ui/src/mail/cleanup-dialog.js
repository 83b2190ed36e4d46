// The Inbox clean-up: the sorting model files the newest Inbox threads into groups, the dialog
// lists the groups worth archiving with every thread ticked, and one click per group archives
// them, each with its own Undo. The request can take a minute, so it keeps running while the
// dialog is minimised, and the status pill says when it is done. Loaded on first use.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { invoke } from '../base/bridge.js';

export const cleanupGroups = [
  {
    group: 'newsletter',
    title: 'Newsletters',
    icon: 'news',
    description: 'Marketing, newsletters and digests',
  },
  {
    group: 'notification',
    title: 'Notifications',
    icon: 'bell',
    description: 'Receipts, alerts, codes and app updates',
  },
  {
    group: 'done',
    title: 'Done',
    icon: 'circle-check',
    description: 'Conversations that need nothing more from you',
  },
];

const plural = (n, one, many) => (n === 1 ? one : many);

// The name before the address, without its quotes; the whole text when there is none.
export function senderName(sender) {
  const text = String(sender ?? '');
  let name = text.split('<')[0].trim();
  if (name.startsWith('"')) name = name.slice(1);
  if (name.endsWith('"')) name = name.slice(0, -1);
  return name || text;
}

// Archives the items (or puts them back into the Inbox): one `modify_many` per account, in the
// order of each account's first item, all at once. Answers the items whose account's call went
// through, how many failed, and the first failure's text in account order.
export async function moveItems(items, toInbox) {
  const byAccount = new Map();
  for (const item of items) {
    if (!byAccount.has(item.account)) byAccount.set(item.account, []);
    byAccount.get(item.account).push(item);
  }
  const groups = [...byAccount];
  const answers = await Promise.allSettled(
    groups.map(([account, list]) =>
      invoke('modify_many', {
        account,
        ids: list.map((item) => item.id),
        add: toInbox ? ['INBOX'] : [],
        remove: toInbox ? [] : ['INBOX'],
        trash: false,
      }),
    ),
  );
  const outcome = { done: [], failed: 0, error: null };
  answers.forEach((answer, i) => {
    const list = groups[i][1];
    if (answer.status === 'fulfilled') {
      outcome.done.push(...list);
    } else {
      outcome.failed += list.length;
      outcome.error ??= String(answer.reason);
    }
  });
  return outcome;
}

const dialog = () => document.getElementById('cleanup');
const pill = () => document.getElementById('cleanup-status');

let context = { scope: () => null, toast: null };
// The one run: its result (the items, or null while waiting) and its error text (or null).
let run = null;
const finished = () => run !== null && (run.result !== null || run.error !== null);

function button(className, label, icon) {
  const b = element('button', className);
  b.type = 'button';
  if (icon) b.append(iconElement(icon));
  b.append(element('span', '', label));
  return b;
}

function notice(icon, text) {
  const box = element('div', 'cu-notice');
  box.append(iconElement(icon), element('p', '', text));
  return box;
}

function waiting() {
  const box = element('div', 'cu-waiting');
  const minimise = button('secondary', 'Minimise', 'arrows-diagonal-minimize-2');
  minimise.classList.add('cu-minimise');
  minimise.addEventListener('click', () => dialog().close());
  box.append(
    element('span', 'cu-spinner'),
    element('p', 'cu-waiting-title', 'Sorting your Inbox with AI…'),
    element(
      'p',
      'cu-waiting-note',
      "This reads the sender, subject and preview of your newest Inbox emails. It can take a minute: minimise this and keep working, and Zarvo lets you know when it's done.",
    ),
    minimise,
  );
  return box;
}

const rowBoxes = (section) => [...section.querySelectorAll('.cu-row input')];

function updateGroup(section) {
  const boxes = rowBoxes(section);
  const chosen = boxes.filter((box) => box.checked).length;
  const all = section.querySelector('.cu-all');
  all.checked = chosen === boxes.length && chosen > 0;
  all.indeterminate = chosen > 0 && chosen < boxes.length;
  section.querySelector('.cu-count').textContent =
    chosen === boxes.length ? String(chosen) : `${chosen} of ${boxes.length}`;
  section.querySelector('.cu-archive').disabled = chosen === 0;
}

function undoNote(items) {
  const note = element('div', 'cu-note');
  let waitingItems = items;
  const undo = button('cu-undo', 'Undo');
  undo.addEventListener('click', async () => {
    undo.disabled = true;
    const { done, error } = await moveItems(waitingItems, true);
    waitingItems = waitingItems.filter((item) => !done.includes(item));
    if (waitingItems.length === 0) {
      text.textContent = 'Moved back to your Inbox';
      undo.remove();
      return;
    }
    context.toast?.show(error);
    undo.disabled = false;
  });
  const text = element(
    'span',
    'cu-note-text',
    `Archived ${items.length} ${plural(items.length, 'email', 'emails')}`,
  );
  note.append(iconElement('check'), text, undo);
  return note;
}

async function archive(section) {
  const boxes = rowBoxes(section).filter((box) => box.checked);
  if (boxes.length === 0) return;
  const go = section.querySelector('.cu-archive');
  go.disabled = true;
  const items = boxes.map((box) => ({ account: box.dataset.account, id: box.dataset.id, box }));
  const { done, failed, error } = await moveItems(items, false);
  for (const item of done) item.box.closest('.cu-row').remove();
  if (failed > 0) context.toast?.show(`Couldn't archive ${failed} of ${items.length}: ${error}`);
  go.disabled = false;
  if (done.length > 0) {
    section.before(undoNote(done.map(({ account, id }) => ({ account, id }))));
  }
  if (rowBoxes(section).length === 0) section.remove();
  else updateGroup(section);
}

function groupSection(group, items, open) {
  const section = element('section', 'cu-group');
  section.dataset.group = group.group;
  section.classList.toggle('open', open);
  const head = element('header', 'cu-head');
  const all = document.createElement('input');
  all.type = 'checkbox';
  all.className = 'cu-all';
  all.checked = true;
  all.setAttribute('aria-label', `Select all ${group.title}`);
  const icon = element('span', 'cu-icon');
  icon.append(iconElement(group.icon));
  const what = element('div', 'cu-what');
  what.append(
    element('strong', 'cu-title', group.title),
    element('span', 'cu-desc', group.description),
  );
  const go = element('button', 'primary cu-archive', 'Archive');
  go.type = 'button';
  const caret = iconElement('caret-down');
  caret.classList.add('cu-caret');
  head.append(all, icon, what, element('span', 'cu-count', String(items.length)), go, caret);

  const rows = element('div', 'cu-rows');
  const list = element('div', 'cu-list');
  for (const item of items) {
    const row = element('label', 'cu-row');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.dataset.account = item.account;
    box.dataset.id = item.id;
    row.append(
      box,
      element('strong', 'cu-sender', senderName(item.sender)),
      element('span', 'cu-subject', item.subject || '(no subject)'),
    );
    list.append(row);
  }
  rows.append(list);
  section.append(head, rows);

  head.addEventListener('click', (event) => {
    if (event.target.closest('.cu-all, .cu-archive')) return;
    section.classList.toggle('open');
  });
  all.addEventListener('change', () => {
    for (const box of rowBoxes(section)) box.checked = all.checked;
    updateGroup(section);
  });
  list.addEventListener('change', () => updateGroup(section));
  go.addEventListener('click', () => archive(section));
  return section;
}

function resultView(items) {
  const groups = cleanupGroups
    .map((group) => ({ group, items: items.filter((item) => item.group === group.group) }))
    .filter(({ items: listed }) => listed.length > 0);
  if (groups.length === 0) return [notice('circle-check', 'Your Inbox already looks tidy.')];
  const sections = groups.map(({ group, items: listed }, i) =>
    groupSection(group, listed, i === 0),
  );
  const k = items.filter((item) => item.group === 'keep').length;
  const keep = element(
    'p',
    'cu-keep',
    `${k} ${plural(k, 'email stays', 'emails stay')} in your Inbox. Archived mail stays in All Mail.`,
  );
  return [...sections, keep];
}

function draw() {
  const body = dialog().querySelector('.cu-body');
  if (run.error !== null) body.replaceChildren(notice('alert-circle', run.error));
  else if (run.result === null) body.replaceChildren(waiting());
  else body.replaceChildren(...resultView(run.result));
}

function drawPill() {
  const box = pill();
  if (run === null || dialog().open) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  const texts = element('div', 'pill-texts');
  let lead;
  if (!finished()) {
    lead = element('span', 'cu-spinner small');
    texts.append(
      element('strong', '', 'Sorting your Inbox'),
      element('span', '', 'You can keep working'),
    );
  } else if (run.error !== null) {
    lead = iconElement('alert-circle');
    texts.append(
      element('strong', '', "Couldn't sort your Inbox"),
      element('span', '', 'Click to see why'),
    );
  } else {
    lead = iconElement('circle-check');
    const n = run.result.filter((item) => item.group !== 'keep').length;
    texts.append(
      element('strong', '', 'Your Inbox is sorted'),
      element(
        'span',
        '',
        n === 0 ? 'Nothing to archive' : `${n} ${plural(n, 'email', 'emails')} to review`,
      ),
    );
  }
  box.replaceChildren(lead, texts);
  if (finished()) {
    const dismiss = element('button', 'icon pill-dismiss');
    dismiss.type = 'button';
    dismiss.setAttribute('aria-label', 'Dismiss');
    dismiss.append(iconElement('x'));
    box.append(dismiss);
  }
  box.hidden = false;
}

function build() {
  const box = dialog();
  const header = element('header', 'cu-header');
  const badge = element('span', 'cu-badge');
  badge.append(iconElement('message-ai'));
  const heading = element('h2', '', 'Clean up your Inbox');
  heading.id = 'cleanup-title';
  const titles = element('div', 'cu-titles');
  titles.append(
    heading,
    element(
      'p',
      '',
      "Archive what you don't need in your Inbox. Nothing moves until you click Archive.",
    ),
  );
  const close = element('button', 'icon cu-close');
  close.type = 'button';
  close.setAttribute('aria-label', 'Close');
  close.append(iconElement('x'));
  close.addEventListener('click', () => box.close());
  header.append(badge, titles, close);
  box.setAttribute('aria-labelledby', 'cleanup-title');
  box.replaceChildren(header, element('div', 'cu-body'));
  // A click on the dialog itself, outside its content, is a click on the backdrop.
  box.addEventListener('click', (event) => {
    if (event.target === box) box.close();
  });
  box.addEventListener('close', () => {
    if (finished()) run = null;
    drawPill();
  });
  pill().setAttribute('role', 'status');
  pill().addEventListener('click', (event) => {
    if (event.target.closest('.pill-dismiss')) {
      run = null;
      drawPill();
      return;
    }
    CleanupDialog.open();
  });
}

export const CleanupDialog = {
  // Once, before the first open: `scope` gives the main window's account scope, `toast` is the
  // page's Toast.
  init({ scope, toast }) {
    context = { scope, toast };
    build();
  },

  open() {
    const box = dialog();
    if (!box.open) box.showModal();
    drawPill();
    if (run) {
      draw();
      return;
    }
    const mine = { result: null, error: null };
    run = mine;
    draw();
    invoke('ai_cleanup', { accounts: context.scope() })
      .then(
        (items) => (mine.result = Array.isArray(items) ? items : []),
        (error) => (mine.error = String(error)),
      )
      .then(() => {
        if (run !== mine) return;
        if (box.open) draw();
        else drawPill();
      });
  },

  isOpen: () => dialog().open,
};
