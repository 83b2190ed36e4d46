// The main window's page state, shared by its panes, and the requests the panes make of one
// another: a pane never imports another pane, it reads this state and emits a request that the
// main window, which composes the panes, answers.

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

export const MailState = {
  // The signed-in addresses, and the scope: null for the unified view, else a list of them.
  accounts: [],
  scope: null,
  // A mailbox id, or null for All Mail.
  mailbox: 'INBOX',
  search: null,
  // The rows the list shows; a row, like the open thread, is known by its account and id.
  rows: [],
  thread: null,
  // The user labels of the scope, and of each account alone.
  scopeLabels: [],
  accountLabels: new Map(),
  // The multi-selection (row keys, at most 250) and its anchor; the threads opened, and so
  // marked read, since the mailbox was entered; the SCHEDULED view's items by row id.
  picked: new Set(),
  anchor: null,
  seen: new Set(),
  scheduled: new Map(),
};

export const sameThread = (a, b) => Boolean(a && b) && a.account === b.account && a.id === b.id;

// A row's key among the rows of several accounts, whose thread ids may coincide.
export const rowKey = (row) => row.account + ' ' + row.id;

const handlers = new Map();

// Requests: "open-mailbox" (id), "set-scope" (list or null), "open-thread" ({account, id}),
// "clear-reader", "render-list", "render-sidebar", "reload", "show-picked", "remove-row" (row
// key), "modify-thread" ({row, add, remove}), "run-action" (action, or {action, key}),
// "mailbox-action" ({action, mailbox, name, point}), "new-label", "edit-scheduled" (row id),
// "reply" ({kind, index}: a message of the open thread), "open-draft" ({account, id}: answers
// whether the thread's draft opened in the composer),
// "load-list" (answers ThreadList.load's promise), "outdate-list" (drops the list load under
// way), "mark-sidebar" (marks the current entry, or none while searching), "focus-search" (the
// search key: the displayed field takes the focus, its text selected), "undo",
// "select-all", "open-palette", "show-accounts" (the signed-in addresses, after one was added
// or signed out), "add-account" and "sign-out" (address; both answer when their flow ends).
// A request answers what its handler answers (a promise for the asynchronous ones).
export const MailEvents = {
  on(request, handler) {
    handlers.set(request, handler);
  },
  emit(request, detail) {
    return handlers.get(request)?.(detail);
  },
};
