#pragma once
#include "shell/context/context.h"

namespace kestrova::app {

// Builds the context from what the build embedded: configuration, policy with
// the script hashes, permissions, assets and the window icon. Throws only on a
// broken build (the embedded configuration does not parse).
shell::AppContext create_generated_context();

// The configuration the build embedded (config/app.json); null when it does
// not parse, which producing the context then reports.
nlohmann::json embedded_app_config();

// The body of the start-up thread that produces the context.
shell::AppContext context_thread_main();

}  // namespace kestrova::app
