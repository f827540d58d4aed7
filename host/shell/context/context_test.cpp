/*
 * Checks the configuration parser against the real app.json and against small broken documents
 * built in place, then checks the mapping from window urls to app addresses. The first test pins
 * the shipped values, so a deliberate change to app.json has to be repeated here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/context/context.h"

using namespace kestrova::shell;

namespace {

// A file that cannot be opened yields an empty text, on which parse throws, so a wrong path fails
// the test instead of passing as an empty configuration.
nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(AppConfig, TheShippedConfigurationDescribesTheMainWindow) {
  auto c = parse_app_config(read_json(KESTROVA_CONFIG_DIR "/app.json"));
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->product_name, "Kestrova");
  EXPECT_EQ(c->version, "0.1.0");
  EXPECT_EQ(c->identifier, "dev.lumbrel.desktop");
  EXPECT_EQ(c->dev_url, "http://127.0.0.1:1420");
  ASSERT_EQ(c->windows.size(), 1u);
  const auto& w = c->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kestrova");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1440, 960));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(960, 640));
  EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible &&
              w.focus && w.drag_drop);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.center || w.zoom_hotkeys ||
               w.incognito);
  EXPECT_EQ(c->plugins["sql"]["preload"], nlohmann::json::array({"sqlite:lumbrel.sqlite"}));
}

TEST(AppConfig, RejectsMistypedValues) {
  EXPECT_FALSE(parse_app_config(nlohmann::json::array()).ok());
  EXPECT_FALSE(parse_app_config({{"productName", "K"}}).ok());  // no identifier
  // The extra level of braces makes "windows" a list with one object in it, so the error comes
  // from the window's own key.
  EXPECT_EQ(parse_app_config({{"identifier", "x"}, {"windows", {{{"width", "wide"}}}}}).error(),
            "The configuration value \"width\" has the wrong type.");
  // Both values have the right type; the width of 0 is what gets this window refused.
  EXPECT_FALSE(parse_app_config({{"identifier", "x"}, {"windows", {{{"width", 0}, {"height", 10}}}}}).ok());
}

TEST(AppConfig, StartPageIsTheSchemesRoot) {
  EXPECT_EQ(app_url_for("index.html"), "kestrova://app/");
  EXPECT_EQ(app_url_for(""), "kestrova://app/");
  EXPECT_EQ(app_url_for("settings"), "kestrova://app/settings");
  EXPECT_EQ(app_url_for("/onboarding"), "kestrova://app/onboarding");
}

}  // namespace
