/*
 * Checks, through the real desktop launcher, that an address reaches the default browser
 * unchanged. A global environment builds private XDG folders in which a shell script is the
 * browser for http and https. The script writes its argument into a FIFO, and next_opened waits
 * there for it. The folders and variables have to be in place before anything asks GLib for a
 * default application.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "plugins/opener/opener_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::opener;
using shell::json;

namespace {

// A stand-in browser registered for http and https in XDG folders of the
// test's own; it writes the address it was given into a FIFO.
class DesktopEnvironment : public ::testing::Environment {
 public:
  // Static, because next_opened is a free function and finds the FIFO through it.
  static inline std::filesystem::path root;
  static std::filesystem::path fifo() { return root / "opened.fifo"; }

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-desktop-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer.
    root = mkdtemp(tmpl.data());
    auto data = root / "data", config = root / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    auto script = root / "browser.sh";
    // Opening the FIFO for writing waits for a reader, so an address launched before next_opened
    // is called is not lost. The line break marks its end.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo().string() << "'\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(data / "applications" / "kestrova-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/http=kestrova-test-browser.desktop\n"
                                               "x-scheme-handler/https=kestrova-test-browser.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
};

// Registered before main runs the tests; the framework takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// The line the stand-in browser wrote, or "" when none came in time.
std::string next_opened(int timeout_ms = 10000) {
  // Opening without blocking succeeds even when no browser has started yet; the waiting is left to
  // poll, which has a time limit.
  int fd = ::open(DesktopEnvironment::fifo().c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "";
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole call.
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // A full line is the whole address, so there is no need to wait for the script to close its
    // end.
    if (!got.empty() && got.back() == '\n') break;
  }
  ::close(fd);
  if (!got.empty() && got.back() == '\n') got.pop_back();
  return got;
}

TEST(OpenerDesktop, AnHttpsAddressReachesTheDefaultBrowser) {
  shell::fake::FakeApp app(shell::fake::config_capability());
  OpenerPlugin plugin;  // the real desktop launcher
  ASSERT_TRUE(plugin.init(app).ok());

  const std::string url = "https://github.com/owner/name/pull/7?tab=files#diff";
  auto a = app.call("opener:open_url", {{"url", url}});
  ASSERT_TRUE(a.ok) << a.error;
  // The launch can return before the script has run, so the result is waited for.
  EXPECT_EQ(next_opened(), url);

  auto refused = app.call("opener:open_url", {{"url", "file:///etc/passwd"}});
  // The scope check answers this before the launcher is asked.
  EXPECT_EQ(refused.error, "Not allowed: opener:open_url of a \"file:\" address is not granted to this page.");

  // The host's own path for the tray's links.
  ASSERT_TRUE(open_url_in_default_browser("http://ghe.example.test/o/n/pull/2").ok());
  EXPECT_EQ(next_opened(), "http://ghe.example.test/o/n/pull/2");
}

}  // namespace
