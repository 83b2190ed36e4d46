import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

const tests = fileURLToPath(new URL('../tests/ui/e2e', import.meta.url));

// The page in a real browser against the real core (tests/ui/e2e/support.js). Each file starts
// its own harness and browser; one file at a time keeps the machine's load down.
export default defineConfig({
  test: {
    dir: tests,
    include: ['**/*.e2e.js'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
    watch: false,
  },
});
