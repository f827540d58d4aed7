#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/commands/prepare_review_worktree_for_codex.h"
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
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "instructions";
  }
  kestrova::Status prepare(const fs::path& p, bool clear = false) {
    return prepare_review_worktree_for_codex(app_, p.string(), clear);
  }

  kestrova::shell::fake::TempDir dir_{"kestrova-worktree"};
  kestrova::shell::fake::FakeApp app_;
  fs::path worktrees_, worktree_;
};

TEST_F(PrepareWorktree, RemovesTheAgentInstructionEntriesAndNothingElse) {
  for (const char* f : {"AGENTS.md", "AGENTS.override.md", "CLAUDE.md", "CODEX.md", "src/AGENTS.md", "README.md"}) {
    touch(worktree_ / f);
  }
  touch(worktree_ / ".agents" / "deep" / "rules.md");
  // A link to a folder outside: the link goes, its target stays.
  fs::create_directory_symlink(dir_.path / "elsewhere" / "keep", worktree_ / ".codex");
  ASSERT_TRUE(prepare(worktree_).ok());
  for (const char* gone : {"AGENTS.md", "AGENTS.override.md", "CLAUDE.md", "CODEX.md", ".agents", ".codex"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(worktree_ / gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(worktree_ / "README.md"));
  EXPECT_TRUE(fs::exists(worktree_ / "src" / "AGENTS.md"));
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));
  EXPECT_TRUE(prepare(worktree_).ok());  // nothing left to remove
}

TEST_F(PrepareWorktree, PathsOutsideTheDirectoryAreRefusedAndKeepEverything) {
  fs::create_directory_symlink(dir_.path / "elsewhere" / "keep", worktrees_ / "linked");
  fs::create_directories(dir_.path / "data" / "dev.lumbrel.desktop" / "review-worktrees-other");
  for (const fs::path& outside :
       {dir_.path / "elsewhere" / "keep", worktrees_ / ".." / ".." / ".." / "elsewhere" / "keep", worktrees_ / "linked",
        dir_.path / "data" / "dev.lumbrel.desktop" / "review-worktrees-other"}) {
    auto s = prepare(outside);
    ASSERT_FALSE(s.ok()) << outside;
    EXPECT_EQ(s.error(), "Review worktree is outside the app review-worktrees directory.");
  }
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));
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
  ASSERT_TRUE(prepare(worktrees_ / "linked", true).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(worktrees_ / "linked")));
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep" / "AGENTS.md"));

  for (const fs::path& outside :
       {worktrees_, dir_.path / "elsewhere" / "keep", worktrees_ / ".." / "x", fs::path("relative/path")}) {
    auto s = prepare(outside, true);
    ASSERT_FALSE(s.ok()) << outside;
    EXPECT_EQ(s.error(), "Review worktree is outside the app review-worktrees directory.");
  }
  EXPECT_TRUE(fs::exists(dir_.path / "elsewhere" / "keep"));
}

}  // namespace
