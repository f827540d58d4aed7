/*
 * Checks that preparing a review worktree removes agent instruction files inside the
 * review-worktrees folder and nothing beyond it. Each test starts with one empty worktree and a
 * folder elsewhere holding an AGENTS.md, the bait that must survive every attempt to reach it by
 * "..", by a link or by a planted root. Most tests call the function directly through prepare();
 * the last one goes through the registered command, where arguments are checked first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/commands/prepare_review_worktree_for_codex.h"
#include "app/commands/register_commands.h"
#include "app/review/review_policy.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova::app;
namespace fs = std::filesystem;

namespace {

class PrepareWorktree : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_.path / "data").c_str(), 1);
    worktrees_ = dir_.path / "data" / "dev.lumbrel.desktop" / "review-worktrees";
    worktree_ = worktrees_ / "acme__widget__0123456789abcdef0123456789abcdef01234567";
    fs::create_directories(worktree_);
    fs::create_directories(dir_.path / "elsewhere" / "keep");
    touch(dir_.path / "elsewhere" / "keep" / "AGENTS.md");
  }
  static void touch(const fs::path& p) {
    // The stream does not create folders, so the parents are made first.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "instructions";
  }
  kestrova::Status prepare(const fs::path& p, bool clear = false) {
    return prepare_review_worktree_for_codex(dirs(), p.string(), clear);
  }

  // Read from the environment at each call, so it is valid only after SetUp has set the variable.
  static kestrova::plugins::path::AppDirs dirs() { return *kestrova::plugins::path::resolve_app_dirs(); }

  kestrova::shell::fake::TempDir dir_{"kestrova-worktree"};
  kestrova::shell::fake::FakeApp app_;
  fs::path worktrees_, worktree_;
};

TEST_F(PrepareWorktree, RemovesTheAgentInstructionEntriesAndNothingElse) {
  // Some names differ only in case, such as AGENTS.md and Agents.md, so this test needs a
  // case-sensitive file system.
  for (const char* f :
       {"AGENTS.md", "AGENTS.override.md", "CLAUDE.md", "CODEX.md", "src/AGENTS.md", "src/deep/er/AGENTS.override.md",
        "docs/AGENTS.md", "README.md", "Agents.md", "src/agents.md", "src/AGENTS.md.txt"}) {
    touch(worktree_ / f);
  }
  touch(worktree_ / ".agents" / "deep" / "rules.md");
  // A link to a folder outside: the link goes, its target stays.
  fs::create_directory_symlink(dir_.path / "elsewhere" / "keep", worktree_ / ".codex");
  ASSERT_TRUE(prepare(worktree_).ok());
  for (const char* gone : {"AGENTS.md", "AGENTS.override.md", "CLAUDE.md", "CODEX.md", ".agents", ".codex"}) {
    // symlink_status matters for .codex: it shows that the link itself is gone, whatever its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(worktree_ / gone))) << gone;
  }
  // The agent reads the scoped files of the folders a change lies in, by
  // their exact names: those go at any depth, other spellings it never opens stay.
  for (const char* gone : {"src/AGENTS.md", "src/deep/er/AGENTS.override.md", "docs/AGENTS.md"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(worktree_ / gone))) << gone;
  }
  // src/deep/er stays although its only file was removed: the scoped files go, not their folders.
  for (const char* kept : {"README.md", "Agents.md", "src/agents.md", "src/AGENTS.md.txt", "src/deep/er"}) {
    EXPECT_TRUE(fs::exists(worktree_ / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));
  EXPECT_TRUE(prepare(worktree_).ok());  // nothing left to remove
}

TEST_F(PrepareWorktree, PathsOutsideTheDirectoryAreRefusedAndKeepEverything) {
  fs::create_directory_symlink(dir_.path / "elsewhere" / "keep", worktrees_ / "linked");
  fs::create_directories(dir_.path / "data" / "dev.lumbrel.desktop" / "review-worktrees-other");
  // Four ways out: a plain outside path, three ".." steps that climb from review-worktrees to the
  // temporary root, a link that resolves outside, and a sibling whose name merely begins with
  // "review-worktrees", which a bare text prefix test would let in.
  for (const fs::path& outside :
       {dir_.path / "elsewhere" / "keep", worktrees_ / ".." / ".." / ".." / "elsewhere" / "keep", worktrees_ / "linked",
        dir_.path / "data" / "dev.lumbrel.desktop" / "review-worktrees-other"}) {
    auto s = prepare(outside);
    ASSERT_FALSE(s.ok()) << outside;
    EXPECT_EQ(s.error(), "Review worktree is outside the app review-worktrees directory.");
  }
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));
  // Without clear, a missing worktree is an error, since the path must resolve before anything
  // else is decided.
  auto missing = prepare(worktrees_ / "never-made");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(PrepareWorktree, ClearingALeftoverRemovesTheWholeEntryInsideOnly) {
  touch(worktree_ / "src" / "main.c");
  ASSERT_TRUE(prepare(worktree_, true).ok());
  EXPECT_FALSE(fs::exists(worktree_));
  EXPECT_TRUE(fs::exists(worktrees_));
  EXPECT_TRUE(prepare(worktree_, true).ok());  // already gone

  fs::create_directory_symlink(dir_.path / "elsewhere" / "keep", worktrees_ / "linked");
  // With clear, only the parent folder is resolved, so the link counts as an entry inside and is
  // removed itself. Without clear the same path is refused.
  ASSERT_TRUE(prepare(worktrees_ / "linked", true).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(worktrees_ / "linked")));
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));

  // The root itself is refused because its parent lies outside it. The ".." path normalizes to a
  // sibling of the root, and a relative path is turned down before the disk is looked at.
  for (const fs::path& outside :
       {worktrees_, dir_.path / "elsewhere" / "keep", worktrees_ / ".." / "x", fs::path("relative/path")}) {
    auto s = prepare(outside, true);
    ASSERT_FALSE(s.ok()) << outside;
    EXPECT_EQ(s.error(), "Review worktree is outside the app review-worktrees directory.");
  }
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep"));
}

// "review-worktrees" itself planted as a link to a folder outside: every
// path through it resolves outside and is refused, as process:execute
// refuses a worktree there, and nothing in the link's target is touched.
TEST_F(PrepareWorktree, AReviewWorktreesFolderPlantedAsALinkIsNeverClearedThrough) {
  // SetUp made a real folder here; it has to go before the link can take its name.
  fs::remove_all(worktrees_);
  auto target = dir_.path / "elsewhere" / "keep";
  // Same name as worktree_, so that path does resolve through the link. The refusal must then come
  // from the confinement check and not from a missing folder.
  auto planted = target / "acme__widget__0123456789abcdef0123456789abcdef01234567";
  touch(planted / "AGENTS.md");
  fs::create_directory_symlink(target, worktrees_);
  // The two modes resolve differently, one the whole path and the other only its parent, so both
  // are tried.
  for (bool clear : {false, true}) {
    auto s = prepare(worktree_, clear);
    ASSERT_FALSE(s.ok()) << clear;
    EXPECT_EQ(s.error(), "Review worktree is outside the app review-worktrees directory.");
  }
  EXPECT_TRUE(fs::exists(planted / "AGENTS.md"));
  EXPECT_TRUE(fs::exists(target / "AGENTS.md"));

  auto folders = review::resolve_review_folders(dirs());
  ASSERT_TRUE(folders.ok()) << folders.error();
  // A git call that would add a worktree at the same path must be refused too, with its own text.
  auto add = review::confine_process_call(
      {"git",
       {"-C", (dir_.path / "data" / "dev.lumbrel.desktop" / "mirrors" / "acme__widget.git").string(), "-c",
        "core.symlinks=false", "worktree", "add", "--detach", worktree_.string(),
        "0123456789abcdef0123456789abcdef01234567"},
       std::nullopt,
       {},
       false},
      *folders);
  ASSERT_FALSE(add.ok()) << "process:execute refuses the same path";
  EXPECT_EQ(add.error(), "a worktree lies only in the app's review-worktrees folder, named as its reviews are");
}

// Through the registered command, as the page calls it: a NUL in the path is refused
// before anything is resolved (the system would read the path only up to it).
TEST_F(PrepareWorktree, APathWithANulByteIsRefusedAsAnArgument) {
  touch(worktree_ / "AGENTS.md");
  register_commands(app_, dirs());
  for (bool clear : {false, true}) {
    // The length of 6 keeps the leading NUL in the suffix. Cut at that NUL, the path would name
    // the real worktree, and either mode would delete its AGENTS.md; the check after the loop
    // shows that neither did.
    auto a = app_.call("prepare_review_worktree_for_codex",
                       {{"worktreePath", worktree_.string() + std::string("\0/../x", 6)}, {"clearLeftover", clear}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error,
              "Invalid argument `worktreePath` for `prepare_review_worktree_for_codex`: a path holds no NUL character");
  }
  EXPECT_TRUE(fs::exists(worktree_ / "AGENTS.md"));
}

}  // namespace
