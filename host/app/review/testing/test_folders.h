#pragma once
// The app's folders for a process test: XDG data and state folders inside a
// temporary folder, with the mirrors, review-worktrees and codex-scratch
// folders made; the variables are put back afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/review/review_policy.h"

namespace kestrova::app::review::fixture {

class TestFolders {
 public:
  explicit TestFolders(const std::filesystem::path& root)
      : saved_data_(saved("XDG_DATA_HOME")), saved_state_(saved("XDG_STATE_HOME")) {
    auto real = std::filesystem::canonical(root);
    ::setenv("XDG_DATA_HOME", (real / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (real / "state").c_str(), 1);
    mirrors = real / "data" / "dev.lumbrel.desktop" / "mirrors";
    worktrees = real / "data" / "dev.lumbrel.desktop" / "review-worktrees";
    scratch = real / "state" / "dev.lumbrel.desktop" / "codex-scratch";
    for (const auto& dir : {mirrors, worktrees, scratch}) std::filesystem::create_directories(dir);
  }
  ~TestFolders() {
    restore("XDG_DATA_HOME", saved_data_);
    restore("XDG_STATE_HOME", saved_state_);
  }
  TestFolders(const TestFolders&) = delete;
  TestFolders& operator=(const TestFolders&) = delete;

  std::filesystem::path mirrors, worktrees, scratch;

 private:
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> saved_data_, saved_state_;
};

// The check the app hands the process plugin, over the folders of this process's environment.
inline plugins::process::ProcessCheck review_check() {
  return review_process_check(*plugins::path::resolve_app_dirs());
}

}  // namespace kestrova::app::review::fixture
