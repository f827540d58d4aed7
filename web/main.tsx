// The app, which the start page's script (boot.ts) imports once the page's own
// markup has been painted: error forwarding, the query cache, the routes and
// the root layout. The data layer is not part of this chunk; it loads on first use.
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installTestHooks } from "./app/automation";
import { afterFirstContentfulPaint } from "./data-layer/load";
import { installErrorForwarding } from "./edge/errors";
import { recordFirstContentfulPaint } from "./edge/paint-record";
import { queryClient } from "./hooks/query-client";
import { createAppRouter } from "./app/routes";
import { TooltipProvider } from "./views/kit";

export * from "./data-layer/main-interface";

installErrorForwarding();
installTestHooks();
void afterFirstContentfulPaint().then(() => recordFirstContentfulPaint());

const router = createAppRouter();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <TooltipProvider delayDuration={0}>
          <RouterProvider router={router} />
        </TooltipProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
