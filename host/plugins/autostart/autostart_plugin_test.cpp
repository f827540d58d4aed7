/*
 * Checks the autostart plugin on real files in temporary folders, from the written bytes up to
 * what GLib reads back. The first test goes through the registered operations of a fake app; the
 * others call the plugin or its helper functions directly. Most of the care goes into the Exec
 * line, which is compared both as exact text and as the program path a desktop would get from it.
 * One test changes the process environment and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plugins/autostart/autostart_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::autostart;
using shell::json;

namespace {

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a text
// mismatch.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

AutostartSettings settings_in(const std::filesystem::path& config, std::filesystem::path exe = "/usr/bin/kestrova") {
  return {"dev.lumbrel.desktop", "Kestrova", config, std::move(exe)};
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  shell::fake::TempDir dir{"kestrova-autostart"};
  shell::fake::FakeApp app(shell::fake::config_capability());
  AutostartPlugin plugin(settings_in(dir.path / "config"));
  ASSERT_TRUE(plugin.init(app).ok());
  // The identifier itself ends in ".desktop" and entry_file adds the extension, hence the doubled
  // ending.
  auto entry = dir.path / "config" / "autostart" / "dev.lumbrel.desktop.desktop";

  EXPECT_EQ(app.call("autostart:is_enabled").value, false);
  ASSERT_TRUE(app.call("autostart:enable").ok);
  EXPECT_EQ(read_all(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Kestrova\n"
            "Comment=Start Kestrova when you sign in\n"
            "Exec=/usr/bin/kestrova\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(app.call("autostart:is_enabled").value, true);
  // Enabling again rewrites the same entry and leaves no temporary file.
  ASSERT_TRUE(app.call("autostart:enable").ok);
  // The iterator also lists names that start with a dot, so a leftover temporary file would make
  // this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(app.call("autostart:disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(app.call("autostart:is_enabled").value, false);
  EXPECT_TRUE(app.call("autostart:disable").ok) << "disabling twice is no failure";

  // The same operation called for another page is refused before it runs, which the still missing
  // entry confirms.
  auto other = app.call("autostart:enable", json::object(), {"settings", true});
  EXPECT_EQ(other.error, "Not allowed: autostart:enable is not granted to this page.");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// Each folder name puts another reserved character into the path, and each turn overwrites the
// same entry. A name with "%" would not fit here: g_shell_parse_argv knows no field codes and
// would leave "%%" doubled. The table in the next test covers that case.
TEST(Autostart, TheDesktopReadsBackTheExactExecutable) {
  shell::fake::TempDir dir{"kestrova-autostart"};
  // GLib only accepts an entry whose program exists.
  for (std::string folder :
       {"plain", "My Apps", "it's", "a\"b", "$HOME `x`", "back\\slash", "tab\there", "semi;colon&amp"}) {
    std::string exe = (dir.path / "apps" / folder / "kestrova").string();
    std::filesystem::create_directories(dir.path / "apps" / folder);
    std::ofstream(exe) << "#!/bin/sh\n";
    ::chmod(exe.c_str(), 0755);
    AutostartPlugin plugin(settings_in(dir.path, exe));
    ASSERT_TRUE(plugin.enable().ok());
    // The default executable does no harm here, since entry_file depends only on the config folder
    // and the identifier.
    auto file = settings_in(dir.path).entry_file();
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << exe;
    // What the session runs: the Exec value, unescaped, split as GLib splits it.
    gchar* exec = g_desktop_app_info_get_string(info, "Exec");
    // One argument must come out: a path such as "My Apps" that lost its quotes would split into
    // two.
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    EXPECT_EQ(argc, 1) << exec;
    EXPECT_EQ(std::string(argv[0]), exe) << read_all(file);
    // GLib hands over both the string and the argument list, so each is freed here, and the info
    // object is released last.
    g_strfreev(argv);
    g_free(exec);
    g_object_unref(info);
  }
}

// The expected texts are C++ literals, so their backslashes count half. In /opt/a\b/k the single
// backslash becomes two by quoting and four by the string escape. A newline is only enclosed in
// quotes by the first step and becomes a backslash and an n in the last.
TEST(Autostart, ExecArgumentsFollowTheDesktopEntryRules) {
  struct Case {
    const char* arg;
    const char* written;
  } cases[] = {
      {"/usr/bin/kestrova", "/usr/bin/kestrova"},
      {"/opt/My App/k", "\"/opt/My App/k\""},
      {"/opt/100%/k", "/opt/100%%/k"},
      {"/opt/a\"b/k", "\"/opt/a\\\\\"b/k\""},
      {"/opt/a\\b/k", "\"/opt/a\\\\\\\\b/k\""},
      {"/opt/$x/k", "\"/opt/\\\\$x/k\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.arg), c.written) << c.arg;
}

TEST(Autostart, TheCurrentUsersEntryFollowsXdgConfigHome) {
  shell::fake::TempDir dir{"kestrova-autostart"};
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned. Afterwards the two
  // pointers only tell whether a variable was set, so that an unset one is removed again and not
  // left empty.
  std::string keep_xdg = saved_xdg ? saved_xdg : "", keep_home = saved_home ? saved_home : "";

  ::setenv("XDG_CONFIG_HOME", (dir.path / "xdg").c_str(), 1);
  auto s = autostart_for_current_user("dev.lumbrel.desktop", "Kestrova");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->entry_file(), dir.path / "xdg" / "autostart" / "dev.lumbrel.desktop.desktop");
  EXPECT_EQ(s->executable, std::filesystem::canonical("/proc/self/exe"));

  // A relative XDG_CONFIG_HOME is not valid and falls back to ~/.config.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("HOME", (dir.path / "home").c_str(), 1);
  s = autostart_for_current_user("dev.lumbrel.desktop", "Kestrova");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->config_home, dir.path / "home" / ".config");

  saved_xdg ? ::setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  saved_home ? ::setenv("HOME", keep_home.c_str(), 1) : ::unsetenv("HOME");
}

// A regular file named "config" makes creating config/autostart fail. Only the start of the
// message is compared, because its end is the system's own error text.
TEST(Autostart, AFolderThatCannotBeWrittenIsAClearFailure) {
  shell::fake::TempDir dir{"kestrova-autostart"};
  std::ofstream(dir.path / "config") << "a file where the folder should be";
  AutostartPlugin plugin(settings_in(dir.path / "config"));
  auto s = plugin.enable();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(
      s.error().rfind("Start at login could not create the folder " + (dir.path / "config" / "autostart").string(), 0),
      0u)
      << s.error();
  // stat reports ENOTDIR for a path that leads through a file, which counts as not enabled and not
  // as an error.
  EXPECT_EQ(*plugin.is_enabled(), false);
}

}  // namespace
