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
// private anonymous memory each poll (every 20 s): above the conservative
// threshold (77 MiB) it drops caches and returns free memory. Right after a
// sync it holds 100-180 MiB and gives the leftovers back within a minute; the
// idle board keeps about 50 MiB before its first sync and 65-76 MiB with 800
// pull requests after many, below it, so an idle app does not release in a
// loop. The strict release also drops the style and font caches every laid-out
// row depends on, so the next frame restyles and lays out a whole open diff
// again (seconds with 10,000 rows, each poll while the view stays open): it
// starts only near a gigabyte, where nothing else would stop the process.
inline constexpr WebMemoryPressure kWebProcessMemoryPressure{1024, 0.075, 0.99, 20};

// WebKit refuses a threshold that is not below the strict one (or above the
// conservative one) at the moment it is set, and keeps its default: the
// thresholds go in whichever order the new values allow. Free with
// webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* memory_pressure_settings(const WebMemoryPressure& pressure);

}  // namespace kestrova::shell::gtk
