// The composer itself, loaded the first time a composition opens: the one open draft, shown in
// the dialog or under the open thread, saved to Gmail's Drafts shortly after every change, closed
// kept, discarded or reopened when saving failed, and sent after the undo delay as a scheduled
// send a few seconds ahead. Every save and draft deletion runs on one chain, in order.
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { AskDialog } from '../components/ask-dialog.js';
import { attachmentChip, sizeText } from '../components/attachments.js';
import { element } from '../components/dom.js';
import { EmailFrame } from '../components/email-frame.js';
import { iconElement } from '../components/icons.js';
import { formatSendTime } from '../components/send-time.js';
import { Toast } from '../components/toast.js';
import { accountTitle } from '../mail/account-switcher.js';
import { MailState } from '../mail/mail-state.js';
import { ComposerEditor } from './editor.js';
import { cleanHtml } from './mail-body.js';
import { RecipientInput, isValidRecipient, splitRecipients } from './recipients.js';
import { forgetTaken, rememberTaken } from './taken.js';
import '../styles/composer.css';

export const ATTACHMENT_LIMIT = 26_214_400;
const SAVE_DELAY_MS = 1500;
const HEAVY_SAVE_DELAY_MS = 15_000;
const HEAVY_BYTES = 1_000_000;

const $ = (id) => document.getElementById(id);

export const limitText = `Attachments can't go over ${sizeText(ATTACHMENT_LIMIT)} in total (Gmail's limit)`;

let current = null;
let timer = null;
// Never rejects: each step reports its own outcome.
let chain = Promise.resolve();
const sending = new Set();

let editor;
let fields;
let form;

// The sending account when no thread gives one.
export function defaultFromAccount(state = MailState, settings = SettingsStore) {
  const { scope, accounts } = state;
  if (scope?.length === 1) return scope[0];
  const preferred = settings.get('composer.defaultFrom');
  if (accounts.includes(preferred) && (!scope || scope.includes(preferred))) return preferred;
  return scope?.[0] ?? accounts[0] ?? '';
}

// The HTML is the cleaned one, so what the composer shows and sends is what the preview showed:
// a signature that cleans to nothing adds no block.
function signatureOf(address) {
  const { mode, text, html } = SettingsStore.signatureFor(address) ?? {};
  return { mode, text: String(text ?? ''), html: mode === 'html' ? cleanHtml(html) : '' };
}

// The editor HTML of an account's signature: an empty line, then the signature.
export function signatureBlock(address) {
  const { mode, text, html } = signatureOf(address);
  if (mode === 'html' && html.trim()) return '<p></p><div data-signature=""></div>';
  if (mode === 'text' && text.trim())
    return '<p></p>' + ComposerEditor.paragraphsOf('-- \n' + text.trim());
  return '';
}

const htmlSignature = (address) => signatureOf(address).html;

function loadSignature(frame) {
  EmailFrame.loadSignature(frame, current ? htmlSignature(current.account) : '');
}

function setStatus(text) {
  $('draft-status').textContent = text;
}

function setError(text) {
  $('compose-error').textContent = text;
}

export function draftOf(c) {
  const html = htmlSignature(c.account);
  const draft = {
    to: fields.to.value,
    cc: fields.cc.value,
    bcc: fields.bcc.value,
    subject: fields.subject.value,
    body: ComposerEditor.toPlainText(editor.doc, ComposerEditor.textOfHtmlText(html)),
    html: ComposerEditor.toMailHtml(editor.getHTML(), html),
    from_name: SettingsStore.accountPrefs(c.account).name ?? '',
    attachments: c.attachments,
  };
  if (c.context) {
    draft.thread_id = c.context.thread_id;
    draft.in_reply_to = c.context.in_reply_to;
    draft.references = c.context.references;
  }
  return draft;
}

const fieldsOf = () => ({
  to: fields.to.value,
  cc: fields.cc.value,
  bcc: fields.bcc.value,
  subject: fields.subject.value,
  body: editor.getHTML(),
});

const optionsOf = (c) => ({
  title: c.title,
  context: c.context,
  account: c.account,
  attachments: c.attachments,
  draftId: c.draftId,
  resumeAt: c.resumeAt,
});

const attachmentBytes = (c) => c.attachments.reduce((sum, file) => sum + (file.size ?? 0), 0);

function worthKeeping(c) {
  return (
    (c.touched && c.attachments.length > 0) ||
    editor.getText().trim() !== '' ||
    fields.subject.value.trim() !== '' ||
    fields.to.count + fields.cc.count + fields.bcc.count > 0
  );
}

// The first problem with the recipients, or null.
export function recipientProblem(values) {
  const all = values.flatMap(splitRecipients);
  if (all.length === 0) return 'Add at least one recipient';
  const bad = all.find((recipient) => !isValidRecipient(recipient));
  return bad === undefined ? null : `Check this address: ${bad}`;
}

function scheduleSave() {
  const c = current;
  if (!c) return;
  c.touched = true;
  clearTimeout(timer);
  const delay = attachmentBytes(c) > HEAVY_BYTES ? HEAVY_SAVE_DELAY_MS : SAVE_DELAY_MS;
  timer = setTimeout(() => {
    if (current === c) save(c, draftOf(c));
  }, delay);
}

function onChain(step) {
  const run = chain.then(step);
  chain = run.then(
    () => {},
    () => {},
  );
  return run;
}

function save(c, draft) {
  clearTimeout(timer);
  timer = null;
  if (!c || !draft) return chain.then(() => true);
  if (c === current) setStatus('Saving…');
  return onChain(async () => {
    try {
      c.draftId = await invoke('save_draft', { account: c.account, draft, draftId: c.draftId });
      if (c === current) setStatus('Saved');
      if (c === current && c.resumeAt !== null)
        rememberTaken({
          account: c.account,
          draftId: c.draftId,
          sendAt: c.resumeAt,
          draft,
          ui: uiOf(c, fieldsOf()),
        });
      return true;
    } catch {
      if (c === current) setStatus('Not saved — will retry');
      return false;
    }
  });
}

function deleteDraft(account, draftId) {
  return invoke('delete_draft', { account, draftId }).catch(() => {});
}

function uiOf(c, restorable) {
  return { fields: restorable, opts: { title: c.title, context: c.context } };
}

let closing = false;

function closeForm() {
  const dialog = $('composer');
  closing = true;
  if (dialog.open) dialog.close();
  closing = false;
  if (form.parentElement !== dialog) {
    const card = form.closest('.compose-inline');
    dialog.append(form);
    card?.remove();
  }
  $('format-bar').hidden = true;
}

async function close(discard) {
  const c = current;
  if (!c) return;
  // A draft saved before its copied attachments arrived would lose them on the server.
  if (!discard && c.filling) {
    await c.filling;
    if (current !== c) return;
  }
  const keep = !discard && worthKeeping(c);
  const draft = draftOf(c);
  const restorable = fieldsOf();
  clearTimeout(timer);
  timer = null;
  current = null;
  closeForm();
  if (discard) {
    forgetTaken(c);
    // The save in flight, if any, finishes first, so the draft it made is the one deleted.
    await onChain(() => (c.draftId ? deleteDraft(c.account, c.draftId) : null));
    return;
  }
  if (!keep) {
    forgetTaken(c);
    return;
  }
  if (await save(c, draft)) {
    if (c.resumeAt === null) Toast.show('Draft saved');
    else await reschedule(c, draft, restorable);
    forgetTaken(c);
  } else if (current) {
    forgetTaken(c);
    Toast.show("Couldn't save a draft to Gmail; it wasn't kept");
  } else {
    await open(restorable, { ...optionsOf(c), touched: true });
    setError(
      "Couldn't save this draft to Gmail, so it's still open. Check your connection and close it again.",
    );
  }
}

// A scheduled mail taken out for editing goes back on its schedule once saved.
async function reschedule(c, draft, restorable) {
  if (c.resumeAt <= Date.now()) {
    Toast.show("Its send time passed while you edited, so it's in Drafts");
    return;
  }
  try {
    await invoke('schedule_send', {
      account: c.account,
      draft,
      draftId: c.draftId,
      sendAt: c.resumeAt,
      ui: uiOf(c, restorable),
    });
    Toast.show(`Still scheduled for ${formatSendTime(c.resumeAt)}`);
  } catch (error) {
    Toast.show(`Couldn't schedule it again, so it's in Drafts: ${error}`);
  }
}

async function askClose() {
  const c = current;
  if (!c) return;
  if (!worthKeeping(c)) {
    await close(false);
    return;
  }
  if (AskDialog.isOpen()) return;
  const answer = await AskDialog.ask({
    title: 'Close this email?',
    message: 'Save it to Drafts to finish later, or press Esc again to discard it.',
    confirm: 'Save draft',
    alt: 'Discard',
    escapeIsAlt: true,
  });
  if (current !== c) return;
  if (answer === 'ok') await close(false);
  else if (answer === 'alt') await close(true);
  else editor.editor.commands.focus();
}

async function discard() {
  const c = current;
  if (!c) return;
  if (worthKeeping(c)) {
    const sure = await AskDialog.confirm({
      title: 'Discard this draft?',
      message: 'It will be deleted from Drafts too.',
      confirm: 'Discard',
      danger: true,
    });
    if (!sure || current !== c) return;
  }
  await close(true);
}

function renderFrom() {
  const row = $('from-row');
  const choices = row.querySelector('.from-choices');
  const accounts = MailState.accounts;
  const c = current;
  row.hidden = !c || accounts.length < 2 || c.context !== null;
  if (row.hidden) {
    choices.replaceChildren();
    return;
  }
  choices.replaceChildren(
    ...accounts.map((address) => {
      const on = address === c.account;
      const choice = element('button', on ? 'from-choice on' : 'from-choice');
      choice.type = 'button';
      choice.setAttribute('role', 'radio');
      choice.setAttribute('aria-checked', String(on));
      choice.dataset.account = address;
      const dot = element('span', 'account-dot acct-' + SettingsStore.accountPrefs(address).color);
      choice.append(dot, element('span', '', accountTitle(address)));
      return choice;
    }),
  );
}

function swapSignature(oldAccount, newAccount) {
  const before = editor.normalise(signatureBlock(oldAccount));
  const after = editor.normalise(signatureBlock(newAccount));
  const body = editor.getHTML();
  let next = body;
  if (before) {
    if (body.includes(before)) next = body.replace(before, () => after);
  } else if (!/<blockquote/.test(body)) next = body + after;
  if (next !== body) {
    editor.setContent(next);
    editor.caretToStart();
  }
}

function switchFrom(address) {
  const c = current;
  if (!c || address === c.account) return;
  const previous = c.account;
  onChain(async () => {
    const id = c.draftId;
    c.draftId = null;
    if (id) await deleteDraft(previous, id);
  });
  c.account = address;
  swapSignature(previous, address);
  renderFrom();
  scheduleSave();
}

function renderFiles() {
  const strip = $('compose-files');
  const files = current?.attachments ?? [];
  strip.hidden = files.length === 0;
  strip.replaceChildren(
    ...files.map((file, i) => {
      const chip = attachmentChip(
        { filename: file.name, mime: file.mime, size: file.size },
        'span',
      );
      const remove = element('button', 'attachment-remove');
      remove.type = 'button';
      remove.dataset.remove = String(i);
      remove.setAttribute('aria-label', `Remove ${file.name}`);
      remove.append(iconElement('x'));
      chip.append(remove);
      return chip;
    }),
  );
}

const readBase64 = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });

async function addFiles(files) {
  const c = current;
  if (!c) return;
  for (const file of files) {
    if (attachmentBytes(c) + file.size > ATTACHMENT_LIMIT) {
      setError(limitText);
      return;
    }
    let data;
    try {
      data = await readBase64(file);
    } catch {
      // A folder, or a file gone or unreadable since it was picked.
      if (current !== c) return;
      setError(`Couldn't attach ${file.name}`);
      continue;
    }
    if (current !== c) return;
    c.attachments = [
      ...c.attachments,
      { name: file.name, mime: file.type || 'application/octet-stream', data, size: file.size },
    ];
    renderFiles();
    scheduleSave();
  }
}

function showForm(c) {
  const dialog = $('composer');
  if (c.inline) {
    const card = element('div', 'message compose-inline');
    card.append(form);
    $('reader').append(card);
    form.classList.add('inline');
  } else {
    form.classList.remove('inline');
    if (form.parentElement !== dialog) dialog.append(form);
    dialog.showModal();
  }
}

async function open(values = {}, options = {}) {
  if (current) {
    await close(false);
    if (current) return;
  }
  const thread = MailState.thread;
  const inline =
    Boolean(options.inline) &&
    Boolean(thread) &&
    (!options.context || options.context.thread_id === thread.id);
  const c = {
    title: options.title ?? 'New Email',
    context: options.context ?? null,
    inline,
    draftId: options.draftId ?? null,
    touched: options.touched ?? false,
    account: options.account ?? defaultFromAccount(),
    attachments: options.attachments ?? [],
    resumeAt: options.resumeAt ?? null,
    filling: null,
  };
  current = c;
  renderFiles();
  renderFrom();
  fields.to.set(values.to ?? '');
  fields.cc.set(values.cc ?? '');
  fields.bcc.set(values.bcc ?? '');
  $('cc-row').hidden = !values.cc;
  $('bcc-row').hidden = !values.bcc;
  $('cc-toggle').hidden = Boolean(values.cc && values.bcc);
  fields.subject.value = values.subject ?? '';
  editor.startDraft(values.body ?? '');
  editor.caretToStart();
  $('compose-title').textContent = c.title;
  setError('');
  setStatus(c.draftId ? 'Saved' : '');
  showForm(c);
  if (values.to || c.context) {
    editor.focusStart();
    $('compose-body').scrollTop = 0;
  } else fields.to.focus();
  if (inline) {
    const reduce = SettingsStore.get('accessibility.reduceMotion') === true;
    form.scrollIntoView({ block: 'start', behavior: reduce ? 'auto' : 'smooth' });
  }
}

function countdown(n, c, id, restorable) {
  let count = n;
  let tick = null;
  const toast = Toast.show(`Sending in ${count}s…`, {
    ms: n * 1000,
    action: {
      label: 'Undo',
      run: async () => {
        clearInterval(tick);
        try {
          await invoke('reschedule', { account: c.account, id, sendAt: null });
        } catch (error) {
          Toast.show(String(error));
          return;
        }
        await open(restorable, { ...optionsOf(c), touched: true });
      },
    },
  });
  tick = setInterval(() => {
    if (!toast.open || count <= 1) {
      clearInterval(tick);
      return;
    }
    count -= 1;
    toast.setMessage(`Sending in ${count}s…`);
  }, 1000);
}

// A composition that went out (sent or scheduled) leaves the form.
function finish(c) {
  if (current !== c) return;
  current = null;
  closeForm();
}

async function send() {
  const c = current;
  if (!c || sending.has(c)) return;
  const problem = recipientProblem([fields.to.value, fields.cc.value, fields.bcc.value]);
  if (problem) {
    setError(problem);
    return;
  }
  sending.add(c);
  // Attachments still being copied in travel with it.
  await c.filling;
  if (current !== c) {
    sending.delete(c);
    return;
  }
  const draft = draftOf(c);
  const restorable = fieldsOf();
  clearTimeout(timer);
  timer = null;
  await chain;
  const n = Number(SettingsStore.get('composer.undoSendSeconds'));
  if (n > 0) {
    let id;
    try {
      if (!(await save(c, draft)))
        throw "Couldn't save it to Drafts, so it wasn't sent. Check your connection and try again";
      id = await invoke('schedule_send', {
        account: c.account,
        draft,
        draftId: c.draftId,
        sendAt: Date.now() + n * 1000,
        ui: uiOf(c, restorable),
      });
    } catch (error) {
      sending.delete(c);
      if (current === c) setError(String(error));
      return;
    }
    forgetTaken(c);
    finish(c);
    countdown(n, c, id, restorable);
    return;
  }
  const button = form.querySelector('.compose-send');
  button.disabled = true;
  try {
    await invoke('send', { account: c.account, draft, draftId: c.draftId });
    forgetTaken(c);
    finish(c);
    Toast.show('Message sent');
  } catch (error) {
    sending.delete(c);
    if (current === c) setError(String(error));
  } finally {
    button.disabled = false;
  }
}

async function flush() {
  await SettingsStore.flush();
  const c = current;
  if (!c || !worthKeeping(c)) return;
  await c.filling;
  if ((await save(c, draftOf(c))) && c.resumeAt !== null && c.resumeAt > Date.now()) {
    await invoke('schedule_send', {
      account: c.account,
      draft: draftOf(c),
      draftId: c.draftId,
      sendAt: c.resumeAt,
      ui: uiOf(c, fieldsOf()),
    }).then(
      () => forgetTaken(c),
      () => {},
    );
  }
}

const isMod = (event) => event.ctrlKey || event.metaKey;

// The editor cancels Escape and Return itself, so the keys are read whatever it did; fields
// that use Escape for themselves keep it from coming here.
function onKey(event) {
  if (event.key === 'Escape') {
    event.preventDefault();
    askClose();
  } else if (isMod(event) && !event.shiftKey && !event.altKey && event.key === 'Enter') {
    event.preventDefault();
    send();
  } else if (isMod(event) && event.shiftKey && event.key.toLowerCase() === 'd') {
    event.preventDefault();
    send();
  }
}

// The writing menu's code loads the first time it is used.
async function openAiMenu() {
  const { openMenu } = await import('./ai-writing.js');
  openMenu({ button: $('ai-write'), editor: editor.editor, composition: current, setStatus });
}

function wire() {
  form = $('compose-form');
  const dialog = $('composer');
  const suggest = (query) => invoke('suggest_contacts', { query }).catch(() => []);
  fields = {
    to: new RecipientInput($('rcpt-to'), suggest, scheduleSave),
    cc: new RecipientInput($('rcpt-cc'), suggest, scheduleSave),
    bcc: new RecipientInput($('rcpt-bcc'), suggest, scheduleSave),
    subject: form.elements.subject,
  };
  editor = new ComposerEditor({
    body: $('compose-body'),
    bar: $('format-bar'),
    onChange: scheduleSave,
    loadSignature,
    loadQuote: (frame, html) => EmailFrame.loadQuote(frame, html),
  });
  fields.subject.addEventListener('input', scheduleSave);
  fields.subject.addEventListener('keydown', (event) => {
    if (event.key === 'Tab' && !event.shiftKey) {
      event.preventDefault();
      editor.focusStart();
    }
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    send();
  });
  form.addEventListener('keydown', onKey);
  // Only the composer's own Escape path closes the dialog.
  dialog.addEventListener('cancel', (event) => event.preventDefault());
  // The engine may still close it (Escape pressed twice in a row); an open composition stays.
  dialog.addEventListener('close', () => {
    if (!closing && current && !current.inline) dialog.showModal();
  });
  $('compose-close').addEventListener('click', () => close(false));
  $('ai-write').addEventListener('click', openAiMenu);
  $('compose-discard').addEventListener('click', discard);
  $('cc-toggle').addEventListener('click', () => {
    $('cc-row').hidden = false;
    $('bcc-row').hidden = false;
    $('cc-toggle').hidden = true;
    fields.cc.focus();
  });
  $('from-row').addEventListener('click', (event) => {
    const choice = event.target.closest('[data-account]');
    if (choice) switchFrom(choice.dataset.account);
  });
  const picker = $('compose-file');
  $('compose-attach').addEventListener('click', () => picker.click());
  picker.addEventListener('change', () => {
    const files = [...picker.files];
    picker.value = '';
    addFiles(files);
  });
  $('compose-files').addEventListener('click', (event) => {
    const remove = event.target.closest('[data-remove]');
    if (!remove || !current) return;
    current.attachments = current.attachments.filter((_, i) => i !== Number(remove.dataset.remove));
    renderFiles();
    scheduleSave();
  });
  const hasFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  form.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    form.classList.add('dropping');
  });
  form.addEventListener('dragleave', (event) => {
    if (!form.contains(event.relatedTarget)) form.classList.remove('dropping');
  });
  form.addEventListener('drop', (event) => {
    form.classList.remove('dropping');
    if (!hasFiles(event) || event.dataTransfer.files.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    addFiles([...event.dataTransfer.files]);
  });
}

wire();

export const compose = {
  open,
  close,
  askClose,
  scheduleSave,
  save: (c, draft) => save(c, draft),
  send,
  flush,
  addFiles,
  setError,
  swapSignature,
  // An attachment copied from other mail: no edit, so no autosave.
  attach(c, file) {
    c.attachments = [...c.attachments, file];
    if (c === current) renderFiles();
  },
  draft: () => draftOf(current),
  fields: () => fieldsOf(),
  options: optionsOf,
  ui: uiOf,
  sending,
  finish,
  recipients: () => [fields.to.value, fields.cc.value, fields.bcc.value],
  isOpen: () => current !== null,
  get current() {
    return current;
  },
  editor: () => editor,
  newBody: (account = defaultFromAccount()) => '<p></p>' + signatureBlock(account),
};
