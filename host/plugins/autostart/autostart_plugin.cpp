/*
 * Turns start at login on or off, or reports it, by writing, removing or looking for one desktop
 * entry file. The settings stay fixed in the plugin, so the three actions reach the same path. On
 * enabling, the executable path goes through exec_argument into the entry text, which is written
 * to a temporary file and renamed into place. Nothing is cached: the file on disk is the only
 * record, so a change made outside the program shows at the next query.
 */
#include "autostart_plugin.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kestrova::plugins::autostart {

namespace {

// One of these in an argument puts double quotes around it. "%" is not among them: it is doubled
// instead, with or without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string io_text(const std::string& what, const std::filesystem::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err) + ".";
}

// A string value of a desktop entry: backslash, newline, tab and carriage
// return are written as escapes.
std::string key_file_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<AutostartSettings> autostart_for_current_user(std::string identifier, std::string app_name) {
  AutostartSettings s{std::move(identifier), std::move(app_name), {}, {}};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The first byte decides: an unset, empty or relative value, such as "relative/config", goes on
  // to HOME.
  if (xdg && xdg[0] == '/') {
    s.config_home = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      // The user database answers when HOME is unset or not absolute. A later getpwuid call may
      // overwrite its result, so the path is copied into config_home before returning.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return make_error("The home folder of this user cannot be found.");
    s.config_home = std::filesystem::path(home) / ".config";
  }
  std::error_code ec;
  s.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("The running program's path cannot be read: " + ec.message() + ".");
  return s;
}

// The layers go on in the reverse of the order a reader takes them off. For /opt/a"b/k, quoting
// puts one backslash before the inner quote, and the string escape then doubles it, so the file
// holds "/opt/a\\"b/k".
std::string exec_argument(std::string_view arg) {
  std::string quoted;
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (arg.find_first_of(kReserved) == std::string_view::npos && !arg.empty()) {
    quoted = arg;
  } else {
    quoted.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  }
  std::string fields;
  for (char c : quoted) {
    fields.push_back(c);
    if (c == '%') fields.push_back('%');
  }
  return key_file_escape(fields);
}

std::string desktop_entry_text(const AutostartSettings& s) {
  // Escaping keeps a line break in the name from starting a new key. exec_argument escapes its own
  // result, which must not be escaped again.
  std::string name = key_file_escape(s.app_name);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         name +
         "\n"
         "Comment=Start " +
         name +
         " when you sign in\n"
         "Exec=" +
         exec_argument(s.executable.string()) +
         "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status AutostartPlugin::enable() const {
  auto file = settings_.entry_file();
  auto dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(io_text("Start at login could not create the folder", dir, ec.value()));
  // Written beside the entry and renamed over it: a session that starts
  // meanwhile sees the old entry or the new one, never half of one.
  std::string tmp = (dir / ("." + settings_.identifier + ".desktop.XXXXXX")).string();
  // mkstemp fills in the X's inside tmp, so from here tmp is the real name that unlink and rename
  // need. The file starts out private to its owner; fchmod opens it for reading before the rename.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return make_error(io_text("Start at login could not write in", dir, errno));
  std::string text = desktop_entry_text(settings_);
  std::string_view rest = text;
  // One write may take only part of the text, so the loop drops what was taken and goes on.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return make_error(io_text("Start at login could not write", file, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::fchmod(fd, 0644);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error(io_text("Start at login could not write", file, err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return make_error(io_text("Start at login could not write", file, err));
  }
  return {};
}

Status AutostartPlugin::disable() const {
  auto file = settings_.entry_file();
  // A missing entry is already the wanted state, so ENOENT counts as success.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return make_error(io_text("Start at login could not remove", file, errno));
  }
  return {};
}

Result<bool> AutostartPlugin::is_enabled() const {
  struct stat st;
  auto file = settings_.entry_file();
  // stat follows links: a link to a regular file counts as enabled, a dangling one gives ENOENT
  // and counts as off. The content is not read.
  if (::stat(file.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return make_error(io_text("Start at login could not read", file, errno));
}

Status AutostartPlugin::init(shell::AppHandle& app) {
  auto& reg = app.registry();
  // The operations hold a bare pointer to this plugin, so it must live as long as they can be
  // called.
  reg.add_operation("autostart:enable", [this](const shell::Args&) -> Result<json> {
    KESTROVA_TRY(enable());
    return json(nullptr);
  });
  reg.add_operation("autostart:disable", [this](const shell::Args&) -> Result<json> {
    KESTROVA_TRY(disable());
    return json(nullptr);
  });
  reg.add_operation("autostart:is_enabled", [this](const shell::Args&) -> Result<json> {
    auto on = KESTROVA_TRY(is_enabled());
    return json(on);
  });
  return {};
}

}  // namespace kestrova::plugins::autostart
