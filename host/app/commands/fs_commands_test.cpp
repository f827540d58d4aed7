/*
 * Exercises the directory commands on a real temporary tree that the XDG variables point to. SetUp
 * builds fresh data and state roots, and dirs() reads the variables again at each call, so a test
 * can repoint them midway. The tests compare the returned value or error text and then look at the
 * disk, where the targets of links and the neighbours of a removed entry must survive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/commands/fs_commands.h"
#include "app/review/review_policy.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::app;
using kestrova::plugins::path::AppDirs;
namespace fs = std::filesystem;

namespace {

// Fresh application and local data roots for every test.
class FsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the roots of parallel runs apart.
    root_ = fs::temp_directory_path() / ("fs-commands-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run with the same id may have left its tree behind.
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "state");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    // Only worked out here, not created, so each test starts without a mirrors directory.
    mirrors_ = root_ / "data" / "dev.lumbrel.desktop" / "mirrors";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Resolved at each call, as the variables stand then.
  AppDirs dirs() const { return *kestrova::plugins::path::resolve_app_dirs(); }
  void mkdir(const fs::path& p) { fs::create_directories(p); }
  // Does not create the parent folder: the stream would fail silently, so call mkdir first.
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  kestrova::shell::fake::FakeApp app_;
  fs::path root_, mirrors_;
};

TEST_F(FsCommands, MirrorsDirIsInTheApplicationDataDirectory) {
  EXPECT_EQ(mirrors_dir(dirs()).string(), mirrors_.string());
  EXPECT_FALSE(fs::exists(mirrors_));  // neither created nor checked
}

TEST_F(FsCommands, ListsMirrorDirectoriesSortedByBytes) {
  EXPECT_EQ(*mirror_dir_names(dirs()), std::vector<std::string>{});  // no mirrors directory yet
  mkdir(mirrors_ / "b__y.git");
  mkdir(mirrors_ / "a__x.git");
  mkdir(mirrors_ / "Z__q.git");
  touch(mirrors_ / "notes.txt");
  mkdir(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", mirrors_ / "linked__dir.git");  // followed: kept
  fs::create_symlink(root_ / "missing", mirrors_ / "dangling.git");                 // kind unknown: dropped
  mkdir(mirrors_ /
        "bad\xff"
        "name.git");  // not Unicode: dropped
  auto names = mirror_dir_names(dirs());
  ASSERT_TRUE(names.ok()) << names.error();
  // Seven entries went in and four come out. "Z" is byte 0x5A and "a" is 0x61, so Z__q.git leads;
  // a sort that ignores case would put it last.
  EXPECT_EQ(*names, (std::vector<std::string>{"Z__q.git", "a__x.git", "b__y.git", "linked__dir.git"}));
}

TEST_F(FsCommands, DeletesAllMirrorsAndToleratesNone) {
  ASSERT_TRUE(delete_all_mirrors(dirs()).ok());  // nothing there
  mkdir(mirrors_ / "a__x.git" / "objects");
  touch(mirrors_ / "a__x.git" / "objects" / "pack");
  ASSERT_TRUE(delete_all_mirrors(dirs()).ok());
  // The mirrors directory goes too, not just what it holds.
  EXPECT_FALSE(fs::exists(mirrors_));
  ASSERT_TRUE(delete_all_mirrors(dirs()).ok());  // twice in a row
}

// Here the mirrors directory is itself a link. remove_path sees the link and not a directory, so
// it removes one entry and never walks the tree behind it.
TEST_F(FsCommands, DeletingAMirrorsLinkLeavesItsTarget) {
  mkdir(root_ / "real" / "keep.git");
  fs::create_directories(mirrors_.parent_path());
  fs::create_directory_symlink(root_ / "real", mirrors_);
  ASSERT_TRUE(delete_all_mirrors(dirs()).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(mirrors_)));
  EXPECT_TRUE(fs::exists(root_ / "real" / "keep.git"));
}

TEST_F(FsCommands, RefusesUnsafeMirrorNamesAndTouchesNothing) {
  mkdir(mirrors_ / "a__x.git");
  // A directory named "a" must exist for the NUL case below: if that name were cut at its NUL,
  // this directory would be deleted and the last checks would notice.
  mkdir(mirrors_ / "a");
  touch(root_ / "data" / "dev.lumbrel.desktop" / "lumbrel.sqlite");
  // Joined to the mirrors path, an empty name would mean the whole mirrors directory and ".." the
  // folder with the database. The last name needs its explicit length of 3, or the string would
  // end at the NUL.
  for (const std::string& name : std::vector<std::string>{"", "a/b", "a\\b", "..", ".", "C:", "c:evil",
                                                          "../lumbrel.sqlite", std::string("a\0b", 3)}) {
    auto s = remove_mirror_dir(dirs(), name);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error(), "Refusing to remove unsafe mirror name: " + name);
  }
  EXPECT_TRUE(fs::exists(mirrors_ / "a__x.git"));
  EXPECT_TRUE(fs::exists(mirrors_ / "a"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "dev.lumbrel.desktop" / "lumbrel.sqlite"));
}

// Every name the page's naming rule gives a repository can be removed again:
// both sides read the same table.
TEST_F(FsCommands, RemovesEveryMirrorNameThePageCanGive) {
  std::ifstream in(std::string(KESTROVA_CONFIG_DIR) + "/../web/review/testing/mirror-names.json");
  auto table = kestrova::shell::json::parse(in);
  // With an empty table the loop would run zero times and the test would pass without checking a
  // name.
  ASSERT_FALSE(table["accepted"].empty());
  for (const auto& row : table["accepted"]) {
    auto name = row["mirror"].get<std::string>();
    EXPECT_TRUE(review::is_safe_mirror_name(name)) << name;
    mkdir(mirrors_ / name / "objects");
    // The mirror holds a subfolder, so this also covers removing a tree that is not empty.
    ASSERT_TRUE(remove_mirror_dir(dirs(), name).ok()) << name;
    EXPECT_FALSE(fs::exists(mirrors_ / name)) << name;
  }
  EXPECT_TRUE(fs::exists(mirrors_));
}

TEST_F(FsCommands, RemovesOneMirrorAndToleratesAMissingOne) {
  mkdir(mirrors_ / "a__x.git" / "refs");
  mkdir(mirrors_ / "b__y.git");
  ASSERT_TRUE(remove_mirror_dir(dirs(), "a__x.git").ok());
  EXPECT_FALSE(fs::exists(mirrors_ / "a__x.git"));
  EXPECT_TRUE(fs::exists(mirrors_ / "b__y.git"));
  EXPECT_TRUE(remove_mirror_dir(dirs(), "never__was.git").ok());
  ::setenv("XDG_DATA_HOME", (root_ / "nowhere").c_str(), 1);
  // The data root was just repointed to a folder that does not exist, so even the parents of the
  // mirror are missing. That counts as removed as well.
  EXPECT_TRUE(remove_mirror_dir(dirs(), "x.git").ok());  // no mirrors directory at all
}

TEST_F(FsCommands, ScratchDirIsCreatedOnceInTheLocalDataDirectory) {
  auto first = codex_scratch_dir(dirs());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (root_ / "state" / "dev.lumbrel.desktop" / "codex-scratch").string());
  EXPECT_TRUE(fs::is_directory(*first));
  // A marker file: it would be lost if the second call emptied or remade the folder.
  touch(fs::path(*first) / "left-by-codex");
  auto second = codex_scratch_dir(dirs());
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(fs::exists(fs::path(*first) / "left-by-codex"));  // nothing recreated
}

// Byte 0xFF is never valid in UTF-8, so the returned text holds U+FFFD in its place, the bytes EF
// BF BD, while the folder on disk keeps its raw name. The literals are split after \xff because
// the "a" that follows would be read as another hex digit.
TEST_F(FsCommands, ScratchDirPathIsUnicodeEvenWhenTheFolderIsNot) {
  ::setenv("XDG_STATE_HOME",
           (root_.string() + "/st\xff"
                             "ate")
               .c_str(),
           1);
  auto r = codex_scratch_dir(dirs());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, root_.string() +
                    "/st\xEF\xBF\xBD"
                    "ate/dev.lumbrel.desktop/codex-scratch");
  EXPECT_TRUE(fs::is_directory(root_.string() + "/st\xff"
                                                "ate/dev.lumbrel.desktop/codex-scratch"));
}

TEST_F(FsCommands, ScratchDirFailureIsTheSystemsText) {
  // A file where the local data directory should be.
  ::setenv("XDG_STATE_HOME", (root_ / "file-not-dir").c_str(), 1);
  // The root is a regular file, so creating folders below it fails with ENOTDIR, which is 20 on
  // Linux.
  touch(root_ / "file-not-dir");
  auto r = codex_scratch_dir(dirs());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(FsCommands, RemovePathNeverFollowsLinks) {
  mkdir(root_ / "target");
  touch(root_ / "target" / "AGENTS.md");
  touch(root_ / "file.md");
  fs::create_directory_symlink(root_ / "target", root_ / "link-to-dir");
  fs::create_symlink(root_ / "file.md", root_ / "link-to-file");
  mkdir(root_ / "tree" / "sub");
  touch(root_ / "tree" / "sub" / "x");
  // A link inside a tree that is removed whole: it must go as a link, without emptying the target
  // folder.
  fs::create_directory_symlink(root_ / "target", root_ / "tree" / "inner-link");

  struct Case {
    fs::path path;
  } cases[] = {{root_ / "link-to-dir"},
               {root_ / "link-to-file"},
               {root_ / "tree"},
               {root_ / "file.md"},
               {root_ / "never-existed"}};
  for (const auto& c : cases) {
    auto s = remove_path(c.path);
    EXPECT_TRUE(s.ok()) << c.path << ": " << s.error();
    // A plain exists(path) follows links and would report a dangling link as gone; symlink_status
    // looks at the entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.path;
  }
  // Targets of every link are still there.
  EXPECT_TRUE(fs::exists(root_ / "target" / "AGENTS.md"));
}

// The numbers are the Linux errno values for EACCES and ENOENT, and the words come from the C
// library.
TEST_F(FsCommands, IoErrorTextNamesTheSystemMessageAndCode) {
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

}  // namespace
