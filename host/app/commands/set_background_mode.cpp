#include "set_background_mode.h"

namespace kestrova::app {

Status set_background_mode(shell::AppHandle&, bool enabled) {
  // Replaced by its real body when that part of the host lands.
  return make_error("set_background_mode is not available yet.");
}

}  // namespace kestrova::app
