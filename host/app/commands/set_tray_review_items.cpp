#include "set_tray_review_items.h"

namespace kestrova::app {

Status set_tray_review_items(shell::AppHandle&, const shell::json& items) {
  // Replaced by its real body when that part of the host lands.
  return make_error("set_tray_review_items is not available yet.");
}

}  // namespace kestrova::app
