#pragma once
// Close-to-tray switch: while set, closing the main window hides it.
#include <atomic>

namespace kestrova::app {

struct BackgroundMode {
  std::atomic<bool> enabled{true};
};

}  // namespace kestrova::app
