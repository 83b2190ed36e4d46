// The composer as the page sees it. Its code loads the first time a composition opens, so the
// page starts without it; until then nothing is open and there is nothing to save.
let module = null;
let loading = null;

const load = () =>
  (loading ??= import('./compose.js').then((loaded) => {
    module = loaded.compose;
    return module;
  }));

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

  close: (discard) => module?.close(discard) ?? Promise.resolve(),
  askClose: () => module?.askClose() ?? Promise.resolve(),
  scheduleSave: () => module?.scheduleSave(),
  send: () => module?.send() ?? Promise.resolve(),
  isOpen: () => module?.isOpen() ?? false,

  // Saving before the program quits or restarts; never loads the composer to do it.
  flush: () => module?.flush() ?? Promise.resolve(),
};
