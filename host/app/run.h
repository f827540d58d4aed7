#pragma once

namespace kestrova::app {

// Builds the application and runs its event loop on the calling thread;
// returns the process status once the loop has ended.
int run();

}  // namespace kestrova::app
