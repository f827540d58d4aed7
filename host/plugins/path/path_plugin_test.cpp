/*
 * Checks the directory mapping, the text functions and the path:* operations. The resolver tests
 * feed a fixed map in place of the environment, so their results do not vary with the user's
 * settings. The plugin tests go through a fake app, whose handlers read the real process
 * environment, and therefore set variables with setenv. Tests that need files work in a directory
 * of their own under the temporary one and remove it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "plugins/path/path_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova::plugins::path;
namespace fs = std::filesystem;

namespace {

// Makes a lookup over a fixed map; a name not in it counts as an unset variable. The map moves
// into the lambda, so the lookup stays valid after this call.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The rows all set HOME, so the user database is not consulted. The application folders end in the
// identifier or in "logs" below it; downloads, home and temp are returned without it.
TEST(PathResolver, MapsTheRootsToXdgFoldersNamedAfterTheIdentifier) {
  struct Case {
    std::map<std::string, std::string> env;
    BaseDirectory dir;
    std::string expected;
  } cases[] = {
      {{{"HOME", "/home/u"}}, BaseDirectory::AppData, "/home/u/.local/share/dev.lumbrel.desktop"},
      {{{"HOME", "/home/u"}}, BaseDirectory::AppLocalData, "/home/u/.local/state/dev.lumbrel.desktop"},
      {{{"HOME", "/home/u"}}, BaseDirectory::AppLog, "/home/u/.local/state/dev.lumbrel.desktop/logs"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}}, BaseDirectory::AppData, "/x/data/dev.lumbrel.desktop"},
      {{{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/x/state"}},
       BaseDirectory::AppLocalData,
       "/x/state/dev.lumbrel.desktop"},
      // A relative XDG value is invalid and ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel/data"}},
       BaseDirectory::AppData,
       "/home/u/.local/share/dev.lumbrel.desktop"},
      {{{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}}, BaseDirectory::AppCache, "/c/dev.lumbrel.desktop"},
      {{{"HOME", "/home/u"}}, BaseDirectory::Download, "/home/u/Downloads"},
      {{{"HOME", "/home/u"}, {"XDG_DOWNLOAD_DIR", "/dl"}}, BaseDirectory::Download, "/dl"},
      {{{"HOME", "/home/u"}}, BaseDirectory::Home, "/home/u"},
      {{{"HOME", "/home/u"}, {"TMPDIR", "/scratch"}}, BaseDirectory::Temp, "/scratch"},
      {{{"HOME", "/home/u"}}, BaseDirectory::Temp, "/tmp"},
  };
  for (const auto& c : cases) {
    auto p = PathResolver(env_of(c.env)).resolve(c.dir);
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->string(), c.expected);
  }
  // The two roots never coincide, whatever the environment.
  PathResolver r(env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", "/same"}, {"XDG_STATE_HOME", "/same2"}}));
  EXPECT_NE(r.resolve(BaseDirectory::AppData)->string(), r.resolve(BaseDirectory::AppLocalData)->string());
}

// One reading of the environment for every part that keeps files.
TEST(AppDirs, AreTheResolversFolders) {
  // Only the cache has a variable of its own here; the other folders must fall back to places
  // below /h.
  auto dirs = resolve_app_dirs(PathResolver(env_of({{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}})));
  ASSERT_TRUE(dirs.ok()) << dirs.error();
  EXPECT_EQ(dirs->data, "/h/.local/share/dev.lumbrel.desktop");
  EXPECT_EQ(dirs->local_data, "/h/.local/state/dev.lumbrel.desktop");
  EXPECT_EQ(dirs->log, "/h/.local/state/dev.lumbrel.desktop/logs");
  // Comparing the optional with a path also checks that it is filled, as an empty one equals no
  // path.
  EXPECT_EQ(dirs->cache, std::filesystem::path("/c/dev.lumbrel.desktop"));
  EXPECT_EQ(dirs->download, std::filesystem::path("/h/Downloads"));
}

TEST(PathResolver, ReadsTheDownloadFolderFromUserDirs) {
  // The process id keeps runs at the same time out of each other's files.
  auto dir = fs::temp_directory_path() / ("paths-test-" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  // The comment line must be skipped, and "$HOME" must expand to the map's /home/u, not to the
  // home directory of whoever runs the test.
  std::ofstream(dir / "config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  // XDG_DOWNLOAD_DIR is left out on purpose: if set, it would win and the file would not be read.
  auto p = PathResolver(env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", (dir / "config").string()}}))
               .resolve(BaseDirectory::Download);
  EXPECT_EQ(p->string(), "/home/u/Telechargements");
  fs::remove_all(dir);
}

// Each input goes through four functions. Only normalize resolves dots, so "/a//b/../c/" gives
// "/a/c/" there while its directory stays "/a//b/..". The base of "/.." is "..", yet it has no
// extension.
TEST(PathOps, BehaveLikeThePagesPathHelpers) {
  struct Case {
    std::string in, normalized, dir, base, ext;
  } cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
      {"/a//b/../c/", "/a/c/", "/a//b/..", "c", ""},
      {"a/./b", "a/b", "a/.", "b", ""},
      {"../x/../../y", "../../y", "../x/../..", "y", ""},
      {"/..", "/", "/", "..", ""},
      {"", ".", ".", "", ""},
      {".bashrc", ".bashrc", ".", ".bashrc", ""},
      {"/x/archive.tar.gz", "/x/archive.tar.gz", "/x", "archive.tar.gz", ".gz"},
      {"/", "/", "/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize(c.in), c.normalized) << c.in;
    EXPECT_EQ(dirname(c.in), c.dir) << c.in;
    // Written with its namespace to keep it apart from the C library's own basename.
    EXPECT_EQ(kestrova::plugins::path::basename(c.in), c.base) << c.in;
    EXPECT_EQ(extname(c.in), c.ext) << c.in;
  }
  EXPECT_EQ(kestrova::plugins::path::basename("/x/file.txt", ".txt"), "file");
  EXPECT_EQ(join({"/data", "dev.lumbrel.desktop", "mirrors", "o__r.git"}),
            "/data/dev.lumbrel.desktop/mirrors/o__r.git");
  // The empty part vanishes, leaving "a/../b", where ".." cancels "a".
  EXPECT_EQ(join({"a", "", "../b"}), "b");
  EXPECT_EQ(join({}), ".");
  // The parts become "x/../y", then "/cwd/x/../y", and end as "/cwd/y". In the next line "/b" is
  // absolute, so neither "/a" nor the working directory counts.
  EXPECT_EQ(resolve_paths({"x", "../y"}, "/cwd"), "/cwd/y");
  EXPECT_EQ(resolve_paths({"/a", "/b", "c/"}, "/cwd"), "/b/c");
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
}

TEST(PathPlugin, ResolvesDirectoriesForThePage) {
  // Grants the main window just the two operations that this test calls.
  kestrova::shell::fake::FakeApp app(*kestrova::shell::Capability::parse(
      {{"windows", {"main"}}, {"permissions", {"path:resolve_directory", "path:join"}}}));
  // The plugin is a temporary, gone after this line; the operations called below must work without
  // it.
  ASSERT_TRUE(PathPlugin().init(app).ok());
  ::setenv("XDG_DATA_HOME", "/tmp/k-data", 1);
  // The variable was set after init, so this also shows that the environment is read at the call,
  // not at registration.
  auto a = app.call("path:resolve_directory", {{"directory", "appData"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "/tmp/k-data/dev.lumbrel.desktop");
  // Directory names are case-sensitive, and the refusal quotes the name as it was given.
  auto bad = app.call("path:resolve_directory", {{"directory", "AppData"}});
  EXPECT_EQ(bad.error, "Invalid argument `directory` for `path:resolve_directory`: unknown directory \"AppData\"");
  auto missing = app.call("path:join", kestrova::shell::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(app.call("path:join", {{"paths", {"/a", "b"}}}).value, "/a/b");
}

// Every path argument refuses a NUL byte, which the system would cut the path at.
TEST(PathPlugin, EveryPathOperationRefusesANulByte) {
  kestrova::shell::fake::FakeApp app(kestrova::shell::fake::config_capability());
  ASSERT_TRUE(PathPlugin().init(app).ok());
  // The length is given because a plain literal would end at the NUL: the eight characters are
  // "/a", the NUL, "/../" and "b".
  const std::string nul("/a\0/../b", 8);
  // path:resolve appears twice because it takes either a list or a single path, and the message
  // must name the argument that was used.
  struct Case {
    const char* op;
    kestrova::shell::json args;
    const char* key;
  } cases[] = {
      {"path:join", {{"paths", {"/a", nul}}}, "paths"}, {"path:resolve", {{"paths", {nul}}}, "paths"},
      {"path:resolve", {{"path", nul}}, "path"},        {"path:normalize", {{"path", nul}}, "path"},
      {"path:dirname", {{"path", nul}}, "path"},        {"path:basename", {{"path", nul}}, "path"},
      {"path:extname", {{"path", nul}}, "path"},        {"path:is_absolute", {{"path", nul}}, "path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.op, c.args).error,
              std::string("Invalid argument `") + c.key + "` for `" + c.op + "`: a path holds no NUL character")
        << c.op;
  }
  // A path of much the same shape without the NUL passes, so the refusals above are due to that
  // byte alone.
  EXPECT_EQ(app.call("path:normalize", {{"path", "/a/../b"}}).value, "/b");
}

TEST(PathPlugin, CreatesAMissingDownloadsFolderOnRequestOnly) {
  kestrova::shell::fake::FakeApp app(
      *kestrova::shell::Capability::parse({{"windows", {"main"}}, {"permissions", {"path:resolve_directory"}}}));
  ASSERT_TRUE(PathPlugin().init(app).ok());
  auto root = std::filesystem::temp_directory_path() / ("k-downloads-" + std::to_string(::getpid()));
  // Clears what an interrupted run with the same process id may have left, since the test relies
  // on the folder being absent.
  std::filesystem::remove_all(root);
  // Its parent "home" does not exist either, so creation has to make the whole chain. The variable
  // pointing here is unset at the end because the tests of one process share the environment.
  auto downloads = root / "home" / "Downloads";
  ::setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);

  // Asked without `create`, the folder is only named.
  auto named = app.call("path:resolve_directory", {{"directory", "download"}});
  ASSERT_TRUE(named.ok) << named.error;
  EXPECT_EQ(named.value, downloads.string());
  // Resolving alone must leave the disk as it was.
  EXPECT_FALSE(std::filesystem::exists(downloads));

  auto made = app.call("path:resolve_directory", {{"directory", "download"}, {"create", true}});
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_TRUE(std::filesystem::is_directory(downloads));
  // Again: an existing folder is fine.
  EXPECT_TRUE(app.call("path:resolve_directory", {{"directory", "download"}, {"create", true}}).ok);

  // Only the downloads folder is made.
  auto other = app.call("path:resolve_directory", {{"directory", "appData"}, {"create", true}});
  EXPECT_FALSE(other.ok);

  // A file where the folder should be: a sentence naming it.
  std::filesystem::remove_all(downloads);
  // A plain file now takes the folder's name, so creation must fail and not report the path as
  // usable.
  std::ofstream(downloads.string()) << "x";
  auto blocked = app.call("path:resolve_directory", {{"directory", "download"}, {"create", true}});
  EXPECT_FALSE(blocked.ok);
  // Only the beginning is compared, because the reason after the colon may be the system's own
  // text.
  EXPECT_EQ(blocked.error.rfind("Could not create the folder " + downloads.string() + ": ", 0), 0u) << blocked.error;

  ::unsetenv("XDG_DOWNLOAD_DIR");
  std::filesystem::remove_all(root);
}

}  // namespace
