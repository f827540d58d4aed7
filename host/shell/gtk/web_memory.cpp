/*
 * Turns a WebMemoryPressure into a newly allocated WebKit settings object that the caller owns.
 */
#include "web_memory.h"

namespace kestrova::shell::gtk {

WebKitMemoryPressureSettings* memory_pressure_settings(const WebMemoryPressure& pressure) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, pressure.limit_mib);
  // The new object's defaults decide the order: strict 0.99 is above the default conservative 0.33
  // and goes in first; strict 0.3 is not, so conservative 0.2 goes in first and makes room for it.
  if (pressure.strict > webkit_memory_pressure_settings_get_conservative_threshold(settings)) {
    webkit_memory_pressure_settings_set_strict_threshold(settings, pressure.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, pressure.conservative);
  } else {
    webkit_memory_pressure_settings_set_conservative_threshold(settings, pressure.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, pressure.strict);
  }
  webkit_memory_pressure_settings_set_poll_interval(settings, pressure.poll_seconds);
  return settings;
}

}  // namespace kestrova::shell::gtk
