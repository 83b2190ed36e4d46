import { defineConfig } from 'vite';

// The window loads this page from the program's own scheme; a development build may load it
// from this server instead. The message-frame module also gets a fixed address of its own, so
// that tests in the real engines drive the very sanitiser and frames the page ships.
export default defineConfig({
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      input: { index: 'index.html', 'email-frame-module': 'src/components/email-frame.js' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: (chunk) =>
          chunk.name === 'email-frame-module' ? 'assets/[name].js' : 'assets/[name]-[hash].js',
      },
    },
  },
});
