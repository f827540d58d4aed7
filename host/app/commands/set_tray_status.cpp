#include "set_tray_status.h"

namespace kestrova::app {

Status set_tray_status(shell::AppHandle&, const std::string& status) {
  // Replaced by its real body when that part of the host lands.
  return make_error("set_tray_status is not available yet.");
}

}  // namespace kestrova::app
