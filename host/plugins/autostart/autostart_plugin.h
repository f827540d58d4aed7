#pragma once
// Start at login on Linux: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that launches the running
// executable with no extra arguments. Enabled means the entry exists.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/core/plugin.h"

namespace kestrova::plugins::autostart {

using json = nlohmann::json;

struct AutostartSettings {
  std::string identifier;             // "dev.lumbrel.desktop"
  std::string app_name;               // "Kestrova"
  std::filesystem::path config_home;  // the user's XDG config folder
  std::filesystem::path executable;   // what the entry launches
  std::filesystem::path entry_file() const { return config_home / "autostart" / (identifier + ".desktop"); }
};

// XDG_CONFIG_HOME when it is absolute, else ~/.config; the executable from
// /proc/self/exe.
Result<AutostartSettings> autostart_for_current_user(std::string identifier, std::string app_name);

// One Exec argument written as the Desktop Entry format wants it: quoted when
// it holds a reserved character, "%" doubled, then escaped as a string value.
std::string exec_argument(std::string_view arg);
std::string desktop_entry_text(const AutostartSettings& settings);

class AutostartPlugin : public shell::Plugin {
 public:
  explicit AutostartPlugin(AutostartSettings settings) : settings_(std::move(settings)) {}

  std::string name() const override { return "autostart"; }
  // Registers autostart:enable, autostart:disable and autostart:is_enabled.
  Status init(shell::AppHandle& app) override;

  Status enable() const;
  Status disable() const;
  Result<bool> is_enabled() const;

 private:
  AutostartSettings settings_;
};

}  // namespace kestrova::plugins::autostart
