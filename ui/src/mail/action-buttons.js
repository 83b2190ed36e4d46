// The buttons that act on threads: each action's first key, the buttons a row shows under the
// pointer, and the reader toolbar, which folds what does not fit into its More menu.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';

// The first key of each action as its hint reads.
const firstKeys = {
  archive: 'e',
  trash: '⌫',
  unread: 'u',
  star: 'd',
  reply: 'r',
  replyAll: '⇧R',
  forward: 'f',
  label: 'l',
  move: 'v',
  spam: '!',
};

export const firstKey = (action) => firstKeys[action];

export const withKey = (title, action) =>
  firstKey(action) ? `${title} (${firstKey(action)})` : title;

function rowButton(action, title, icon) {
  const button = element('button', 'icon');
  button.type = 'button';
  button.dataset.rowAction = action;
  button.setAttribute('aria-label', title);
  button.dataset.tip = withKey(title, action);
  button.append(iconElement(icon));
  return button;
}

// Reply, Archive (only for a thread in the Inbox) and Delete.
export function rowButtons(row) {
  const box = element('span', 'row-actions');
  box.append(rowButton('reply', 'Reply', 'arrow-bend-up-left'));
  if (
    String(row.labels ?? '')
      .split(' ')
      .includes('INBOX')
  )
    box.append(rowButton('archive', 'Archive', 'archive'));
  box.append(rowButton('trash', 'Delete', 'trash'));
  return box;
}

const toolbar = () => document.querySelector('.reader-pane > .toolbar');
const moreButton = () => toolbar().querySelector('[data-action="more"]');
const toolbarButtons = () => [
  ...toolbar().querySelectorAll('.actions [data-action]:not([data-action="more"])'),
];

// Whether something of the toolbar reaches past its inner right edge.
function overflows(bar) {
  const box = bar.getBoundingClientRect();
  const edge = box.right - parseFloat(getComputedStyle(bar).paddingRight || '0');
  const shown = [...bar.querySelectorAll('.actions > button')].filter(
    (button) => !button.classList.contains('folded') && !button.hidden,
  );
  return shown.some((button) => button.getBoundingClientRect().right > edge + 0.5);
}

// Folds buttons from the end, behind More, until the rest fit.
export function fitToolbar() {
  const bar = toolbar();
  const buttons = toolbarButtons();
  const more = moreButton();
  for (const button of buttons) button.classList.remove('folded');
  more.hidden = true;
  if (!overflows(bar)) return;
  more.hidden = false;
  for (let i = buttons.length - 1; i >= 0 && overflows(bar); i -= 1)
    buttons[i].classList.add('folded');
}

// The actions folded behind More, in toolbar order.
export const foldedActions = () =>
  toolbarButtons()
    .filter((button) => button.classList.contains('folded'))
    .map((button) => button.dataset.action);

export function watchToolbar() {
  const bar = toolbar();
  if (typeof ResizeObserver !== 'function') return;
  // The groups change size as they show with an open thread, the toolbar as the window does.
  const observer = new ResizeObserver(() => fitToolbar());
  observer.observe(bar);
  for (const group of bar.querySelectorAll('.actions')) observer.observe(group);
}
