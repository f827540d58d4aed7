// The page's entry: opens the local database, then mounts the root view into
// #root. The routes, the query cache and the views take this place as they
// are built.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import logoUrl from "./assets/kestrova-logo.png";
import { installTestHooks } from "./frame/automation";
import { openDatabaseAtStart } from "./store/open";

function RootView() {
  return (
    <main style={{ display: "flex", alignItems: "center", gap: 8, padding: 24, fontFamily: "system-ui, sans-serif" }}>
      <img src={logoUrl} alt="" width={20} height={20} style={{ borderRadius: 4 }} />
      <h1 style={{ fontSize: 20, margin: 0 }}>Kestrova</h1>
    </main>
  );
}

installTestHooks();
// Repairs and migrations run at every start, not at the first data access.
void openDatabaseAtStart();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RootView />
    </StrictMode>,
  );
}
