/*
 * Checks which addresses reach the desktop and what the page is told when one is refused. The
 * fixture initialises the plugin on a fake app with a launcher that records addresses instead of
 * opening them, so a test calls an operation and then compares the recorded list. Page calls,
 * links leaving the window and reveals all end in that one launcher, while the last two tests call
 * the free functions without an app. Error messages are compared as text, so rewording one in the
 * plugin breaks a test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>

#include "plugins/opener/opener_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::opener;
using shell::json;

namespace {

// Takes the desktop's place: a successful launch leaves its address in `launched`, in call order.
struct RecordingLauncher : UriLauncher {
  std::vector<std::string> launched;
  // While set, a launch fails with this text and records nothing, so `launched` holds successes
  // only.
  std::optional<std::string> fail_with;
  Status launch(const std::string& uri) override {
    if (fail_with) return make_error(*fail_with);
    launched.push_back(uri);
    return {};
  }
};

// Keeps the handler that the plugin registers during init, so a test can follow a link as the
// window would.
struct LinkApp : shell::fake::FakeApp {
  using FakeApp::FakeApp;
  std::function<void(const std::string&)> link_handler;
  void set_external_link_handler(std::function<void(const std::string&)> handler) override {
    link_handler = std::move(handler);
  }
};

class OpenerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The allowed patterns come from this capability, so the expected results below depend on its
    // "opener" scope.
    app = std::make_unique<LinkApp>(shell::fake::config_capability());
    // The launcher is shared: the fixture keeps its own reference to read what the plugin
    // launched.
    plugin = std::make_unique<OpenerPlugin>(launcher);
    ASSERT_TRUE(plugin->init(*app).ok());
  }
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::unique_ptr<LinkApp> app;
  // Declared after the app and therefore destroyed before it, so the plugin never outlives the app
  // it was initialised with.
  std::unique_ptr<OpenerPlugin> plugin;
};

TEST_F(OpenerPluginTest, OnlyAddressesOfTheScopeReachTheDesktop) {
  struct Case {
    std::string url;
    std::string refusal;  // empty: opened
  } cases[] = {
      {"https://github.com/owner/name/pull/7", ""},
      {"http://example.com/", ""},
      {"HTTPS://GitHub.com/x", ""},
      {"mailto:someone@example.com", ""},
      {"tel:+15551234", ""},
      {"file:///etc/passwd", "Not allowed: opener:open_url of a \"file:\" address is not granted to this page."},
      {"FILE:///home", "Not allowed: opener:open_url of a \"file:\" address is not granted to this page."},
      {"javascript:alert(1)", "Not allowed: opener:open_url of a \"javascript:\" address is not granted to this page."},
      {"ftp://example.com", "Not allowed: opener:open_url of a \"ftp:\" address is not granted to this page."},
      {"https:/one-slash", "Not allowed: opener:open_url of a \"https:\" address is not granted to this page."},
      {"xhttps://example.com", "Not allowed: opener:open_url of a \"xhttps:\" address is not granted to this page."},
      {"/etc/passwd", "Not allowed: opener:open_url of this address is not granted to this page."},
      {" https://example.com", "Not allowed: opener:open_url of this address is not granted to this page."},
      {"", "Not allowed: opener:open_url of this address is not granted to this page."},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto a = app->call("opener:open_url", {{"url", c.url}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(a.ok) << c.url << ": " << a.error;
      expected.push_back(c.url);
    } else {
      EXPECT_EQ(a.error, c.refusal) << c.url;
    }
  }
  EXPECT_EQ(launcher->launched, expected);
}

TEST_F(OpenerPluginTest, LinksThatLeaveTheWindowOpenByTheSameScope) {
  ASSERT_TRUE(app->link_handler);
  for (const char* url :
       {"https://github.com/o/n/pull/1", "file:///etc/passwd", "javascript:void(0)", "mailto:a@b.c"}) {
    // The handler returns nothing, so a refused link shows only by its absence from the launcher's
    // list.
    app->link_handler(url);
  }
  EXPECT_EQ(launcher->launched, (std::vector<std::string>{"https://github.com/o/n/pull/1", "mailto:a@b.c"}));
}

TEST_F(OpenerPluginTest, RefusedCallersAndFailuresAreReported) {
  // The address is within the scope, so these two refusals depend on the caller alone, and their
  // message names the operation without speaking of an address.
  auto other = app->call("opener:open_url", {{"url", "https://example.com"}}, {"settings", true});
  EXPECT_EQ(other.error, "Not allowed: opener:open_url is not granted to this page.");
  auto remote = app->call("opener:open_url", {{"url", "https://example.com"}}, {"main", false});
  EXPECT_EQ(remote.error, "Not allowed: opener:open_url is not granted to this page.");
  EXPECT_TRUE(launcher->launched.empty());

  // Searching from position 0 and expecting 0 tests the beginning of the message only; the
  // explanation after it may vary.
  EXPECT_EQ(app->call("opener:open_url", json::object()).error.rfind("Invalid argument `url` for `opener:open_url`", 0),
            0u);
  // The address passes the scope check, so the failure comes from the launcher, and its text must
  // follow the plugin's own sentence.
  launcher->fail_with = "no handler";
  EXPECT_EQ(app->call("opener:open_url", {{"url", "https://example.com"}}).error,
            "The address could not be opened: no handler");
}

TEST_F(OpenerPluginTest, RevealOpensTheFolderThatHoldsTheItem) {
  // The space in the name is there to show that the path is percent-encoded in the launched URI.
  // mkdtemp writes the final name over the X characters, which is why it gets the string's own
  // buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova open-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  std::ofstream(dir / "report.txt") << "x";
  std::filesystem::create_directories(dir / "sub");

  EXPECT_TRUE(app->call("opener:reveal_item", {{"path", (dir / "report.txt").string()}}).ok);
  // The trailing slash must not turn the item into its own folder: "sub/" still opens the
  // directory above it, the same one as for report.txt.
  EXPECT_TRUE(app->call("opener:reveal_item", {{"path", (dir / "sub").string() + "/"}}).ok);
  std::string folder_uri = "file://" + dir.string();
  auto space = folder_uri.find(' ');
  folder_uri.replace(space, 1, "%20");
  EXPECT_EQ(launcher->launched, (std::vector<std::string>{folder_uri, folder_uri}));

  EXPECT_EQ(app->call("opener:reveal_item", {{"path", (dir / "missing").string()}}).error,
            "The item " + (dir / "missing").string() + " does not exist.");
  EXPECT_EQ(app->call("opener:reveal_item", {{"path", "relative/item"}}).error,
            "Invalid argument `path` for `opener:reveal_item`: expected an absolute path");
  // Still the two launches from above: neither the missing item nor the relative path reached the
  // desktop.
  EXPECT_EQ(launcher->launched.size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST_F(OpenerPluginTest, RevealOpensTheFolderTheSystemResolvesNeverAFile) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-reveal-XXXXXX").string();
  // The plugin's answer has its links resolved, so the root must be free of links too, or the
  // comparison would fail where the temporary directory is itself a link.
  std::filesystem::path root = std::filesystem::canonical(mkdtemp(tmpl.data()));
  // lnk/.. is root/a to the system, but root to a lexical reading, where
  // f.html is a page the desktop would open in its handler.
  std::filesystem::create_directories(root / "a" / "b");
  // The same name is a directory under a and a file under root. For lnk/../f.html/z the system
  // goes to root/a/b, up to root/a, then into f.html, whereas a lexical reading would hand the
  // file root/f.html to the desktop.
  std::filesystem::create_directories(root / "a" / "f.html" / "z");
  std::ofstream(root / "f.html") << "<script>hostile()</script>";
  std::filesystem::create_directory_symlink(root / "a" / "b", root / "lnk");
  // In the second case lnk/.. is root/a, whose folder is root; a lexical reading would take it for
  // root and open the directory above.
  struct Case {
    std::string path;
    std::filesystem::path folder;
  } cases[] = {
      {(root / "lnk" / ".." / "f.html" / "z").string(), root / "a" / "f.html"},
      {(root / "lnk" / "..").string(), root},
      {(root / "lnk").string(), root},  // the link itself sits in root
      {(root / "lnk" / ".." / "f.html" / "z").string() + "/", root / "a" / "f.html"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that entry 0 is this case's launch.
    launcher->launched.clear();
    auto a = app->call("opener:reveal_item", {{"path", c.path}});
    ASSERT_TRUE(a.ok) << c.path << ": " << a.error;
    ASSERT_EQ(launcher->launched.size(), 1u);
    EXPECT_EQ(launcher->launched[0], "file://" + c.folder.string()) << c.path;
  }
  std::filesystem::remove_all(root);
}

TEST(OpenerScope, StarStandsForAnyRunAndTheSchemeIgnoresCase) {
  std::vector<std::string> patterns = {"https://*", "mailto:*"};
  struct Case {
    const char* url;
    bool in;
  } cases[] = {
      {"https://", true},  {"https://a/b?c#d", true}, {"hTTpS://a", true}, {"mailto:", true},
      {"http://a", false}, {"https:", false},         {"mailto", false},   {"https//a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(c.url, patterns), c.in) << c.url;
  // A star in the middle must leave room for what follows: the first takes "x", the second "a/b".
  // The next address has no ".test/" and fails.
  EXPECT_TRUE(url_in_scope("https://x.test/a/b", {"https://*.test/*"}));
  EXPECT_FALSE(url_in_scope("https://x.example/a", {"https://*.test/*"}));
  EXPECT_FALSE(url_in_scope("https://a", {}));
}

// No capability takes part here: mailto, which the page's scope grants above, is refused for the
// host's own links.
TEST(OpenerBrowser, TheHostsOwnLinksOpenOnlyOverTheWeb) {
  RecordingLauncher launcher;
  EXPECT_TRUE(open_url_in_default_browser("https://github.com/o/n/pull/1", launcher).ok());
  EXPECT_TRUE(open_url_in_default_browser("http://ghe.example/o/n/pull/2", launcher).ok());
  for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "smb://host/share", ""}) {
    auto s = open_url_in_default_browser(url, launcher);
    EXPECT_EQ(s.error(), "Only http and https addresses open in the browser.") << url;
  }
  EXPECT_EQ(launcher.launched.size(), 2u);
  launcher.fail_with = "not found";
  EXPECT_EQ(open_url_in_default_browser("https://a.test", launcher).error(),
            "The default browser could not be started: not found");
}

}  // namespace
