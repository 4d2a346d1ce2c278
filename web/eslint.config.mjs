// ESLint's recommended rules for every JavaScript file of the repository
// (scripts/lint runs it from the repository's top, with this file).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/', 'project*/'] },
  js.configs.recommended,
  // A caught error that the code does not read is there to be ignored.
  { rules: { 'no-unused-vars': ['error', { caughtErrors: 'none' }] } },
  {
    // The tests, the benchmark and the tools that drive the browser: Node.js
    // modules, whose page-side functions run in the page.
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['web/package/sw.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: globals.serviceworker },
  },
  {
    // The page's script, which the build writes into index.html.
    files: ['web/package/page.js'],
    // The Emscripten runtime's object, which the page makes global.
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser, Module: 'readonly' } },
  },
  {
    // An Emscripten JavaScript library: what the runtime around it defines.
    files: ['web/platform.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        mergeInto: 'readonly', LibraryManager: 'readonly', Asyncify: 'readonly', Module: 'readonly',
        HEAPU8: 'readonly', HEAP32: 'readonly', GL: 'readonly', GLctx: 'readonly', decoded: 'readonly',
      },
    },
  },
];
