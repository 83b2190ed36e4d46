// The thread list of the current mailbox and scope: one plain row per thread for now.
import { invoke } from '../shell/bridge.js';
import { MailEvents, MailState, systemMailboxes } from './mail-state.js';

let sequence = 0;

function rowElement(row) {
  const element = document.createElement('div');
  element.className = 'thread-row';
  element.setAttribute('role', 'option');
  element.dataset.account = row.account;
  element.dataset.id = row.id;
  const from = document.createElement('span');
  from.className = 'thread-from';
  from.textContent = row.sender;
  const subject = document.createElement('span');
  subject.className = 'thread-subject';
  subject.textContent = row.subject;
  element.append(from, subject);
  return element;
}

// The list's heading: the search, else the mailbox's name as the sidebar names it.
function title() {
  if (MailState.search !== null) return 'Search: ' + MailState.search;
  const system = systemMailboxes.find((mailbox) => mailbox.id === MailState.mailbox);
  if (system) return system.name;
  return MailState.scopeLabels.find((label) => label.id === MailState.mailbox)?.name ?? '';
}

export const ThreadList = {
  async load() {
    const mine = ++sequence;
    let rows;
    try {
      rows = await invoke('threads', { label: MailState.mailbox, accounts: MailState.scope });
    } catch {
      // The list keeps what it showed; the next change of mail loads it again.
      return;
    }
    // A load that started later owns the list.
    if (mine !== sequence) return;
    MailState.rows = rows;
    document.getElementById('list-title').textContent = title();
    document.getElementById('threads').replaceChildren(...rows.map(rowElement));
  },

  // Nothing is marked as seen yet, so there is nothing to forget.
  clearSeen() {},

  init() {
    document.getElementById('threads').addEventListener('click', (event) => {
      const row = event.target.closest('.thread-row');
      if (row) MailEvents.emit('open-thread', { account: row.dataset.account, id: row.dataset.id });
    });
  },
};
