#pragma once
// Small pieces every host test needs: the page's real grant from
// config/permissions.json, and a temporary folder removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../capability.h"

namespace kestrova::shell::fake {

// The capability the app is built with (KESTROVA_CONFIG_DIR is set for every test binary).
inline Capability config_capability() {
  std::ifstream in(std::string(KESTROVA_CONFIG_DIR) + "/permissions.json");
  auto parsed = Capability::parse(json::parse(in));
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? std::move(*parsed) : Capability{};
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "kestrova-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "could not create a temporary folder";
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace kestrova::shell::fake
