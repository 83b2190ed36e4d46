import { MainWindow } from './main-window.js';
import { ThreadList } from './thread-list.js';

const app = () => document.getElementById('app');
const reader = () => document.getElementById('reader');

// The reader: for now it shows the open thread's subject.
export const MessageView = {
  clear() {
    MainWindow.thread = null;
    reader().replaceChildren();
    delete app().dataset.open;
  },

  // Threads are not cached yet.
  clearCache() {},

  openThread(id) {
    const row = ThreadList.rows.find((candidate) => candidate.id === id);
    MainWindow.thread = id;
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
