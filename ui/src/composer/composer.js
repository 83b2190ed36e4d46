// The composer; nothing can be open in it yet, so there is never a draft to save.
export const Composer = {
  flush() {
    return Promise.resolve();
  },
};
