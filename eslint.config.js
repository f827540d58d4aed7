// ESLint for the page, the end-to-end tests, the benchmarks and the tools:
// the recommended rules of ESLint and typescript-eslint, and React's rules of
// hooks. Formatting is Prettier's business, not ESLint's.

import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  globalIgnores([
    "build/",
    "build-*/",
    "dist/",
    "coverage/",
    "node_modules/",
    // Served as they are by the asset tests.
    "host/shell/assets/testdata/",
    // A template: the host fills in its placeholders before injecting it.
    "host/shell/bridge/bridge.js",
  ]),
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: {
      ecmaVersion: 2023,
      globals: { ...globals.browser, ...globals.node },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // Parameters a signature demands stay named; a leading underscore marks
      // a value kept only to leave it out of a rest.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { args: "none", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    files: ["web/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      // The latest callback is kept in a ref written during render and read in
      // effects and handlers, never for rendering.
      "react-hooks/refs": "off",
    },
  },
  {
    files: ["**/*.test.{ts,tsx}", "**/testing/**/*.{ts,tsx}"],
    rules: {
      // Stand-ins of DOM methods record the element they were called on.
      "@typescript-eslint/no-this-alias": "off",
    },
  },
);
