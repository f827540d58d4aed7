#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "plugins/fingerprint/fingerprint_plugin.h"
#include "plugins/path/path_plugin.h"
#include "shell/core/hex.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::plugins::fingerprint;

namespace {

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string plain_sha256(const std::string& text) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return shell::encode_hex_lower(out);
}

TEST(SyncKey, TheFingerprintIsKeyedByARandomKeyOfTheInstallKeptBesideTheVaultPassword) {
  shell::fake::TempDir one("kestrova-sync-key"), two("kestrova-sync-key");
  const std::string token = "ghp_sameLength0123456789abcdefABCDEF01";
  const std::string other = "ghp_sameLength0123456789abcdefABCDEF02";

  auto first = keyed_fingerprint(one.path, token);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(keyed_fingerprint(one.path, token).value(), *first) << "stable within one install";
  EXPECT_NE(keyed_fingerprint(one.path, other).value(), *first) << "a new token of the same length is a new scope";
  // Neither the unkeyed digest anyone could compute from a guessed token, nor another install's value.
  EXPECT_NE(*first, plain_sha256(token));
  EXPECT_NE(keyed_fingerprint(two.path, token).value(), *first);

  auto key_file = one.path / kSyncKeyFileName;
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto key = read(key_file);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find(token), std::string::npos);
}

TEST(SyncKey, ADamagedKeyFileIsReplacedByANewKey) {
  shell::fake::TempDir dir("kestrova-sync-key");
  auto before = keyed_fingerprint(dir.path, "t").value();
  std::ofstream(dir.path / kSyncKeyFileName, std::ios::trunc) << "not a key";
  auto after = keyed_fingerprint(dir.path, "t");
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_NE(*after, before);
  EXPECT_EQ(read(dir.path / kSyncKeyFileName).size(), 64u);
  EXPECT_EQ(keyed_fingerprint(dir.path, "t").value(), *after);
}

// What may stand at the key's name instead of a key file.
enum class Intruder { DanglingLink, LinkToAFile, Fifo };

class SyncKeyIntruder : public ::testing::TestWithParam<Intruder> {};

TEST_P(SyncKeyIntruder, IsReplacedByAKeyFileAndNothingItPointsAtIsTouched) {
  shell::fake::TempDir dir("kestrova-sync-key");
  auto file = dir.path / kSyncKeyFileName;
  auto outside = dir.path / "outside.txt";
  switch (GetParam()) {
    case Intruder::DanglingLink:
      fs::create_symlink(dir.path / "nowhere", file);
      break;
    case Intruder::LinkToAFile:
      std::ofstream(outside) << "the user's own file";
      fs::create_symlink(outside, file);
      break;
    case Intruder::Fifo:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
  }
  auto first = keyed_fingerprint(dir.path, "t");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(read(file).size(), 64u);
  EXPECT_EQ(keyed_fingerprint(dir.path, "t").value(), *first);
  EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
  if (GetParam() == Intruder::LinkToAFile) {
    EXPECT_EQ(read(outside), "the user's own file");
  }
}

INSTANTIATE_TEST_SUITE_P(AtTheKeyName, SyncKeyIntruder,
                         ::testing::Values(Intruder::DanglingLink, Intruder::LinkToAFile, Intruder::Fifo));

TEST(SyncKey, AFolderAtTheKeyNameIsAnsweredWithASentence) {
  shell::fake::TempDir dir("kestrova-sync-key");
  fs::create_directory(dir.path / kSyncKeyFileName);
  auto answer = keyed_fingerprint(dir.path, "t");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Could not write the sync fingerprint key: a folder is in the way at " +
                                (dir.path / kSyncKeyFileName).string() + ".");
}

TEST(SyncKey, ThePageGetsTheFingerprintButNeverTheKey) {
  shell::fake::TempDir root("kestrova-sync-key");
  ::setenv("XDG_STATE_HOME", (root.path / "state").c_str(), 1);
  shell::fake::FakeApp app(shell::fake::config_capability());
  FingerprintPlugin plugin(plugins::path::resolve_app_dirs()->local_data);
  ASSERT_TRUE(plugin.init(app).ok());
  auto a = app.call("fingerprint:hmac", {{"text", "ghp_x"}});
  ASSERT_TRUE(a.ok) << a.error;
  auto local = root.path / "state" / "dev.lumbrel.desktop";
  EXPECT_EQ(a.value, keyed_fingerprint(local, "ghp_x").value());
  EXPECT_NE(a.value.get<std::string>(), read(local / kSyncKeyFileName));
  EXPECT_FALSE(app.call("fingerprint:hmac", {{"text", 3}}).ok);
}

TEST(SyncKey, AFolderThatCannotTakeTheKeyStillFingerprintsWithOneKeyForTheRun) {
  shell::fake::TempDir root("kestrova-sync-key");
  // Nothing can be made under a file: as with a full or read-only folder, the key cannot be written.
  std::ofstream(root.path / "state") << "a file where the folder goes";
  shell::fake::FakeApp app(shell::fake::config_capability());
  FingerprintPlugin plugin(root.path / "state" / "dev.lumbrel.desktop");
  ASSERT_TRUE(plugin.init(app).ok());
  EXPECT_FALSE(keyed_fingerprint(root.path / "state" / "dev.lumbrel.desktop", "ghp_x").ok());
  auto first = app.call("fingerprint:hmac", {{"text", "ghp_x"}});
  ASSERT_TRUE(first.ok) << first.error;
  auto again = app.call("fingerprint:hmac", {{"text", "ghp_x"}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, first.value) << "one scope for the whole run";
  EXPECT_NE(app.call("fingerprint:hmac", {{"text", "ghp_y"}}).value, first.value);
}

}  // namespace
