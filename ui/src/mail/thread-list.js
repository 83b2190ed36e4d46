import { invoke } from '../shell/bridge.js';
import { MainWindow, systemMailboxes } from './main-window.js';
import { MessageView } from './message-view.js';

// The thread list of the current mailbox and scope: one plain row per thread for now.
let sequence = 0;

function rowElement(row) {
  const element = document.createElement('div');
  element.className = 'thread-row';
  element.setAttribute('role', 'option');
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

// The list's heading: the search, else the mailbox's name as the sidebar shows it.
function title() {
  if (MainWindow.search !== null) return 'Search: ' + MainWindow.search;
  const system = systemMailboxes.find((mailbox) => mailbox.id === MainWindow.mailbox);
  if (system) return system.name;
  const entry = [...document.querySelectorAll('#mailboxes a.mailbox')].find(
    (link) => link.dataset.mailbox === MainWindow.mailbox,
  );
  return entry?.querySelector('.mailbox-name').textContent ?? '';
}

export const ThreadList = {
  rows: [],

  async load() {
    const mine = ++sequence;
    let rows;
    try {
      rows = await invoke('threads', { label: MainWindow.mailbox, accounts: MainWindow.scope });
    } catch {
      // The list keeps what it showed; the next change of mail loads it again.
      return;
    }
    // A load that started later owns the list.
    if (mine !== sequence) return;
    ThreadList.rows = rows;
    document.getElementById('list-title').textContent = title();
    document.getElementById('threads').replaceChildren(...rows.map(rowElement));
  },

  // Nothing is marked as seen yet, so there is nothing to forget.
  clearSeen() {},

  init() {
    document.getElementById('threads').addEventListener('click', (event) => {
      const row = event.target.closest('.thread-row');
      if (row) MessageView.openThread(row.dataset.id);
    });
  },
};
