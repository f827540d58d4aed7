#include "read_or_create_stronghold_password.h"

namespace kestrova::app {

Result<std::string> read_or_create_stronghold_password(shell::AppHandle&, std::optional<std::string> legacy_password) {
  // Replaced by its real body when that part of the host lands.
  return make_error("read_or_create_stronghold_password is not available yet.");
}

}  // namespace kestrova::app
