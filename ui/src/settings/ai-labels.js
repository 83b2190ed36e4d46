// The automatic-labelling group at the bottom of the settings window's AI section: the switch,
// the user's rule for each label (keyed by the label's name, so one rule serves every account),
// and "Label my Inbox now", which applies the rules to the mail already in the Inbox.
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { commandButton, group, row, switchControl, textField } from './controls.js';

const collator = new Intl.Collator();

const IDLE = 'Label my Inbox now';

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

let loads = 0;
// One run at a time. The flag lives here rather than on the button, since any write in the
// window redraws the section and draws a new button while the run goes on.
let labelling = false;

function status(icon, text, working = false) {
  const line = document.getElementById('ai-label-status');
  if (!line) return;
  line.classList.toggle('working', working);
  line.replaceChildren(iconElement(icon), element('span', '', text));
}

const showReading = () => status('message-ai', 'Reading your newest Inbox emails…', true);

// The drawn button as the run stands, whichever drawing of the section holds it.
function showButton() {
  const button = document.querySelector('#ai-label-rules [data-cmd="label-inbox"]');
  if (!button) return;
  button.disabled = labelling;
  button.querySelector('span').textContent = labelling ? 'Labelling…' : IDLE;
}

async function labelInbox() {
  if (labelling) return;
  labelling = true;
  showButton();
  showReading();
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
    labelling = false;
    showButton();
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
    const field = textField(null, {
      placeholder: 'e.g. Invoices and receipts from suppliers',
      spellcheck: false,
    });
    field.dataset.aiLabel = name;
    field.value = typeof rules[name] === 'string' ? rules[name] : '';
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
  run.append(line, commandButton(IDLE, null, 'label-inbox'));
  block.replaceChildren(
    element('p', 'ai-label-note', 'Say when each label fits. Labels left empty are never used.'),
    ...lines,
    run,
  );
  if (labelling) {
    showButton();
    showReading();
  }
}

// The switch writes through the window's setter, which redraws the section; the rule fields and
// the button reach the section through its change rule and its commands.
export const AiLabelsSection = {
  render() {
    const rows = [
      row(
        'Auto-label new mail',
        'Adds your labels to new Inbox mail when one clearly fits. You can undo each one.',
        switchControl('ai.autoLabel'),
      ),
    ];
    if (SettingsStore.get('ai.autoLabel')) {
      const block = element('div', 'ai-label-rules');
      block.id = 'ai-label-rules';
      block.append(element('p', 'ai-label-note', 'Loading your labels…'));
      rows.push(block);
    }
    const box = group(null, rows);
    box.classList.add('ai-labels');
    return box;
  },

  // Asks for the labels afresh and fills the rules of the drawn group; the settings window runs
  // it each time the AI section is shown. A failed question counts as no labels.
  async load(body) {
    const block = body.querySelector('#ai-label-rules');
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

  // Every keystroke in a rule field writes the whole set of rules.
  change(target, ctx) {
    if (!('aiLabel' in target.dataset)) return false;
    const rules = withRule(
      SettingsStore.get('ai.labelRules'),
      target.dataset.aiLabel,
      target.value,
    );
    ctx.write('ai.labelRules', rules);
    return true;
  },

  commands: { 'label-inbox': labelInbox },
};
