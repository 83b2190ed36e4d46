// The reader: for now it shows the open thread's subject.
import { MailState, sameThread } from './mail-state.js';

const app = () => document.getElementById('app');
const reader = () => document.getElementById('reader');

export const MessageView = {
  clear() {
    MailState.thread = null;
    reader().replaceChildren();
    delete app().dataset.open;
  },

  // Threads are not cached yet.
  clearCache() {},

  // `thread` is {account, id}, as a row of the list is known.
  openThread(thread) {
    const row = MailState.rows.find((candidate) => sameThread(candidate, thread));
    MailState.thread = { account: thread.account, id: thread.id };
    const subject = document.createElement('h1');
    subject.className = 'reader-subject';
    subject.textContent = row?.subject ?? '';
    reader().replaceChildren(subject);
    app().dataset.open = '';
    app().dataset.view = 'reader';
  },

  // Neighbouring threads are not fetched ahead yet.
  prefetchNeighbours() {},
};
