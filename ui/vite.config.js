import { defineConfig } from 'vite';
import iconSubset from './tools/icon-subset.mjs';

// The window loads this page from the program's own scheme; a development build may load it
// from this server instead. Builds carry only the icons the page names. The message-frame module
// and the list's, reader's and composer's modules also get fixed addresses, so that tests and benchmarks in
// the real engines drive the very modules the page ships (the page imports the same chunks, so
// they share one instance).
const fixed = {
  'email-frame-module': 'src/components/email-frame.js',
  'mail-state-module': 'src/mail/mail-state.js',
  'thread-list-module': 'src/mail/thread-list.js',
  'message-view-module': 'src/mail/message-view.js',
  'composer-module': 'src/composer/composer.js',
};
export default defineConfig({
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      input: { index: 'index.html', ...fixed },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: (chunk) =>
          Object.hasOwn(fixed, chunk.name) ? 'assets/[name].js' : 'assets/[name]-[hash].js',
      },
    },
  },
  plugins: [iconSubset()],
});
