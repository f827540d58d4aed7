import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { ChunkingContext } from "rolldown";
import { defineConfig } from "vite";

const webRoot = fileURLToPath(new URL(".", import.meta.url));

// The data layer is one lazily loaded chunk: the module with the page's
// environment and model calls it binds to, everything under the store (vault
// client included), the GitHub client, the AI providers, and the libraries only
// they use. One chunk, so the test hooks that load the environment or the model
// calls first cannot meet the module half-evaluated in a chunk cycle. The
// page's sync scheduler, the AI settings' shared parsers and the page's hooks
// (web/hooks/, mounted by the root layout) belong to the main interface.
const dataLayerModule =
  /\/web\/(store|github)\/|\/web\/ai\/(?!settings\.ts$|use-[\w-]+\.tsx?$)|\/web\/data-layer\/(module|environment|model-calls|ai-cache-environment)\.ts$|\/node_modules\/(@octokit|bottleneck|universal-user-agent|before-after-hook|fast-content-type-parse|content-type|json-with-bigint|p-map|uuid)\//;

// React and its renderer are one vendor chunk of the first paint, never folded
// into a lazily loaded library's chunk (the Markdown renderer's, say).
const reactVendor = /\/node_modules\/(react|react-dom|scheduler)\//;

// The schema validator is a chunk of its own, loaded with the first module
// that validates: the data layer, or a lazily loaded view.
const schemaValidator = /\/node_modules\/zod\//;

// A module the entry reaches through static imports (a view that uses a store
// helper, say) must stay out of the lazily loaded chunk, or the entry would
// load the whole data layer at start.
let reachedFromEntry: Set<string> | undefined;
function importedByTheEntry(id: string, context: ChunkingContext): boolean {
  if (!reachedFromEntry) {
    const reached = new Set<string>();
    const queue = [fileURLToPath(new URL("./main.tsx", import.meta.url))];
    for (let next = queue.pop(); next !== undefined; next = queue.pop()) {
      if (reached.has(next)) continue;
      reached.add(next);
      queue.push(...(context.getModuleInfo(next)?.importedIds ?? []));
    }
    reachedFromEntry = reached;
  }
  return reachedFromEntry.has(id);
}

export default defineConfig({
  root: webRoot,
  plugins: [react(), tailwindcss()],
  // Assets are served from the app's own scheme; absolute paths keep every
  // client route able to load them.
  base: "/",
  // Module workers, so the diff highlighter fetches each grammar only when a file needs it.
  worker: { format: "es" },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    // The embedded policy allows no inline script: never inline modules.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2022",
    rolldownOptions: {
      output: {
        codeSplitting: {
          // Only the modules named above: what they share with the main interface stays there.
          includeDependenciesRecursively: false,
          groups: [
            { name: "react", test: reactVendor },
            // Everything else the first render needs but the entry module itself,
            // as one chunk rather than a dozen small ones shared with the lazily
            // loaded views. Vite's preload helper stays with the start page's
            // script, which would otherwise import this chunk before it paints.
            {
              name: (id: string, context: ChunkingContext) =>
                importedByTheEntry(id, context) &&
                !/\/web\/main\.tsx$|\/node_modules\/zod\/|vite\/preload-helper/.test(id.replaceAll("\\", "/"))
                  ? "frame"
                  : null,
            },
            { name: "schema-validator", test: schemaValidator },
            {
              name: (id: string, context: ChunkingContext) =>
                dataLayerModule.test(id.replaceAll("\\", "/")) && !importedByTheEntry(id, context)
                  ? "data-layer"
                  : null,
            },
          ],
        },
      },
    },
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  clearScreen: false,
});
