// The settings window's AI section: provider and model, the API keys in the desktop keyring,
// a provider and model per task, the writing rules, and automatic labelling at the bottom.
import '../styles/ai-settings.css';
import { invoke } from '../base/bridge.js';
import { SettingsStore, defaultWritingRules } from '../base/settings-store.js';
import { element } from '../components/dom.js';
import { iconElement } from '../components/icons.js';
import { AiLabelsSection } from './ai-labels.js';
import {
  aiProviders,
  aiTasks,
  choiceEffects,
  keyLinkText,
  keyRows,
  keyRowView,
  providerById,
  shownProvider,
  unencryptedServer,
} from './ai-providers.js';
import { commandButton, dropdown, group, row, textArea, textField } from './controls.js';

const providerPairs = aiProviders.map((p) => [p.id, p.name]);

const modelPlaceholder = (id) =>
  ({ openrouter: 'provider/model', ollama: "e.g. a model you've pulled" })[id] ?? 'model-id';

const EXACT = 'Exactly as the provider names it.';

const UNENCRYPTED =
  'This address isn’t encrypted: your API key and the mail the AI reads would cross the network ' +
  'in the clear. Use https unless the server runs on this computer.';

// A key row: its provider's status and controls. The field never holds a stored key: the core
// only says whether one is stored.
function keyRow(provider, title) {
  const line = element('div', 'settings-row ai-key');
  line.dataset.keyProvider = provider.id;
  const texts = element('div', 'settings-row-text');
  texts.append(element('strong', 'settings-row-title', title));
  texts.append(element('span', 'settings-row-desc ai-key-status'));
  if (provider.keyUrl) {
    const link = element('a', 'ai-key-link', keyLinkText(provider));
    link.href = provider.keyUrl;
    link.dataset.cmd = 'open-link';
    link.dataset.url = provider.keyUrl;
    texts.append(link);
  }
  const field = element('input', 'settings-field ai-key-field');
  field.type = 'password';
  field.placeholder = 'Paste your key';
  field.autocomplete = 'off';
  field.spellcheck = false;
  field.setAttribute('aria-label', title);
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      saveKey(line);
    }
  });
  const controls = element('div', 'settings-row-control');
  controls.append(
    field,
    commandButton('Save', null, 'save-key'),
    commandButton('Replace', null, 'replace-key'),
    commandButton('Remove', null, 'delete-key'),
  );
  line.append(texts, controls);
  showKeyState(line, { checking: true });
  return line;
}

const parts = (line) => ({
  status: line.querySelector('.ai-key-status'),
  link: line.querySelector('.ai-key-link'),
  field: line.querySelector('.ai-key-field'),
  save: line.querySelector('[data-cmd="save-key"]'),
  replace: line.querySelector('[data-cmd="replace-key"]'),
  remove: line.querySelector('[data-cmd="delete-key"]'),
});

function showKeyState(line, state) {
  const view = keyRowView(state);
  const shown = parts(line);
  line.classList.toggle('has-key', Boolean(state.hasKey));
  line.classList.toggle('replacing', Boolean(state.replacing));
  shown.status.textContent = view.status;
  shown.status.classList.toggle('ok', view.success);
  shown.status.classList.remove('failed');
  for (const name of ['link', 'field', 'save', 'replace', 'remove']) {
    if (shown[name]) shown[name].hidden = !view.show.includes(name);
  }
}

function showKeyError(line, error) {
  const { status } = parts(line);
  status.textContent = error instanceof Error ? error.message : String(error);
  status.classList.remove('ok');
  status.classList.add('failed');
}

let reads = 0;

// Asks for each key row's state, one row after the other; a redraw or a newer read drops the
// rest of an older one.
async function readKeyStates(body) {
  const mine = ++reads;
  for (const line of body.querySelectorAll('[data-key-provider]')) {
    let hasKey = false;
    try {
      hasKey = (await invoke('has_ai_key', { provider: line.dataset.keyProvider })) === true;
    } catch {
      // The core answers false for every failure; a failed call counts as the same.
    }
    if (mine !== reads) return;
    if (line.isConnected) showKeyState(line, { hasKey });
  }
}

// The panel as it is now: a redraw while a call ran has replaced the rows it started from.
const panel = () => document.getElementById('settings-panel');

async function saveKey(line) {
  const { field } = parts(line);
  try {
    await invoke('set_ai_key', { provider: line.dataset.keyProvider, key: field.value });
  } catch (error) {
    showKeyError(line, error);
    return;
  }
  // The page keeps no copy of a saved key.
  field.value = '';
  await readKeyStates(panel());
}

function replaceKey(line) {
  showKeyState(line, { hasKey: true, replacing: true });
  parts(line).field.focus();
}

async function deleteKey(line) {
  try {
    await invoke('delete_ai_key', { provider: line.dataset.keyProvider });
  } catch (error) {
    showKeyError(line, error);
    return;
  }
  await readKeyStates(panel());
}

function serverRow(provider) {
  const field = textField('ai.baseUrl', {
    type: 'url',
    placeholder: 'https://…/v1',
    spellcheck: false,
  });
  field.value = SettingsStore.get('ai.baseUrl') || provider.baseUrl;
  const warning = element('p', 'ai-unencrypted', UNENCRYPTED);
  warning.id = 'ai-unencrypted';
  warning.setAttribute('role', 'status');
  warning.prepend(iconElement('alert-triangle'));
  warning.hidden = !unencryptedServer(field.value);
  const line = row(
    'Server URL',
    provider.id === 'ollama' ? 'Where Ollama is running.' : 'OpenAI-compatible endpoint.',
    field,
  );
  return [line, warning];
}

function taskRows(task, ai) {
  const key = `ai.tasks.${task.id}`;
  const rows = [
    row(
      task.title,
      task.description,
      dropdown(`${key}.provider`, [['', 'Same as default'], ...providerPairs]),
    ),
  ];
  const p = providerById(ai.tasks?.[task.id]?.provider);
  if (!p) return rows;
  if (p.models.length > 0) {
    rows.push(
      row(
        `${task.title} model`,
        null,
        dropdown(
          `${key}.model`,
          p.models.map((m) => [m, m]),
        ),
      ),
    );
  } else {
    rows.push(
      row(
        `${task.title} model`,
        EXACT,
        textField(`${key}.model`, { placeholder: 'model-id', spellcheck: false }),
      ),
    );
  }
  return rows;
}

function tasksBlock(ai, keys, ctx) {
  const block = element('details', 'ai-tasks');
  block.id = 'ai-tasks';
  block.open =
    ctx.state.aiTasksOpen === true ||
    aiTasks.some((task) => Boolean(ai.tasks?.[task.id]?.provider));
  block.append(element('summary', '', 'Different model per task'));
  block.addEventListener('toggle', () => {
    ctx.state.aiTasksOpen = block.open;
  });
  for (const task of aiTasks) {
    block.append(...taskRows(task, ai));
    const extra = keys.find((one) => one.task === task.id);
    if (extra) block.append(keyRow(extra.provider, extra.title));
  }
  block.append(
    element(
      'p',
      'ai-note',
      'A small, fast model is plenty for sorting. Keep a stronger one for writing.',
    ),
  );
  return block;
}

function render(ctx) {
  const ai = SettingsStore.get('ai') ?? {};
  const provider = shownProvider(ai.provider);
  const lead = element(
    'p',
    'ai-lead',
    'Write, reply and sort mail with your own AI account. Zarvo sends the provider only what a ' +
      'feature needs, straight from this computer.',
  );
  const rows = [row('Provider', null, dropdown('ai.provider', providerPairs))];
  if (provider.models.length > 0) {
    rows.push(
      row(
        'Model',
        null,
        dropdown('ai.model', [...provider.models.map((m) => [m, m]), ['custom', 'Custom model…']]),
      ),
    );
  }
  if (provider.models.length === 0 || ai.model === 'custom') {
    rows.push(
      row(
        'Model name',
        EXACT,
        textField('ai.customModel', {
          placeholder: modelPlaceholder(provider.id),
          spellcheck: false,
        }),
      ),
    );
  }
  if (provider.baseUrl !== undefined) rows.push(...serverRow(provider));
  const keys = keyRows(ai);
  const main = keys.find((one) => one.task === null);
  if (main) rows.push(keyRow(main.provider, main.title));
  rows.push(tasksBlock(ai, keys, ctx));

  const rules = textArea('ai.writingRules', { rows: 7, spellcheck: true });
  rules.setAttribute('aria-label', 'Writing rules');
  const writing = group(
    'Writing rules',
    [
      rules,
      element(
        'p',
        'ai-note',
        'Followed whenever AI writes or rewrites for you. One rule per line.',
      ),
    ],
    { action: commandButton('Reset', null, 'reset-writing-rules') },
  );
  writing.classList.add('ai-writing-rules');
  return [lead, group(null, rows), writing, AiLabelsSection.render()];
}

export default {
  render,

  // Each time the section is shown: the labels of the labelling group and the key states.
  load(body) {
    return Promise.all([AiLabelsSection.load(body), readKeyStates(body)]);
  },

  // Runs before the window redraws the section for a choice, so the redraw shows its effects.
  afterWrite(path, value) {
    if (path === 'ai.baseUrl') {
      const warning = document.getElementById('ai-unencrypted');
      if (warning) warning.hidden = !unencryptedServer(value);
      return;
    }
    for (const [key, next] of choiceEffects(path, value)) SettingsStore.set(key, next);
  },

  change: (target, ctx) => AiLabelsSection.change(target, ctx),

  commands: {
    ...AiLabelsSection.commands,
    'save-key': (button) => saveKey(button.closest('[data-key-provider]')),
    'replace-key': (button) => replaceKey(button.closest('[data-key-provider]')),
    'delete-key': (button) => deleteKey(button.closest('[data-key-provider]')),
    'reset-writing-rules': (button, ctx) => {
      SettingsStore.set('ai.writingRules', defaultWritingRules);
      ctx.redraw();
    },
  },
};
