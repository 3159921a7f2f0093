// The interface's lint, for the benches that drive it.
import globals from 'globals';
import tseslint from 'typescript-eslint';
import ui from '../../ui/eslint.config.js';

export default tseslint.config(
  { ignores: ['node_modules/'] },
  ...ui,
  // The font bench hands functions to a browser page to run there.
  {
    files: ['run-font-bench.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
