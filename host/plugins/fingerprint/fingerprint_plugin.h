#pragma once
// The key behind the sync's fingerprint of the token. A fingerprint in the
// database (and so in every backup) must not let anyone test a guessed token,
// so it is an HMAC-SHA-256 under a random key of this install, kept in the
// local data directory beside the vault password and never in the database.
// The key never leaves the host: the page asks for the fingerprint of a text.
#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/core/plugin.h"
#include "shell/core/result.h"

namespace kestrova::plugins::fingerprint {

inline constexpr const char* kSyncKeyFileName = "sync-fingerprint-key.txt";

// 64 lower-case hex digits: HMAC-SHA-256 of `text` under the install's key,
// which is made (32 random bytes, mode 0600) on first use.
Result<std::string> keyed_fingerprint(const std::filesystem::path& local_data_dir, std::string_view text);

// "fingerprint:hmac" {text} -> keyed_fingerprint in the local data directory.
class FingerprintPlugin : public shell::Plugin {
 public:
  explicit FingerprintPlugin(std::filesystem::path local_data_dir) : local_data_dir_(std::move(local_data_dir)) {}
  ~FingerprintPlugin() override;
  std::string name() const override { return "fingerprint"; }
  Status init(shell::AppHandle& app) override;

 private:
  // The key, read (or made) once per process: it never changes while the app
  // runs, so it is never written again, and a folder that cannot take it
  // (full, read-only) costs one more full sync at the next start instead of
  // failing every sync.
  Result<std::string> fingerprint(std::string_view text);

  std::filesystem::path local_data_dir_;
  std::mutex mutex_;
  bool has_key_ = false;
  std::array<unsigned char, 32> key_{};
};

}  // namespace kestrova::plugins::fingerprint
