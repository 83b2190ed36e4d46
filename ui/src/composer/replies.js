// Compositions that start from existing mail: replies, replies to all, forwards and drafts
// reopened from Drafts, with the quoted message, the threading fields and the attachments
// copied from the original. Loaded with the rest of the composer.
import { invoke } from '../base/bridge.js';
import { SettingsStore } from '../base/settings-store.js';
import { EmailFrame } from '../components/email-frame.js';
import { displayName } from '../components/people.js';
import { Toast } from '../components/toast.js';
import { MailState } from '../mail/mail-state.js';
import { ATTACHMENT_LIMIT, compose, defaultFromAccount, limitText } from './compose.js';
import { escapeHtml, paragraphsOf, textOfHtml } from './mail-body.js';

const parse = (html) => new DOMParser().parseFromString(String(html ?? ''), 'text/html');

// The addresses of a header text: split at commas outside double quotes and angle brackets. A
// group ("Team: a@x, b@y;") gives its members; its name is no address.
export function recipientList(text) {
  const pieces = [];
  let piece = '';
  let quoted = false;
  let angle = false;
  const end = () => {
    if (piece.trim()) pieces.push(piece.trim());
    piece = '';
  };
  for (const c of String(text ?? '')) {
    if (c === '"' && !angle) quoted = !quoted;
    else if (c === '<' && !quoted) angle = true;
    else if (c === '>' && !quoted) angle = false;
    if (quoted || angle) piece += c;
    else if (c === ',' || c === ';') end();
    else if (c === ':' && !piece.includes('@')) piece = '';
    else piece += c;
  }
  end();
  return pieces;
}

// The address part of a recipient, lower-cased.
export function addressOf(recipient) {
  const match = /<([^<>]*)>/.exec(recipient);
  return (match ? match[1] : recipient).trim().toLowerCase();
}

const mineIn = (accounts) => {
  const own = new Set(accounts.map((account) => account.toLowerCase()));
  return (recipient) => own.has(addressOf(recipient));
};

const subjectText = (message) => String(message.subject ?? '');

export function replySubject(subject) {
  return /^re:/i.test(subject) ? subject : 'Re: ' + subject;
}

export function forwardSubject(subject) {
  return /^fwd?:/i.test(subject) ? subject : 'Fwd: ' + subject;
}

// To and Cc of a reply ("reply") or a reply to all ("all").
export function replyRecipients(kind, message, accounts) {
  const mine = mineIn(accounts);
  const to = mine(message.sender)
    ? recipientList(message.recipients)
    : recipientList(message.reply_to || message.sender);
  if (kind !== 'all') return { to, cc: [] };
  const taken = new Set(to.map(addressOf));
  const cc = [];
  for (const recipient of [...recipientList(message.recipients), ...recipientList(message.cc)]) {
    if (mine(recipient) || taken.has(addressOf(recipient)) || cc.includes(recipient)) continue;
    cc.push(recipient);
  }
  return { to, cc };
}

export const dateText = (ms) => new Date(Number(ms)).toLocaleString();

export const attribution = (message, date = dateText(message.date)) =>
  `On ${date}, ${displayName(message.sender)} wrote:`;

export const forwardHeader = (message, date = dateText(message.date)) => [
  '---------- Forwarded message ----------',
  `From: ${message.sender ?? ''}`,
  `Date: ${date}`,
  `Subject: ${subjectText(message)}`,
  `To: ${message.recipients ?? ''}`,
];

// Inline images name parts of the message they came in; outside it they would show broken or
// reach into another message, so they leave the quote (a forward carries them as attachments).
function dropInlineImages(doc) {
  for (const image of doc.querySelectorAll('img')) {
    if (/^\s*cid:/i.test(image.getAttribute('src') ?? '')) image.remove();
  }
}

// The quote node of a message, after its header lines, with an empty line above.
export function quoteBlock(message, headerLines) {
  let html;
  let text = message.text ?? '';
  if (message.html) {
    const doc = parse(EmailFrame.sanitize(message.html).html);
    dropInlineImages(doc);
    html = doc.body.innerHTML;
    if (!text) text = textOfHtml(doc.body);
  } else html = paragraphsOf(text);
  return (
    '<p></p>' +
    paragraphsOf(headerLines.join('\n')) +
    `<div data-quote="${escapeHtml(html)}" data-text="${escapeHtml(text)}"></div>`
  );
}

// The fields and options of a reply, a reply to all or a forward of `message` in `thread`.
export function replyOf(kind, message, { thread, account, accounts, settings = SettingsStore }) {
  const inline = settings.get('composer.replyIn') === 'inline';
  const start = compose.newBody(account);
  if (kind === 'forward') {
    return {
      fields: {
        subject: forwardSubject(subjectText(message)),
        body: start + quoteBlock(message, forwardHeader(message)),
      },
      options: { title: 'Forward', account, inline },
    };
  }
  const { to, cc } = replyRecipients(kind, message, accounts);
  const quote =
    settings.get('composer.quoteOriginal') === true
      ? quoteBlock(message, [attribution(message)])
      : '';
  return {
    fields: {
      to: to.join(', '),
      cc: cc.join(', '),
      subject: replySubject(subjectText(message)),
      body: start + quote,
    },
    options: {
      title: kind === 'all' ? 'Reply all' : 'Reply',
      account,
      inline,
      context: {
        thread_id: thread.id,
        in_reply_to: message.message_id ?? '',
        references: message.refs ?? '',
      },
    },
  };
}

const threadMessages = (account, id) => invoke('thread', { account, id }).catch(() => []);

async function reply(kind, message) {
  const thread = MailState.thread;
  if (!thread) return;
  const target = message ?? (await threadMessages(thread.account, thread.id)).at(-1);
  if (!target || MailState.thread !== thread) return;
  const account = thread.account || defaultFromAccount();
  const { fields, options } = replyOf(kind, target, {
    thread,
    account,
    accounts: MailState.accounts,
  });
  await compose.open(fields, options);
  // Sending waits for the copies; the composition is usable at once.
  if (kind === 'forward') copyAttachments(target, account);
}

// Copies a message's attachments, inline ones included, into the open composition; sending
// waits for it. Nothing here counts as an edit.
function copyAttachments(message, account) {
  const c = compose.current;
  if (!c) return Promise.resolve();
  const filling = (async () => {
    for (const part of message.attachments ?? []) {
      const name = part.filename || 'attachment';
      const total = c.attachments.reduce((sum, file) => sum + (file.size ?? 0), 0);
      if (total + (part.size ?? 0) > ATTACHMENT_LIMIT) {
        if (compose.current === c) compose.setError(`${name} wasn't attached. ${limitText}`);
        continue;
      }
      let data;
      try {
        data = await invoke('attachment_data', { account, message: message.id, idx: part.idx });
      } catch {
        if (compose.current !== c) return;
        Toast.show(`Couldn't attach ${name}`);
        continue;
      }
      if (compose.current !== c) return;
      compose.attach(c, { name, mime: part.mime, data, size: part.size });
    }
  })();
  c.filling = Promise.all([c.filling, filling]);
  return filling;
}

// The body of a reopened draft: its quoted block turns back into a quote node by the editor's
// own parsing; inline images lose the part they named when the draft is saved again.
function draftBody(message) {
  if (!message.html) return paragraphsOf(message.text ?? '');
  const doc = parse(EmailFrame.sanitize(message.html).html);
  dropInlineImages(doc);
  return doc.body.innerHTML;
}

async function openDraft(threadId, rowAccount) {
  const account = rowAccount || defaultFromAccount();
  const found = await invoke('find_draft', { account, thread: threadId }).catch(() => null);
  if (!Array.isArray(found)) return false;
  const [draftId, messageId, bcc] = found;
  const messages = await threadMessages(account, threadId);
  const draft = messages.find((message) => message.id === messageId);
  if (!draft) return false;
  const target = messages.filter((message) => message.id !== messageId).at(-1);
  await compose.open(
    {
      to: draft.recipients ?? '',
      cc: draft.cc ?? '',
      bcc: bcc ?? '',
      subject: subjectText(draft),
      body: draftBody(draft),
    },
    {
      title: 'Draft',
      draftId,
      account,
      inline: false,
      context: target
        ? {
            thread_id: threadId,
            in_reply_to: target.message_id ?? '',
            references: draft.refs ?? '',
          }
        : null,
    },
  );
  copyAttachments(draft, account);
  return true;
}

export const replies = { reply, openDraft, copyAttachments };
