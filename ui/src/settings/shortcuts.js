// The Keyboard shortcuts section: each action's keys as chips to remove, a + that records the
// next key press, and resets; a key another action holds moves only after the user agrees.
import { AskDialog } from '../components/ask-dialog.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { KeyMap, modifierKeys } from '../components/keymap.js';
import { SettingsStore } from '../base/settings-store.js';

let section = null;
let recording = null;

const stored = () => {
  const value = SettingsStore.get('shortcuts');
  return value && typeof value === 'object' ? value : {};
};

function save(changes) {
  SettingsStore.set('shortcuts', { ...stored(), ...changes });
  draw();
}

function stopRecording() {
  if (!recording) return;
  window.removeEventListener('keydown', recording.listener, true);
  recording = null;
}

async function take(action, combo) {
  const lists = KeyMap.effective(stored());
  const other = KeyMap.actions.find((one) => one !== action && lists[one].includes(combo));
  const label = KeyMap.labelOf(combo);
  const title = KeyMap.titles[action];
  if (other) {
    const otherTitle = KeyMap.titles[other];
    const replace = await AskDialog.confirm({
      title: `Replace ${label}?`,
      message: `${label} is already used for “${otherTitle}”. Replacing it makes ${label} do “${title}” instead.`,
      confirm: 'Replace',
    });
    if (!replace) {
      draw();
      note(`Kept ${label} for "${otherTitle}".`);
      return;
    }
  }
  const changes = {};
  if (other) changes[other] = lists[other].filter((one) => one !== combo);
  changes[action] = lists[action].includes(combo) ? lists[action] : [...lists[action], combo];
  save(changes);
}

// The next key press anywhere in the page belongs to the recording, before any other handler.
function record(action, field) {
  stopRecording();
  const listener = (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (modifierKeys.has(event.key)) return;
    const combo = KeyMap.comboOf(event);
    if (combo === null) return;
    stopRecording();
    if (event.key === 'Escape') draw();
    else take(action, combo);
  };
  recording = { action, listener };
  window.addEventListener('keydown', listener, true);
  field.replaceWith(element('span', 'shortcut-recording', 'Press keys…'));
}

function note(text) {
  const line = section?.querySelector('#shortcut-note');
  if (line) line.textContent = text;
}

function iconButton(className, icon, label) {
  const button = element('button', className);
  button.type = 'button';
  button.setAttribute('aria-label', label);
  button.append(iconElement(icon));
  return button;
}

function actionRow(action, lists, own) {
  const title = KeyMap.titles[action];
  const row = element('div', 'shortcut-row');
  row.dataset.shortcut = action;
  const chips = element('div', 'shortcut-chips');
  for (const combo of lists[action].filter(KeyMap.typable)) {
    const label = KeyMap.labelOf(combo);
    const chip = element('span', 'shortcut-chip');
    const remove = iconButton('shortcut-remove', 'x', `Remove ${label}`);
    remove.addEventListener('click', () =>
      save({ [action]: lists[action].filter((one) => one !== combo) }),
    );
    chip.append(element('kbd', '', label), remove);
    chips.append(chip);
  }
  const add = element('button', 'shortcut-add', '+');
  add.type = 'button';
  add.setAttribute('aria-label', `Add a key for ${title}`);
  add.addEventListener('click', () => record(action, add));
  chips.append(add);
  if (Object.hasOwn(own, action)) {
    const reset = iconButton('icon shortcut-reset', 'restore', 'Reset to default');
    reset.dataset.tip = 'Reset to default';
    reset.addEventListener('click', () => {
      const next = { ...stored() };
      delete next[action];
      SettingsStore.set('shortcuts', next);
      draw();
    });
    chips.append(reset);
  }
  row.append(element('span', 'shortcut-title', title), chips);
  return row;
}

function draw() {
  if (!section) return;
  const own = stored();
  const lists = KeyMap.effective(own);
  const head = element('div', 'shortcut-head');
  const hint = element(
    'p',
    'shortcut-hint',
    'Click + to record a key. Single keys and Ctrl combinations both work, so you can keep your hands where they are.',
  );
  const resetAll = element('button', 'secondary', 'Reset all');
  resetAll.type = 'button';
  resetAll.addEventListener('click', () => {
    SettingsStore.set('shortcuts', {});
    draw();
  });
  head.append(hint, resetAll);
  const noteLine = element('p', 'shortcut-note');
  noteLine.id = 'shortcut-note';
  section.replaceChildren(
    head,
    ...KeyMap.actions.map((action) => actionRow(action, lists, own)),
    noteLine,
  );
}

export const ShortcutsSection = {
  show(container) {
    stopRecording();
    section = container;
    draw();
  },
  // The settings window closed.
  stop() {
    stopRecording();
    section = null;
  },
};
