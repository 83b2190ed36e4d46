// The composer as the page sees it. Its code loads the first time a composition opens, so the
// page starts without it; until then nothing is open and there is nothing to save.
let module = null;
let loading = null;

let replies = null;

const load = () =>
  (loading ??= Promise.all([import('./compose.js'), import('./replies.js')]).then(
    ([loaded, more]) => {
      module = loaded.compose;
      replies = more.replies;
      return module;
    },
  ));

export const Composer = {
  // fields: to, cc, bcc, subject, body (editor HTML); options: title, context, inline, draftId,
  // touched, account, attachments, resumeAt.
  async open(fields, options) {
    const composer = await load();
    return composer.open(fields, options);
  },

  // A new mail from the default sending account, starting with its signature.
  async newEmail() {
    const composer = await load();
    return composer.open({ body: composer.newBody() });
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

  // Saving before the program quits or restarts; never loads the composer to do it.
  flush: () => module?.flush() ?? Promise.resolve(),
};
