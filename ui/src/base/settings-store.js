// The page's only access to the settings: reads and writes by dotted path, change listeners, and
// the whole document saved shortly after the last change.
import { invoke } from './bridge.js';

export const accountColours = [
  'blue',
  'red',
  'orange',
  'purple',
  'green',
  'pink',
  'teal',
  'yellow',
  'graphite',
];
export const autoColours = accountColours.slice(0, 5);

export const defaultWritingRules = [
  'Write in a natural, direct and specific voice. Clear meaning beats polished-sounding language.',
  'When rewriting my text, keep my wording, reasoning and tone. Improve clarity and flow without changing my personality.',
  "Match the formality of the conversation, and reply in the language it's in.",
  'Get to the point early, and keep it as short as the email allows.',
  'Vary sentence length. No strings of punchy fragments or one-sentence paragraphs.',
  'Use standard grammar and punctuation. No em dashes, no emojis, and no exclamation marks unless the other person uses them.',
  'No jargon, filler, stock phrases like "I hope this email finds you well", exaggerated claims or artificial warmth.',
  "In replies, don't repeat back what the sender said or asked. Acknowledge it briefly and move on.",
  "Never invent facts, opinions, dates, prices or commitments I haven't mentioned.",
]
  .map((rule) => '- ' + rule)
  .join('\n');

const defaults = {
  general: { syncSeconds: 30, markReadOnOpen: true, confirmDelete: false },
  appearance: {
    theme: 'system',
    density: 'comfortable',
    showAvatars: true,
    snippetLines: 2,
    layout: 'split',
    uniformEmailFont: true,
    loadRemoteImages: false,
  },
  notifications: { enabled: true, sound: true, onlyPeople: false },
  scheduling: {
    laterTodayHours: 3,
    morning: '09:00',
    weekendDay: 'saturday',
    nextWeekDay: 'monday',
  },
  inbox: { view: 'smart', pinnedOnTop: true, splitUnread: true, unreadBadge: true },
  composer: {
    signature: '',
    signatureMode: 'text',
    signatureHtml: '',
    defaultReply: 'reply',
    replyIn: 'window',
    defaultFrom: '',
    quoteOriginal: true,
    undoSendSeconds: 5,
  },
  accessibility: { zoom: 100, reduceMotion: false },
  sidebar: { order: [], hidden: [] },
  swipes: { left: 'archive', right: 'unread' },
  shortcuts: {},
  onboarding: { done: false },
  accounts: {},
  ai: {
    provider: 'anthropic',
    model: 'claude-sonnet-5-5',
    customModel: '',
    baseUrl: '',
    autoLabel: false,
    labelRules: {},
    writingRules: defaultWritingRules,
    tasks: { writing: { provider: '', model: '' }, sorting: { provider: '', model: '' } },
  },
};

const SAVE_DELAY_MS = 300;

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Lays a stored value over a default: stored keys the defaults don't know survive, a stored
// section of the wrong kind gives way to its defaults, a stored leaf is kept as it is.
function merge(d, s) {
  if (!isPlainObject(d)) return s ?? structuredClone(d);
  if (!isPlainObject(s)) return structuredClone(d);
  const result = { ...s };
  for (const key of Object.keys(d)) result[key] = merge(d[key], s[key]);
  return result;
}

const listeners = new Set();
let saveErrorHandler = null;
let dirty = false;
let timer = null;
// Saves run one after another; the chain itself never rejects.
let saves = Promise.resolve();

function changed(path) {
  for (const listener of listeners) listener(path);
  dirty = true;
  clearTimeout(timer);
  timer = setTimeout(save, SAVE_DELAY_MS);
}

function save() {
  clearTimeout(timer);
  timer = null;
  if (dirty) {
    dirty = false;
    // The live object goes when the call is made, so a save that waited writes the newest state.
    saves = saves
      .then(() => invoke('set_settings', { value: SettingsStore.current }))
      .then(
        () => {},
        (error) => {
          dirty = true;
          saveErrorHandler?.(error);
        },
      )
      // A failing handler must not stop the saves after it.
      .catch(() => {});
  }
  return saves;
}

function accountEntry(address) {
  const entry = SettingsStore.current.accounts?.[address];
  return isPlainObject(entry) ? entry : {};
}

export const SettingsStore = {
  defaults,
  current: structuredClone(defaults),
  merge,

  async load() {
    try {
      SettingsStore.current = merge(defaults, await invoke('get_settings'));
    } catch {
      SettingsStore.current = structuredClone(defaults);
    }
    for (const listener of listeners) listener('*');
  },

  get(path) {
    return path.split('.').reduce((value, key) => value?.[key], SettingsStore.current);
  },

  set(path, value) {
    const keys = path.split('.');
    const last = keys.pop();
    const section = keys.reduce((value, key) => value[key], SettingsStore.current);
    section[last] = value;
    changed(path);
  },

  onChange(listener) {
    listeners.add(listener);
  },

  flush() {
    return save();
  },

  onSaveError(handler) {
    saveErrorHandler = handler;
  },

  accountPrefs(address) {
    return { name: '', title: '', color: 'blue', unified: true, ...accountEntry(address) };
  },

  setAccountPref(address, key, value) {
    const entry = { ...accountEntry(address) };
    if (value === undefined) delete entry[key];
    else entry[key] = value;
    SettingsStore.current.accounts = { ...SettingsStore.current.accounts, [address]: entry };
    changed('accounts');
  },

  signatureFor(address) {
    const own = address ? accountEntry(address).signature : undefined;
    if (own) return own;
    const composer = SettingsStore.current.composer;
    return { mode: composer.signatureMode, text: composer.signature, html: composer.signatureHtml };
  },
};
