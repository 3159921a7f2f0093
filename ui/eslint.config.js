// The interface's lint: the recommended sets of ESLint and typescript-eslint, with the type-aware
// rules that catch promises left unhandled or handed where a plain callback is expected, and the
// rules of hooks, which hold for Preact's hooks as for React's. Layout is Prettier's business.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A leading underscore marks a parameter kept for its place or its type.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // An async function without await is how a fake or a store answers with a promise.
      '@typescript-eslint/require-await': 'off',
      // The interfaces here write their members as methods of plain objects of closures, so
      // every destructured prop or session member would be reported.
      '@typescript-eslint/unbound-method': 'off',
    },
  },
  {
    files: ['**/*.{ts,tsx}'],
    // Playwright's fixtures call `use`, which is no hook.
    ignores: ['e2e/**'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  // The Node scripts (pictures, benches, this file) are plain JavaScript outside the type check.
  {
    files: ['**/*.{js,mjs}'],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: globals.node },
  },
  // This hands functions to a browser page to run there.
  {
    files: ['assets/make-pictures.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
