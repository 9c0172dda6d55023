// The page's lint: JavaScript's and typescript-eslint's recommended rules and React's rules of
// hooks, over the page, its tests and its build configuration. `npx eslint .` (scripts/ui-test).
import Module, { createRequire } from 'node:module';

// typescript-eslint parses through the classic TypeScript compiler API, which the native
// TypeScript 7 that type-checks and builds the page does not have; the linter alone gets
// TypeScript 6, installed under another name.
const classicTypescript = createRequire(import.meta.url).resolve('typescript-classic');
const resolveFilename = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return resolveFilename.call(this, request === 'typescript' ? classicTypescript : request, ...rest);
};

const { default: js } = await import('@eslint/js');
const { default: tseslint } = await import('typescript-eslint');
const { default: reactHooks } = await import('eslint-plugin-react-hooks');
const { default: globals } = await import('globals');

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    rules: {
      // Leaving a field out of a copy is done by destructuring it away.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'tests/unit/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
  {
    // RunStore.use() is a hook by contract, called only from components; the rule cannot see
    // through a class method.
    files: ['src/**/runStore.ts'],
    rules: { 'react-hooks/rules-of-hooks': 'off' },
  },
  {
    // The remote backend's replies are untyped JSON where they are received; each caller narrows
    // what it reads.
    files: ['src/backend/**/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // Browser tests: Node around the browser, with callbacks that run inside the page.
    files: ['tests/e2e/**/*.mjs', 'bench/**/*.mjs', '*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
