import { invoke } from './bridge.js';
import { MainWindow } from './main-window.js';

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
    document.getElementById('threads').replaceChildren(...rows.map(rowElement));
  },

  // Nothing is marked as seen yet, so there is nothing to forget.
  clearSeen() {},
};
