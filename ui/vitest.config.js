import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const tests = fileURLToPath(new URL('../tests/ui', import.meta.url));

// The page's module tests live with the other tests, outside ui/.
export default defineConfig({
  // The tests sit outside ui/, so the test server must be allowed to serve them.
  server: { fs: { allow: ['..'] } },
  test: {
    dir: tests,
    include: ['**/*.test.js'],
    environment: 'jsdom',
    setupFiles: [tests + '/setup.js'],
    // With the whole suite running in parallel on a loaded machine, a jsdom case takes several
    // times its idle time; 5 s failed cases that take well under one alone.
    testTimeout: 20_000,
    watch: false,
  },
});
