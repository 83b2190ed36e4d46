// The settings window's shared controls. Each builds its elements with text as text and reads
// its current value from the settings store; the window's one change handler and its pick
// handlers write them back.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { SettingsStore } from '../base/settings-store.js';

// Ids only grow, so a redraw never hands an old id to a new row.
let counter = 0;

// The (value, label) pairs of each dropdown drawn, by its setting's path.
export const dropdownPairs = new Map();

// A card of rows, headed by a short title and an optional element on the title's line.
export function group(title, rows, { action } = {}) {
  const box = element('section', 'settings-group');
  if (title !== null || action) {
    const head = element('div', 'settings-group-head');
    if (title !== null) head.append(element('h3', 'settings-group-title', title));
    if (action) head.append(action);
    box.append(head);
  }
  const card = element('div', 'settings-card');
  card.append(...rows);
  box.append(card);
  return box;
}

const hasOwnLabel = (field) =>
  field.hasAttribute('aria-label') ||
  field.hasAttribute('aria-labelledby') ||
  (field.labels?.length ?? 0) > 0;

// The setting's title and description at the left, its control at the right. The control's
// first field without a label of its own is labelled by the title and described by the text.
export function row(title, description, control) {
  const line = element('div', 'settings-row');
  const texts = element('div', 'settings-row-text');
  const id = `set-${++counter}`;
  const heading = element('strong', 'settings-row-title', title);
  heading.id = id;
  texts.append(heading);
  let note = null;
  if (description) {
    note = element('span', 'settings-row-desc', description);
    note.id = `${id}-d`;
    texts.append(note);
  }
  line.append(texts);
  if (control) {
    const fields = control.matches('input, select, textarea, [role="radiogroup"]')
      ? [control]
      : [...control.querySelectorAll('input, select, textarea, [role="radiogroup"]')];
    const field = fields.find((one) => !hasOwnLabel(one));
    if (field) {
      field.setAttribute('aria-labelledby', id);
      if (note) field.setAttribute('aria-describedby', note.id);
    }
    const place = element('div', 'settings-row-control');
    place.append(control);
    line.append(place);
  }
  return line;
}

// A check box drawn as a switch; without a path it only carries its id (a command, not a key).
export function switchControl(path, { id } = {}) {
  const box = element('input', 'switch');
  box.type = 'checkbox';
  box.setAttribute('role', 'switch');
  if (id) box.id = id;
  if (path) {
    box.dataset.path = path;
    box.checked = Boolean(SettingsStore.get(path));
  }
  return box;
}

// Buttons of which one is chosen, with a sliding mark under it. A key holding a number keeps
// numbers: its buttons carry data-number.
export function segmented(path, choices) {
  const current = SettingsStore.get(path);
  const box = element('div', 'segmented');
  box.setAttribute('role', 'radiogroup');
  for (const choice of choices) {
    const button = element('button');
    button.type = 'button';
    button.setAttribute('role', 'radio');
    button.dataset.pick = path;
    button.dataset.value = String(choice.value);
    if (typeof current === 'number') button.dataset.number = '';
    const on = String(current) === String(choice.value);
    button.classList.toggle('on', on);
    button.setAttribute('aria-checked', String(on));
    if (choice.icon) button.append(iconElement(choice.icon));
    button.append(element('span', '', choice.label));
    box.append(button);
  }
  return box;
}

// Puts the sliding marks under the chosen buttons; the mark moves with an animation only once it
// has been placed.
export function placeThumbs(root) {
  for (const box of root.querySelectorAll('.segmented')) {
    const on = box.querySelector('button.on');
    box.style.setProperty('--thumb-x', `${on ? on.offsetLeft : 0}px`);
    box.style.setProperty('--thumb-w', `${on ? on.offsetWidth : 0}px`);
    if (!box.classList.contains('placed')) {
      // The first placement jumps; later ones slide.
      void box.offsetWidth;
      box.classList.add('placed');
    }
  }
}

// The label of a value among the pairs, or the value itself when none matches.
export function pairLabel(pairs, value) {
  const pair = pairs.find(([one]) => one === value);
  return pair ? pair[1] : String(value ?? '');
}

// A button showing the current value's label; pressing it opens the window's one menu.
export function dropdown(path, pairs) {
  dropdownPairs.set(path, pairs);
  const button = element('button', 'dropdown');
  button.type = 'button';
  button.dataset.dropdown = path;
  button.setAttribute('aria-haspopup', 'listbox');
  button.setAttribute('aria-expanded', 'false');
  button.append(
    element('span', 'dropdown-label', pairLabel(pairs, SettingsStore.get(path))),
    iconElement('caret-up-down'),
  );
  return button;
}

// A field bound to a key (none for fields a section writes itself), with its hints.
function bound(field, path, { placeholder, spellcheck }) {
  if (path) {
    field.dataset.path = path;
    field.value = String(SettingsStore.get(path) ?? '');
  }
  if (placeholder) field.placeholder = placeholder;
  if (spellcheck !== undefined) field.spellcheck = spellcheck;
  return field;
}

export function textField(path, { placeholder, spellcheck, type = 'text' } = {}) {
  const field = element('input', 'settings-field');
  field.type = type;
  return bound(field, path, { placeholder, spellcheck });
}

export function textArea(path, { rows = 4, placeholder, spellcheck, mono = false } = {}) {
  const area = element('textarea', mono ? 'settings-area mono' : 'settings-area');
  area.rows = rows;
  return bound(area, path, { placeholder, spellcheck });
}

// A button that runs one of the panel's commands, with its data as data-* attributes.
export function commandButton(label, icon, cmd, data = {}) {
  const button = element('button', 'secondary');
  button.type = 'button';
  button.dataset.cmd = cmd;
  for (const [key, value] of Object.entries(data)) button.dataset[key] = value;
  if (icon) button.append(iconElement(icon));
  button.append(element('span', '', label));
  return button;
}
