#pragma once
// How hard the web process works to give back memory it no longer uses.
#include <webkit2/webkit2.h>

namespace kestrova::shell::gtk {

struct WebMemoryPressure {
  guint limit_mib;
  gdouble conservative;  // fractions of the limit
  gdouble strict;
  gdouble poll_seconds;
};

// The web process keeps what a sync leaves behind (collected garbage not given
// back, JIT code, decoded caches) until memory pressure asks for it; WebKit's
// own limit is most of the machine's memory. WebKit measures the process's
// private anonymous memory each poll: above the conservative threshold (77
// MiB) it drops caches and returns free memory, above the strict one (96 MiB)
// it also collects. An idle board without accelerated compositing keeps about
// 50-70 MiB of it: a sync's leftovers cross the conservative threshold and go
// back within a poll or two, while the board alone stays below, so an idle app
// does not release in a loop.
inline constexpr WebMemoryPressure kWebProcessMemoryPressure{192, 0.4, 0.5, 20};

// WebKit refuses a threshold that is not below the strict one (or above the
// conservative one) at the moment it is set, and keeps its default: the
// thresholds go in whichever order the new values allow. Free with
// webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* memory_pressure_settings(const WebMemoryPressure& pressure);

}  // namespace kestrova::shell::gtk
