#include "shell/gtk/web_memory.h"

#include <gtest/gtest.h>

using namespace kestrova::shell::gtk;

namespace {

TEST(WebMemoryPressure, TheSettingsHoldEveryValueAskedForInEitherDirectionFromWebKitsDefaults) {
  // WebKit's defaults are 0.33 and 0.5; a refused setter would leave one of them.
  struct Case {
    const char* name;
    WebMemoryPressure pressure;
  } cases[] = {
      {"the app's own", kWebProcessMemoryPressure},
      {"both above the default strict", {512, 0.6, 0.8, 10}},
      {"both below the default conservative", {128, 0.2, 0.3, 5}},
  };
  for (const auto& c : cases) {
    WebKitMemoryPressureSettings* settings = memory_pressure_settings(c.pressure);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), c.pressure.limit_mib) << c.name;
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings), c.pressure.conservative)
        << c.name;
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), c.pressure.strict) << c.name;
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), c.pressure.poll_seconds) << c.name;
    webkit_memory_pressure_settings_free(settings);
  }
}

TEST(WebMemoryPressure, AnOpenViewIsNeverRestyledByTheStrictReleaseWhileIdleLeftoversStillGoBack) {
  const auto& own = kWebProcessMemoryPressure;
  // A 300-file diff holds a few hundred MiB; the strict release would lay it all out again every poll.
  EXPECT_GE(own.limit_mib * own.strict, 900.0);
  // A sync's leftovers (100-180 MiB) go back; the idle board (50-76 MiB) is left alone.
  EXPECT_GT(own.limit_mib * own.conservative, 76.0);
  EXPECT_LT(own.limit_mib * own.conservative, 100.0);
}

}  // namespace
