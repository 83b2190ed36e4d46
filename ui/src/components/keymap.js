// The keyboard map: each action's default key combinations, the user's changes from the setting
// `shortcuts`, the combination of a key press and the label of a combination.
//
// A combination is stored as "ctrl", "alt", "cmd", "shift" (only with a letter) and the key,
// joined by "+", so a settings file reads the same on every system. On Linux the key written
// "cmd" is Ctrl; the Super key is never part of a combination, so stored combinations with
// "ctrl" in them can't be typed here and are kept in the setting but neither shown nor used.
import { SettingsStore } from '../base/settings-store.js';

// In this order: the settings list's order, and the action that keeps a combination claimed twice.
const table = [
  ['compose', 'New email', ['c', 'cmd+n']],
  ['search', 'Search', ['/', 'cmd+f']],
  ['sync', 'Check for mail', ['cmd+r']],
  ['next', 'Next email', ['j', 'ArrowDown', 'ArrowRight']],
  ['prev', 'Previous email', ['k', 'ArrowUp', 'ArrowLeft']],
  ['selectAll', 'Select all', ['cmd+a']],
  ['archive', 'Archive', ['e', 'ctrl+cmd+a']],
  ['trash', 'Delete', ['Backspace', 'Delete', '#']],
  ['unread', 'Mark read / unread', ['u', 'cmd+shift+u']],
  ['star', 'Pin', ['d', 'cmd+shift+l']],
  ['reply', 'Reply', ['r']],
  ['replyAll', 'Reply all', ['shift+r', 'a', 'cmd+shift+r']],
  ['forward', 'Forward', ['f', 'cmd+shift+f']],
  ['label', 'Label', ['l']],
  ['move', 'Move to', ['v', 'cmd+shift+m']],
  ['spam', 'Spam', ['!', 'cmd+shift+j']],
  ['palette', 'Command palette', ['cmd+k']],
  ['settings', 'Settings', ['cmd+,']],
  ['zoomIn', 'Zoom in', ['cmd+=', 'cmd++']],
  ['zoomOut', 'Zoom out', ['cmd+-']],
  ['zoomReset', 'Actual size', ['cmd+0']],
  ['undo', 'Undo archive, delete or move', ['cmd+z']],
];

const actions = table.map(([action]) => action);
const titles = Object.fromEntries(table.map(([action, title]) => [action, title]));
const defaults = Object.fromEntries(table.map(([action, , combos]) => [action, combos]));

const modifierOrder = ['ctrl', 'alt', 'cmd', 'shift'];
const modifierLabels = { ctrl: 'Ctrl', alt: 'Alt', cmd: 'Ctrl', shift: 'Shift' };
const keyLabels = {
  ArrowDown: '↓',
  ArrowUp: '↑',
  ArrowLeft: '←',
  ArrowRight: '→',
  Backspace: 'Backspace',
  Delete: 'Delete',
  Enter: 'Enter',
  Escape: 'Esc',
  ' ': 'Space',
  Tab: 'Tab',
};

// Presses of a modifier alone, which are no combination.
export const modifierKeys = new Set([
  'Shift',
  'Control',
  'Alt',
  'AltGraph',
  'Meta',
  'OS',
  'Super',
  'Hyper',
]);

const isLetter = (key) => /^[a-z]$/i.test(key);

// The combination of a key press, from the key the user's layout gives (a German Shift+3 is
// "§"), or null for a press with Super held. AltGr shows in the key it gives, so its Ctrl and
// Alt flags, which some engines set with it, are left out.
function comboOf(event) {
  if (event.metaKey) return null;
  const key = event.key;
  const letter = isLetter(key);
  const altGraph = event.getModifierState?.('AltGraph') === true;
  const parts = [];
  if (event.altKey && !altGraph) parts.push('alt');
  if (event.ctrlKey && !altGraph) parts.push('cmd');
  if (event.shiftKey && letter) parts.push('shift');
  parts.push(letter ? key.toLowerCase() : key);
  return parts.join('+');
}

function split(combo) {
  if (combo === '+') return { modifiers: [], key: '+' };
  const pieces = [];
  let start = 0;
  for (let i = 0; i < combo.length - 1; i += 1) {
    if (combo[i] === '+' && i > start) {
      pieces.push(combo.slice(start, i));
      start = i + 1;
    }
  }
  const key = combo.slice(start);
  return { modifiers: pieces, key };
}

function labelOf(combo) {
  const { modifiers, key } = split(combo);
  const words = [
    ...new Set(
      modifierOrder.filter((word) => modifiers.includes(word)).map((m) => modifierLabels[m]),
    ),
  ];
  const keyLabel = keyLabels[key] ?? key.toUpperCase();
  return [...words, keyLabel].join('+');
}

// Whether a stored combination can be typed on this system.
const typable = (combo) => !split(combo).modifiers.includes('ctrl');

function effective(shortcuts) {
  const stored = shortcuts && typeof shortcuts === 'object' ? shortcuts : {};
  const result = {};
  for (const action of actions) {
    const own = stored[action];
    result[action] = Array.isArray(own)
      ? own.filter((c) => typeof c === 'string')
      : defaults[action];
  }
  return result;
}

function build(shortcuts) {
  const map = new Map();
  const lists = effective(shortcuts);
  for (const action of actions) {
    for (const combo of lists[action]) if (!map.has(combo)) map.set(combo, action);
  }
  map.set('Escape', 'escape');
  return map;
}

const storedShortcuts = () => SettingsStore.get('shortcuts') ?? {};

let current = null;

export const KeyMap = {
  actions,
  titles,
  defaults,
  sendCombos: ['cmd+Enter', 'cmd+shift+d'],
  comboOf,
  labelOf,
  effective,
  build,
  typable,

  // Built again from the settings on every change.
  rebuild() {
    current = build(storedShortcuts());
    return current;
  },

  actionOf(combo) {
    return (current ?? KeyMap.rebuild()).get(combo) ?? null;
  },

  // The combinations of an action that this system can type, in order.
  shown(action, shortcuts = storedShortcuts()) {
    return (effective(shortcuts)[action] ?? []).filter(typable);
  },

  firstLabel(action) {
    const [first] = KeyMap.shown(action);
    return first === undefined ? null : labelOf(first);
  },

  // "{title} ({key})", or the title alone when the action has no key.
  withKey(title, action) {
    const label = KeyMap.firstLabel(action);
    return label ? `${title} (${label})` : title;
  },
};
