/*
 * Runs both functions against a fake app whose windows list the requests they receive, so the
 * order can be compared.
 */
#include <gtest/gtest.h>

#include "app/window.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::app;
using kestrova::shell::fake::FakeApp;
using kestrova::shell::fake::FakeWindow;

namespace {

TEST(ShowMainWindow, ShowsRestoresAndFocusesInThatOrder) {
  FakeApp app;
  app.windows.emplace("main", FakeWindow("main"));
  // Starts hidden, so the visibility check below can pass only if show took effect.
  app.windows.at("main").visible = false;
  handle_second_instance(app, {"--whatever", "kestrova://app/settings"}, "/tmp");
  EXPECT_EQ(app.windows.at("main").calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(app.windows.at("main").visible);
}

TEST(ShowMainWindow, WithoutMainDoesNothing) {
  FakeApp app;
  app.windows.emplace("other", FakeWindow("other"));
  show_main_window(app);
  EXPECT_TRUE(app.windows.at("other").calls.empty());
}

}  // namespace
