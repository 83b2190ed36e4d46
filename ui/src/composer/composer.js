// The composer as the page sees it. Its code loads the first time a composition opens, so the
// page starts without it; until then nothing is open and there is nothing to save.
import { MailEvents } from '../mail/mail-state.js';
import { takenRecord } from './taken.js';

let module = null;
let replies = null;
let later = null;
let loading = null;
let loadingAll = null;

// A new email shows with the composer's own code; replies and sending later follow.
const loadComposer = () =>
  (loading ??= import('./compose.js').then((loaded) => {
    module = loaded.compose;
    return module;
  }));

const load = () =>
  (loadingAll ??= Promise.all([
    loadComposer(),
    import('./replies.js'),
    import('./send-later.js'),
  ]).then(([loaded, more, laterLoaded]) => {
    replies = more.replies;
    later = laterLoaded.sendLater;
    return loaded;
  }));

// The rest of the code loads once the new email is on screen, so that its reading and its
// style sheet stay out of the first picture.
const loadAfterPaint = () => requestAnimationFrame(() => setTimeout(load));

const sendLater = () => load().then(() => later);

export const Composer = {
  // fields: to, cc, bcc, subject, body (editor HTML); options: title, context, inline, draftId,
  // touched, account, attachments, resumeAt.
  async open(fields, options) {
    const composer = await load();
    return composer.open(fields, options);
  },

  // A new mail from the default sending account, starting with its signature.
  async newEmail() {
    const composer = await loadComposer();
    await composer.open({ body: composer.newBody() });
    if (!loadingAll) loadAfterPaint();
  },

  // kind: "reply", "all" or "forward"; message: a message of the open thread, else its last.
  async reply(kind, message) {
    await load();
    return replies.reply(kind, message);
  },

  // Opens the thread's draft from Drafts; answers whether there was one to open.
  async openDraft(threadId, account) {
    await load();
    return replies.openDraft(threadId, account);
  },

  async copyAttachments(message, account) {
    await load();
    return replies.copyAttachments(message, account);
  },

  swapSignature: (oldAccount, newAccount) => module?.swapSignature(oldAccount, newAccount),

  close: (discard) => module?.close(discard) ?? Promise.resolve(),
  askClose: () => module?.askClose() ?? Promise.resolve(),
  scheduleSave: () => module?.scheduleSave(),
  send: () => module?.send() ?? Promise.resolve(),
  isOpen: () => module?.isOpen() ?? false,

  schedule: async (time) => (await sendLater()).schedule(time),
  // A row of the scheduled mailbox: opened for editing, sent now, or cancelled back to Drafts.
  editScheduled: async (rowId) => (await sendLater()).editScheduled(rowId),
  scheduledAction: async (action, rowId) => (await sendLater()).scheduledAction(action, rowId),

  // A scheduled mail left off its schedule when the page last went away; loads the composer
  // only when there is one.
  restoreTaken: () =>
    takenRecord() ? sendLater().then((loaded) => loaded.restoreTaken()) : Promise.resolve(),

  // Saving before the program quits or restarts; never loads the composer to do it.
  flush: () => module?.flush() ?? Promise.resolve(),
};

MailEvents.on('edit-scheduled', (rowId) => Composer.editScheduled(rowId));
// The send-later button works from the composer's first picture, loading its code if need be.
document
  .getElementById('send-later')
  ?.addEventListener('click', (event) => sendLater().then((loaded) => loaded.menu(event)));
