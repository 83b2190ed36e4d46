// The automatic-labelling group at the bottom of the settings window's AI section: the switch,
// the user's rule for each label (keyed by the label's name, so one rule serves every account),
// and "Label my Inbox now", which applies the rules to the mail already in the Inbox.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';

const collator = new Intl.Collator();

// The names of the user labels of every account of the unified view, each once, in the
// locale's order.
export function labelNames(rows) {
  const names = new Set(
    (Array.isArray(rows) ? rows : []).filter((row) => row.kind === 'user').map((row) => row.name),
  );
  return [...names].sort(collator.compare);
}

// The rules with the name's rule set to the text, or without the name when the text is blank.
export function withRule(rules, name, text) {
  const next = { ...(rules && typeof rules === 'object' && !Array.isArray(rules) ? rules : {}) };
  if (text.trim() === '') delete next[name];
  else next[name] = text;
  return next;
}

let group = null;
let loads = 0;
let counter = 0;

function row(title, description, control) {
  const line = element('div', 'settings-row');
  const texts = element('div', 'settings-row-text');
  const id = `ai-set-${++counter}`;
  const heading = element('strong', 'settings-row-title', title);
  heading.id = id;
  texts.append(heading);
  control.setAttribute('aria-labelledby', id);
  if (description) {
    const note = element('span', 'settings-row-desc', description);
    note.id = id + '-d';
    control.setAttribute('aria-describedby', note.id);
    texts.append(note);
  }
  line.append(texts, control);
  return line;
}

function status(icon, text, working = false) {
  const line = document.getElementById('ai-label-status');
  if (!line) return;
  line.classList.toggle('working', working);
  line.replaceChildren(iconElement(icon), element('span', '', text));
}

async function labelInbox(button) {
  button.disabled = true;
  button.textContent = 'Labelling…';
  status('message-ai', 'Reading your newest Inbox emails…', true);
  try {
    const n = await invoke('ai_label_inbox', { accounts: null });
    if (n > 0) {
      status(
        'circle-check',
        `Labelled ${n} ${n === 1 ? 'email' : 'emails'}. Each shows "Labelled by AI" with Undo.`,
      );
    } else {
      status('info-circle', 'No email in your Inbox fits a label.');
    }
  } catch (error) {
    status('alert-circle', String(error));
  } finally {
    button.textContent = 'Label my Inbox now';
    button.disabled = false;
  }
}

function fillRules(block, names) {
  if (names.length === 0) {
    block.replaceChildren(
      element(
        'p',
        'ai-label-empty',
        "You have no labels yet. Create one from an email's Label menu, then describe it here.",
      ),
    );
    return;
  }
  const rules = SettingsStore.get('ai.labelRules') ?? {};
  const lines = names.map((name) => {
    const line = element('label', 'ai-label-line');
    const field = document.createElement('input');
    field.type = 'text';
    field.dataset.aiLabel = name;
    field.value = typeof rules[name] === 'string' ? rules[name] : '';
    field.placeholder = 'e.g. Invoices and receipts from suppliers';
    field.spellcheck = false;
    field.addEventListener('input', () =>
      SettingsStore.set(
        'ai.labelRules',
        withRule(SettingsStore.get('ai.labelRules'), name, field.value),
      ),
    );
    const title = element('span', 'ai-label-name', name);
    title.title = name;
    line.append(title, field);
    return line;
  });
  const run = element('div', 'ai-label-run');
  const line = element(
    'p',
    '',
    'New mail is labelled as it arrives. To apply the rules to emails already in your Inbox:',
  );
  line.id = 'ai-label-status';
  const button = element('button', 'secondary', 'Label my Inbox now');
  button.type = 'button';
  button.dataset.command = 'label-inbox';
  button.addEventListener('click', () => labelInbox(button));
  run.append(line, button);
  block.replaceChildren(
    element('p', 'ai-label-note', 'Say when each label fits. Labels left empty are never used.'),
    ...lines,
    run,
  );
}

function render() {
  const card = element('div', 'settings-group ai-labels');
  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.className = 'switch';
  toggle.setAttribute('role', 'switch');
  toggle.dataset.path = 'ai.autoLabel';
  toggle.checked = Boolean(SettingsStore.get('ai.autoLabel'));
  toggle.addEventListener('change', () => {
    SettingsStore.set('ai.autoLabel', toggle.checked);
    redraw();
  });
  card.append(
    row(
      'Auto-label new mail',
      'Adds your labels to new Inbox mail when one clearly fits. You can undo each one.',
      toggle,
    ),
  );
  if (SettingsStore.get('ai.autoLabel')) {
    const block = element('div', 'ai-label-rules');
    block.id = 'ai-label-rules';
    block.append(element('p', 'ai-label-note', 'Loading your labels…'));
    card.append(block);
  }
  return card;
}

function redraw() {
  const next = render();
  group?.replaceWith(next);
  group = next;
  AiLabelsSection.load();
}

export const AiLabelsSection = {
  // Draws the group at the end of `container` (the AI section's panel) and fills its rules.
  mount(container) {
    group = render();
    container.append(group);
    return AiLabelsSection.load();
  },

  // Asks for the labels afresh and fills the rules; the settings window calls it each time the
  // AI section is shown. A failed question counts as no labels.
  async load() {
    const block = group?.querySelector('#ai-label-rules');
    if (!block) return;
    const mine = ++loads;
    let rows = [];
    try {
      rows = await invoke('labels', { accounts: null });
    } catch {
      // No labels to offer.
    }
    if (mine !== loads || !block.isConnected) return;
    fillRules(block, labelNames(rows));
  },
};
