// "Write with AI" in the composer, loaded the first time its button is pressed: rewriting what
// the user wrote (the selection, or the message above the signature and the quote) and drafting
// a reply to the open thread. The answer replaces the text that was sent, as plain paragraphs.
import { createNodeFromContent } from '@tiptap/core';
import { Slice } from '@tiptap/pm/model';
import { Selection } from '@tiptap/pm/state';
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { cssBox, cssScale } from '../components/appearance.js';
import { AskDialog } from '../components/ask-dialog.js';
import { PopupMenu } from '../components/popup-menu.js';
import { Toast } from '../components/toast.js';
import { MailState } from '../mail/mail-state.js';
import { MessageView } from '../mail/message-view.js';
import { paragraphsOf, textOfHtmlText } from './mail-body.js';

export const PRESETS = [
  {
    id: 'improve',
    label: 'Improve writing',
    icon: 'wand',
    instruction:
      'Improve the writing: clearer and more natural, same meaning, roughly the same length.',
  },
  {
    id: 'shorter',
    label: 'Make shorter',
    icon: 'arrows-diagonal-minimize-2',
    instruction: 'Make it shorter and more direct, keeping everything important.',
  },
  {
    id: 'friendlier',
    label: 'Make friendlier',
    icon: 'mood-smile',
    instruction: 'Make it warmer and friendlier.',
  },
  {
    id: 'formal',
    label: 'Make more formal',
    icon: 'tie',
    instruction: 'Make it more formal and professional.',
  },
  {
    id: 'spelling',
    label: 'Fix spelling & grammar',
    icon: 'text-spellcheck',
    instruction: 'Fix spelling, grammar and punctuation only. Change nothing else.',
  },
];

export const EMPTY_ANSWER = 'The AI returned nothing';
const CONVERSATION_MESSAGES = 8;
const MESSAGE_CHARS = 4000;
const GAP = 6;
const MARGIN = 8;

const blockText = (doc, from, to) =>
  doc.textBetween(from, to, '\n\n', (leaf) => (leaf.type.name === 'hardBreak' ? '\n' : ''));

// Where the user's own message stops: the signature, a quotation, or what introduces one.
function endsMessage(node) {
  if (['signature', 'blockquote', 'quote'].includes(node.type.name)) return true;
  const text = node.textContent;
  if (text.startsWith('-- ')) return true;
  const trimmed = text.trim();
  return /^On [\s\S]* wrote:$/.test(trimmed) || /^-{5,} Forwarded message/.test(trimmed);
}

// What a request works on, taken from the editor's state: the selection when there is one, else
// the message above the signature and any quotation.
export function aiTarget(state) {
  const { doc, selection } = state;
  // A selected signature or quote holds no text of the user's: the message is the target then.
  if (!selection.empty) {
    const { from, to } = selection;
    const text = blockText(doc, from, to);
    if (text.trim() !== '') return { from, to, text, selection: true };
  }
  let to = 0;
  let ended = false;
  doc.forEach((node, offset) => {
    if (ended || endsMessage(node)) {
      ended = true;
      return;
    }
    to = offset + node.nodeSize;
  });
  return { from: 0, to, text: blockText(doc, 0, to).trim(), selection: false };
}

const bodyText = (message) => {
  const text = message.text ? String(message.text) : textOfHtmlText(message.html ?? '');
  return text
    .replace(/(\r?\n){3,}/g, '\n\n')
    .trim()
    .slice(-MESSAGE_CHARS);
};

// The thread as the model reads it: its last messages, oldest first, each cut to its end.
export function conversationText(messages, formatDate = (date) => date.toLocaleString()) {
  return messages
    .slice(-CONVERSATION_MESSAGES)
    .map(
      (message) =>
        `From: ${message.sender ?? ''}\nDate: ${formatDate(new Date(message.date))}\n\n${bodyText(message)}`,
    )
    .join('\n\n---\n\n');
}

export function meOf(account) {
  const name = String(SettingsStore.accountPrefs(account).name ?? '').trim();
  return name ? `${name} <${account}>` : account;
}

const rules = () => String(SettingsStore.get('ai.writingRules') ?? '');

// The answer in place of the target's range, one paragraph per line, as text.
export function replaceWithAnswer(editor, target, answer) {
  const { state, schema } = editor;
  const size = state.doc.content.size;
  const from = Math.min(target.from, size);
  const to = Math.min(Math.max(target.to, from), size);
  const content = createNodeFromContent(paragraphsOf(answer.replace(/\r\n?/g, '\n')), schema, {
    parseOptions: { preserveWhitespace: 'full' },
  });
  // Inside a paragraph the answer joins the text around it; between blocks it stands alone.
  const open = state.doc.resolve(from).parent.isTextblock ? 1 : 0;
  const tr = state.tr.replaceRange(from, to, new Slice(content, open, open));
  const end = Math.min(tr.mapping.map(to), tr.doc.content.size);
  tr.setSelection(Selection.near(tr.doc.resolve(end), -1));
  editor.view.focus();
  editor.view.dispatch(tr.scrollIntoView());
}

// Runs one request and puts its answer in. `ask` resolves with the model's text.
export async function runRequest({ button, editor, target, setStatus, ask }) {
  button.disabled = true;
  button.classList.add('busy');
  setStatus('Writing with AI…');
  try {
    const answer = String((await ask()) ?? '');
    if (answer.trim() === '') throw EMPTY_ANSWER;
    setStatus('');
    replaceWithAnswer(editor, target, answer);
  } catch (error) {
    setStatus('');
    Toast.show(String(error?.message ?? error));
  } finally {
    button.disabled = false;
    button.classList.remove('busy');
  }
}

// The menu's items for a target; `canReply` when the composition answers a loaded thread.
export function menuItems(target, canReply) {
  const hasText = target.text !== '';
  const items = [];
  if (canReply) {
    items.push({
      id: 'reply',
      label: hasText ? 'Draft a reply from my notes' : 'Draft a reply',
      icon: 'message-reply',
    });
    if (hasText) items.push('-');
  }
  if (hasText)
    items.push(...PRESETS.map(({ id, label, icon }) => ({ id, label, icon })), '-', {
      id: 'custom',
      label: 'Custom instruction…',
      icon: 'pencil',
    });
  else if (!canReply)
    items.push({
      id: 'none',
      label: 'Write something to edit it with AI',
      icon: 'info-circle',
      disabled: true,
    });
  return items;
}

function place(button) {
  const menu = document.getElementById('menu');
  const box = cssBox(button);
  const height = menu.offsetHeight;
  const bottom = window.innerHeight / cssScale().pointer;
  if (box.bottom + GAP + height > bottom - MARGIN)
    menu.style.top = Math.max(MARGIN, box.top - GAP - height) + 'px';
}

const customInstruction = () =>
  AskDialog.prompt({
    title: 'Rewrite with AI',
    message: 'Say what to change, for example "Make it sound more confident".',
    confirm: 'Rewrite',
    value: '',
  });

// The loaded messages of the thread a composition answers, when that thread is the open one.
function answeredMessages(composition) {
  const thread = MailState.thread;
  const id = composition.context?.thread_id;
  if (!id || thread?.id !== id || thread.account !== composition.account) return [];
  return MessageView.messages;
}

// A press of the button. `composition` is the open one (account, context).
export function openMenu({ button, editor, composition, setStatus }) {
  if (!composition) return;
  const messages = answeredMessages(composition);
  if (PopupMenu.anchor === button) {
    PopupMenu.close();
    return;
  }
  const target = aiTarget(editor.state);
  const canReply = Boolean(composition.context) && messages.length > 0;
  const box = cssBox(button);
  const run = (ask) => runRequest({ button, editor, target, setStatus, ask });
  const rewrite = (instruction) =>
    run(() => invoke('ai_rewrite', { text: target.text, instruction, rules: rules() }));
  PopupMenu.open(
    target.selection ? 'Edit the selection' : '',
    menuItems(target, canReply),
    { x: box.left, y: box.bottom + GAP },
    (id) => {
      PopupMenu.close();
      if (id === 'reply')
        run(() =>
          invoke('ai_draft_reply', {
            conversation: conversationText(messages),
            notes: target.text,
            me: meOf(composition.account),
            rules: rules(),
          }),
        );
      else if (id === 'custom')
        customInstruction().then((instruction) => instruction && rewrite(instruction));
      else {
        const preset = PRESETS.find((candidate) => candidate.id === id);
        if (preset) rewrite(preset.instruction);
      }
      return true;
    },
  );
  PopupMenu.anchor = button;
  place(button);
}
