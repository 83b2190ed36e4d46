// Searching mail from the two search fields. While the user types, the local store answers and
// the senders that match are offered as "from:" suggestions; Return shows the local answer again
// and asks Gmail, whose answer replaces it. Each answer carries a sequence number, so only the
// newest request ever reaches the list.
import { element } from '../components/dom.js';
import { avatarOf, displayName, senderAddress } from '../components/people.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { MailEvents, MailState } from './mail-state.js';

const LIVE_DELAY_MS = 60;
const BLUR_CLOSE_MS = 120;

let liveTimer = null;
let blurTimer = null;
let liveSequence = 0;
// When the last key went down: the wait runs from the keystroke, not from the input event after it.
let keyAt = -Infinity;
// The open suggestions: the form they hang under, the sender texts and the highlighted index.
let open = null;

const forms = () => [...document.querySelectorAll('#app form.search')];
const fieldOf = (form) => form.querySelector('input');

// The first search form that is displayed (the list pane's in narrow windows), else the top one.
function activeForm() {
  const all = forms();
  return all.find((form) => form.getClientRects().length > 0) ?? all[0];
}

function setText(text) {
  for (const form of forms()) fieldOf(form).value = text;
}

function closeSuggestions() {
  open = null;
  for (const box of document.querySelectorAll('#app .suggest')) box.remove();
}

function option(sender, highlighted) {
  const button = element('button', 'suggest-option');
  button.type = 'button';
  button.tabIndex = -1;
  button.setAttribute('role', 'option');
  button.setAttribute('aria-selected', String(highlighted));
  button.classList.toggle('active', highlighted);
  const chip = element('span', 'suggest-chip');
  chip.append(
    element('span', 'suggest-from', 'from:'),
    element('span', 'suggest-name', displayName(sender)),
  );
  button.append(avatarOf(sender), chip, element('span', 'suggest-address', senderAddress(sender)));
  // Pressing keeps the focus in the field.
  button.addEventListener('mousedown', (event) => {
    event.preventDefault();
    choose(sender);
  });
  return button;
}

function drawSuggestions() {
  for (const box of document.querySelectorAll('#app .suggest')) box.remove();
  if (!open || open.senders.length === 0) return;
  const box = element('div', 'suggest');
  box.setAttribute('role', 'listbox');
  box.setAttribute('aria-label', 'Senders');
  box.append(...open.senders.map((sender, i) => option(sender, i === open.index)));
  open.form.append(box);
}

function choose(sender) {
  const { form } = open;
  fieldOf(form).value = 'from:' + senderAddress(sender);
  closeSuggestions();
  form.requestSubmit();
}

async function liveSearch(form, query) {
  const mine = ++liveSequence;
  const args = { query, accounts: MailState.scope };
  let rows, senders;
  try {
    [rows, senders] = await Promise.all([
      invoke('search_local', args),
      invoke('suggest_senders', args),
    ]);
  } catch {
    // Typing on asks again; the list keeps what it showed.
    return;
  }
  if (mine !== liveSequence) return;
  MailState.search = query;
  MailEvents.emit('mark-sidebar');
  // A server answer still under way would replace these newer rows.
  MailEvents.emit('outdate-list');
  MailState.rows = rows;
  MailEvents.emit('render-list');
  // A box drawn under a field the user has left would never close.
  if (document.activeElement !== fieldOf(form)) return;
  open = { form, senders: query.includes('from:') ? [] : senders, index: -1 };
  drawSuggestions();
}

function leaveSearch() {
  MailState.search = null;
  MailEvents.emit('mark-sidebar');
  MailEvents.emit('outdate-list');
  MailEvents.emit('clear-reader');
  MailEvents.emit('reload');
}

function onInput(form) {
  clearTimeout(liveTimer);
  const text = fieldOf(form).value;
  const since = performance.now() - keyAt;
  keyAt = -Infinity;
  setText(text);
  const query = text.trim();
  if (query) {
    // Text that came without a key (a paste from the menu) waits the whole delay.
    const waited = since >= 0 && since < LIVE_DELAY_MS ? since : 0;
    liveTimer = setTimeout(() => liveSearch(form, query), LIVE_DELAY_MS - waited);
    return;
  }
  liveSequence += 1;
  closeSuggestions();
  if (MailState.search !== null) leaveSearch();
}

function move(step) {
  const last = open.senders.length - 1;
  open.index = Math.max(-1, Math.min(last, open.index + step));
  drawSuggestions();
}

function onKey(form, event) {
  keyAt = event.timeStamp;
  const suggesting = open?.form === form && open.senders.length > 0;
  if (event.key === 'Escape') {
    // The engine would empty a search field on Escape, which would end the search.
    event.preventDefault();
    if (!suggesting) return;
    closeSuggestions();
    event.stopPropagation();
    return;
  }
  if (!suggesting) return;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    move(event.key === 'ArrowDown' ? 1 : -1);
  } else if (event.key === 'Enter' && open.index >= 0) {
    event.preventDefault();
    choose(open.senders[open.index]);
  }
}

export const Search = {
  // Return in a field, a chosen suggestion, or the palette's search: local rows at once, then
  // Gmail's. Resolves once Gmail has answered or failed.
  async submit(text) {
    setText(text);
    const query = text.trim();
    clearTimeout(liveTimer);
    const mine = ++liveSequence;
    closeSuggestions();
    if (!query) return;
    const shown = MailState.search === query;
    MailState.search = query;
    MailEvents.emit('mark-sidebar');
    MailEvents.emit('clear-reader');
    try {
      const rows = await invoke('search_local', { query, accounts: MailState.scope });
      if (mine !== liveSequence) return;
      MailState.rows = rows;
    } catch {
      if (mine !== liveSequence) return;
      // Rows of the mailbox under a search title would pass for results.
      if (!shown) MailState.rows = [];
    }
    MailEvents.emit('render-list');
    document.getElementById('list-title').textContent = `Searching Gmail for “${query}”…`;
    try {
      await MailEvents.emit('load-list');
    } catch (error) {
      MailEvents.emit('render-list');
      Toast.show(`Showing results from this computer only: ${error}`);
    }
  },

  // Empties both fields and drops every answer still under way; the caller shows the mailbox.
  clear() {
    clearTimeout(liveTimer);
    liveSequence += 1;
    closeSuggestions();
    setText('');
  },

  // The search key's action: the active field gets the focus with its text selected.
  focus() {
    const field = fieldOf(activeForm());
    field.focus();
    field.select();
  },

  init() {
    for (const form of forms()) {
      const field = fieldOf(form);
      field.addEventListener('input', () => onInput(form));
      field.addEventListener('keydown', (event) => onKey(form, event));
      field.addEventListener('focus', () => clearTimeout(blurTimer));
      field.addEventListener('blur', () => {
        clearTimeout(blurTimer);
        blurTimer = setTimeout(closeSuggestions, BLUR_CLOSE_MS);
      });
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        Search.submit(field.value);
      });
    }
  },
};
