// The reader: the open thread's subject and one card per message, older ones collapsed behind
// their headers with their frames loaded only when first opened; the thread requests are cached
// so that moving through the list is served from a prefetched answer.
import { attachmentChip } from '../components/attachments.js';
import { element } from '../components/dom.js';
import { EmailFrame, hideLinkStatus } from '../components/email-frame.js';
import { iconElement } from '../components/icons.js';
import { KeyMap } from '../components/keymap.js';
import { avatarOf, displayName } from '../components/people.js';
import { htmlText } from '../components/text.js';
import { Toast } from '../components/toast.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { showAiBanner } from './ai-banner.js';
import { MailEvents, MailState, rowKey, sameThread } from './mail-state.js';

const FRAME_WAIT_MS = 600;
const PREVIEW_CHARS = 200;
const TOGGLE_MS = 320;
const FADE_IN_MS = 240;
const EASING = 'cubic-bezier(0.32, 0.72, 0, 1)';
const SCROLL_MARGIN_PX = 12;

const app = () => document.getElementById('app');
const reader = () => document.getElementById('reader');

// Pending or settled `thread` requests by "account id"; a failed one leaves at once.
const requests = new Map();
// Collapsed cards whose frame has not been loaded yet.
const deferred = new WeakMap();
let stopFollowing = () => {};

const when = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function threadRequest(account, id) {
  const key = account + ' ' + id;
  let request = requests.get(key);
  if (!request) {
    request = invoke('thread', { account, id });
    requests.set(key, request);
    request.catch(() => {
      if (requests.get(key) === request) requests.delete(key);
    });
  }
  return request;
}

function placeholder(text, icon) {
  const box = element('div', 'reader-empty');
  if (icon) box.append(iconElement(icon));
  box.append(element('p', '', text));
  return box;
}

export function previewLine(message) {
  const text = message.text ?? htmlText(message.html);
  return text.replace(/\s+/g, ' ').trim().slice(0, PREVIEW_CHARS);
}

// The attachments not shown inside the body: a content id that the HTML names right after
// "cid:", exactly as written, is an inline image.
export function listedAttachments(message) {
  const html = message.html ?? '';
  return (message.attachments ?? []).filter(
    (file) => !(file.content_id && html.includes('cid:' + file.content_id)),
  );
}

function attachmentStrip(message, account) {
  const files = listedAttachments(message);
  if (files.length === 0) return null;
  const strip = element('div', 'attachments message-files');
  for (const file of files) {
    const chip = attachmentChip(file, 'button');
    chip.dataset.account = account;
    chip.dataset.message = message.id;
    chip.dataset.idx = String(file.idx);
    strip.append(chip);
  }
  return strip;
}

async function openAttachment(chip) {
  try {
    const path = await invoke('open_attachment', {
      account: chip.dataset.account,
      message: chip.dataset.message,
      idx: Number(chip.dataset.idx),
    });
    Toast.show('Saved to ' + String(path).split('/').filter(Boolean).slice(-2).join('/'));
  } catch (error) {
    Toast.show(String(error));
  }
}

// Resolves on the frame's first load, or after 600 ms, whichever comes first.
function frameLoaded(frame) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    frame.addEventListener(
      'load',
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
  });
}

function imagesBar(onLoad) {
  const bar = element('div', 'images-bar');
  const button = element('button', 'images-load', 'Load images');
  button.type = 'button';
  button.addEventListener('click', () => {
    bar.remove();
    onLoad();
  });
  bar.append(
    iconElement('image-broken'),
    element('span', '', 'Remote images are hidden to protect your privacy.'),
    button,
  );
  return bar;
}

// Fills the card's body slot with the message's frame; answers when it has loaded.
function loadFrame(slot, message, account) {
  const frame = document.createElement('iframe');
  frame.title = 'Email from ' + displayName(message.sender);
  slot.append(frame);
  EmailFrame.hookInlineImages(frame, message, account);
  const loaded = frameLoaded(frame);
  if (EmailFrame.load(frame, message.html)) {
    frame.before(
      imagesBar(() => {
        EmailFrame.hookInlineImages(frame, message, account);
        EmailFrame.load(frame, message.html, true);
      }),
    );
  }
  return loaded;
}

function messageCard(message, index, account, collapsible, collapsed) {
  const card = element('section', 'message');
  card.classList.toggle('collapsed', collapsed);
  const header = element('header', 'message-header');
  const who = element('div', 'message-who');
  who.append(element('span', 'message-from', displayName(message.sender)));
  const to = 'To: ' + message.recipients + (message.cc ? ', Cc: ' + message.cc : '');
  who.append(element('span', 'message-to', to));
  if (collapsible) who.append(element('span', 'message-preview', previewLine(message)));
  header.append(
    avatarOf(message.sender),
    who,
    element('time', 'message-time', when.format(message.date)),
  );
  if (collapsible) {
    header.classList.add('toggle');
    header.setAttribute('role', 'button');
    header.tabIndex = 0;
    header.setAttribute('aria-expanded', String(!collapsed));
    const chevron = iconElement('caret-down');
    chevron.classList.add('message-chevron');
    header.append(chevron);
  }
  const body = element('div', 'message-body');
  card.append(header, body);
  if (message.html !== null && message.html !== undefined) {
    if (collapsed) deferred.set(card, () => loadFrame(body, message, account));
    else loadFrame(body, message, account);
  } else {
    body.append(element('div', 'text', message.text ?? ''));
  }
  const strip = attachmentStrip(message, account);
  if (strip) card.append(strip);
  const footer = element('footer', 'message-actions');
  for (const [kind, tip, icon] of [
    ['reply', 'Reply', 'arrow-bend-up-left'],
    ['all', 'Reply all', 'arrow-bend-double-up-left'],
    ['forward', 'Forward', 'arrow-bend-up-right'],
  ]) {
    const button = element('button', 'icon');
    button.type = 'button';
    button.dataset.reply = kind;
    button.dataset.msg = String(index);
    button.dataset.tip = tip;
    button.setAttribute('aria-label', tip);
    button.append(iconElement(icon));
    footer.append(button);
  }
  card.append(footer);
  return card;
}

const reducedMotion = () =>
  SettingsStore.get('accessibility.reduceMotion') === true ||
  (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

async function toggle(card) {
  const load = deferred.get(card);
  if (load) {
    deferred.delete(card);
    await load();
  }
  const opening = card.classList.contains('collapsed') || card.classList.contains('closing');
  card.querySelector('.message-header').setAttribute('aria-expanded', String(opening));
  if (reducedMotion() || typeof card.animate !== 'function') {
    card.classList.remove('closing');
    card.classList.toggle('collapsed', !opening);
    return;
  }
  const from = card.getBoundingClientRect().height;
  for (const animation of card.getAnimations()) animation.cancel();
  card.classList.remove('closing');
  card.classList.add('collapsed');
  const collapsedHeight = card.getBoundingClientRect().height;
  let target = collapsedHeight;
  if (opening) {
    card.classList.remove('collapsed');
    target = card.getBoundingClientRect().height;
  } else {
    card.classList.replace('collapsed', 'closing');
  }
  const grow = card.animate([{ height: from + 'px' }, { height: target + 'px' }], {
    duration: TOGGLE_MS,
    easing: EASING,
  });
  if (opening) {
    for (const child of card.children) {
      if (child.classList.contains('message-header')) continue;
      child.animate([{ opacity: 0 }, { opacity: 1 }], { duration: FADE_IN_MS, easing: EASING });
    }
  } else {
    grow.finished
      .then(() => {
        if (card.classList.contains('closing')) card.classList.replace('closing', 'collapsed');
      })
      .catch(() => {});
  }
}

// Keeps the second-to-last message at the pane's top while frames below it load and grow,
// until the user scrolls or the target can be reached.
function bringLatestIntoView() {
  stopFollowing();
  const pane = reader();
  const cards = [...pane.querySelectorAll(':scope > .message')];
  if (cards.length < 2) return;
  const target = cards.at(-2);
  const top = () =>
    target.getBoundingClientRect().top -
    pane.getBoundingClientRect().top +
    pane.scrollTop -
    SCROLL_MARGIN_PX;
  pane.scrollTop = top();
  let noted = pane.scrollTop;
  if (typeof ResizeObserver !== 'function') return;
  const watcher = new ResizeObserver(() => {
    if (pane.scrollTop !== noted || !target.isConnected) {
      watcher.disconnect();
      return;
    }
    const wanted = top();
    pane.scrollTop = wanted;
    noted = pane.scrollTop;
    if (Math.abs(noted - wanted) <= 1) watcher.disconnect();
  });
  watcher.observe(cards.at(-1));
  stopFollowing = () => watcher.disconnect();
}

function pickedPanel() {
  const picked = MailState.rows.filter((row) => MailState.picked.has(rowKey(row)));
  const panel = element('div', 'picked');
  panel.append(
    element('span', 'picked-count', String(picked.length)),
    element('h2', 'picked-title', `${picked.length} emails selected`),
  );
  const anyUnread = picked.some((row) => row.unread);
  const buttons = [
    ['archive', 'Archive', 'archive'],
    anyUnread
      ? ['unread', 'Mark as read', 'envelope-simple-open']
      : ['unread', 'Mark as unread', 'envelope-simple'],
    ['star', picked.some((row) => !row.starred) ? 'Pin' : 'Unpin', 'push-pin'],
    ['spam', 'Spam', 'warning-octagon'],
    ['trash', 'Delete', 'trash'],
  ];
  const actions = element('div', 'picked-actions');
  for (const [action, label, icon] of buttons) {
    const button = element('button', action === 'trash' ? 'quiet-danger' : 'secondary');
    button.type = 'button';
    button.dataset.pickedAction = action;
    button.append(iconElement(icon), element('span', '', label));
    const key = KeyMap.firstLabel(action);
    if (key) button.append(element('kbd', '', key));
    button.addEventListener('click', () => MailEvents.emit('run-action', action));
    actions.append(button);
  }
  const clear = element('button', 'picked-clear');
  clear.type = 'button';
  clear.append(element('span', '', 'Clear selection'), element('kbd', '', 'esc'));
  clear.addEventListener('click', () => MailEvents.emit('clear-selection'));
  panel.append(actions, clear);
  return panel;
}

export const MessageView = {
  // The open thread's message rows, oldest first, as `thread` answered them.
  messages: [],

  clear() {
    stopFollowing();
    MailState.thread = null;
    MessageView.messages = [];
    reader().replaceChildren(placeholder('No email selected', 'caret-up'));
    delete app().dataset.open;
    delete app().dataset.picked;
  },

  clearCache() {
    requests.clear();
  },

  showPicked() {
    stopFollowing();
    MailState.thread = null;
    MessageView.messages = [];
    app().dataset.open = '';
    app().dataset.picked = '';
    app().dataset.view = 'reader';
    reader().replaceChildren(pickedPanel());
  },

  // `thread` is {account, id}, as a row of the list is known.
  async openThread(thread) {
    hideLinkStatus();
    if (MailState.mailbox === 'SCHEDULED') {
      MailEvents.emit('edit-scheduled', thread.id);
      return;
    }
    if (MailState.mailbox === 'DRAFT' && (await MailEvents.emit('open-draft', thread))) return;
    MailState.picked.clear();
    MailState.anchor = rowKey(thread);
    delete app().dataset.picked;
    const wanted = { account: thread.account, id: thread.id };
    MailState.thread = wanted;
    app().dataset.open = '';
    MailEvents.emit('render-list');
    app().dataset.view = 'reader';

    const row = MailState.rows.find((candidate) => sameThread(candidate, wanted));
    const still = () => MailState.thread === wanted;
    let messages;
    try {
      messages = await threadRequest(wanted.account, wanted.id);
    } catch (error) {
      if (still()) reader().replaceChildren(placeholder(String(error), 'warning-octagon'));
      return;
    }
    if (!still()) return;
    stopFollowing();
    MessageView.messages = messages;
    const subject = messages[0]?.subject || row?.subject || '(no subject)';
    const several = messages.length > 1;
    const cards = messages.map((message, i) =>
      messageCard(message, i, wanted.account, several, several && i < messages.length - 1),
    );
    reader().replaceChildren(element('h1', 'reader-subject', subject), ...cards);
    reader().scrollTop = 0;
    bringLatestIntoView();
    MessageView.prefetchNeighbours(wanted);
    showAiBanner(wanted, still);
    if (row?.unread && SettingsStore.get('general.markReadOnOpen') === true) {
      MailState.seen.add(rowKey(row));
      MailEvents.emit('modify-thread', { row, add: [], remove: ['UNREAD'] });
    }
  },

  prefetchNeighbours(thread) {
    if (MailState.mailbox === 'SCHEDULED') return;
    const { rows } = MailState;
    const at = rows.findIndex((row) => sameThread(row, thread));
    if (at < 0) return;
    for (const row of [rows[at + 1], rows[at - 1]]) {
      if (row) threadRequest(row.account, row.id).catch(() => {});
    }
  },

  init() {
    const pane = reader();
    pane.addEventListener('click', (event) => {
      const chip = event.target.closest('.attachment-open');
      if (chip && pane.contains(chip)) {
        openAttachment(chip.closest('.attachment'));
        return;
      }
      const reply = event.target.closest('[data-reply]');
      if (reply) {
        MailEvents.emit('reply', { kind: reply.dataset.reply, index: Number(reply.dataset.msg) });
        return;
      }
      const header = event.target.closest('.message-header.toggle');
      if (header && !event.target.closest('a, button')) toggle(header.closest('.message'));
    });
    pane.addEventListener('keydown', (event) => {
      const header = event.target.closest?.('.message-header.toggle');
      if (!header || event.target !== header) return;
      if (event.key !== 'Enter' && event.key !== ' ') return;
      // The key belongs to the header, not to the page's shortcuts.
      event.preventDefault();
      event.stopPropagation();
      toggle(header.closest('.message'));
    });
  },
};
