// The notice over the list while a mail store is being rebuilt (the first start after an
// upgrade): one line per account with how far it has got, until the core says it is ready.
import { element } from '../components/dom.js';
import { Toast } from '../components/toast.js';

const RELEASE_MS = 2000;

// account -> { done, total }
const updating = new Map();
// Accounts whose store was ready before the first status arrived.
const finished = new Set();

function render() {
  const notice = document.getElementById('store-notice');
  notice.replaceChildren(
    ...[...updating].map(([account, { done, total }]) => {
      const line = element('div', 'store-notice-line');
      line.append(element('span', 'store-notice-text', `Updating the mail store of ${account}…`));
      if (total > 0) {
        const bar = element('progress', 'store-notice-bar');
        bar.max = total;
        bar.value = done;
        line.append(
          bar,
          element('span', 'store-notice-share', `${Math.floor((100 * done) / total)}%`),
        );
      }
      return line;
    }),
  );
  notice.hidden = updating.size === 0;
}

// Runs `then` once the list has drawn something, so that the pane never stands empty between
// the notice and the mail (at most RELEASE_MS later, whatever the list does).
function afterRows(then) {
  const list = document.getElementById('threads');
  if (list.firstElementChild) {
    then();
    return;
  }
  const done = () => {
    watch.disconnect();
    clearTimeout(timer);
    then();
  };
  const watch = new MutationObserver(() => {
    if (list.firstElementChild) done();
  });
  watch.observe(list, { childList: true });
  const timer = setTimeout(done, RELEASE_MS);
}

export const StoreNotice = {
  // From the `status` answer: the stores being rebuilt as the page starts.
  start(list = []) {
    for (const { account, done, total } of list) {
      if (!finished.has(account)) updating.set(account, { done, total });
    }
    render();
  },

  // A "store-updating" event.
  update({ account, done, total, ready, error }) {
    if (!ready) {
      updating.set(account, { done, total });
      render();
      return;
    }
    updating.delete(account);
    finished.add(account);
    if (error) Toast.show(error);
    if (updating.size > 0) render();
    else afterRows(render);
  },
};
