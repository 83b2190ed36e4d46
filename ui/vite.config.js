import { defineConfig } from 'vite';
import iconSubset from './tools/icon-subset.mjs';

// The window loads this page from the program's own scheme; a development build may load it
// from this server instead. Builds carry only the icons the page names.
export default defineConfig({
  base: '/',
  server: { port: 1420, strictPort: true },
  build: { outDir: 'dist', emptyOutDir: true },
  plugins: [iconSubset()],
});
