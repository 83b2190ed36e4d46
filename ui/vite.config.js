import { defineConfig } from 'vite';

// The window loads this page from the program's own scheme; a development build may load it
// from this server instead.
export default defineConfig({
  base: '/',
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true },
});
