// A scheduled mail taken off its schedule for editing exists only in the open composer and in
// Gmail's Drafts. Its latest state is kept in local storage until it is back on its schedule,
// sent or dropped, so a reload or a quit that skipped the composer's own path loses nothing.
const KEY = 'taken-scheduled';

// `record`: account, draftId, sendAt, draft (with attachments), ui. Attachments too large for
// the storage are left out and marked, so the mail is then kept only in Drafts.
export function rememberTaken(record) {
  try {
    localStorage.setItem(KEY, JSON.stringify(record));
  } catch {
    try {
      const draft = { ...record.draft, attachments: [] };
      localStorage.setItem(KEY, JSON.stringify({ ...record, draft, attachmentsLeft: true }));
    } catch {
      // Nothing can be kept; the mail is still in Drafts.
    }
  }
}

export function takenRecord() {
  try {
    return JSON.parse(localStorage.getItem(KEY) ?? 'null');
  } catch {
    return null;
  }
}

// Only a composition that was taken off its schedule clears the record.
export function forgetTaken(c) {
  if (c && c.resumeAt === null) return;
  try {
    localStorage.removeItem(KEY);
  } catch {
    // Storage is unavailable; there was nothing kept either.
  }
}
