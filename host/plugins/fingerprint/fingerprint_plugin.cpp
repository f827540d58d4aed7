#include "fingerprint_plugin.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>

#include "shell/core/hex.h"
#include "shell/core/log.h"
#include "shell/core/registry.h"
#include "vault/file_io.h"
#include "vault/secure_buffer.h"

namespace kestrova::plugins::fingerprint {

namespace {

using Key = std::array<unsigned char, crypto_auth_hmacsha256_KEYBYTES>;

// The key from the file's text: 64 hex digits, blanks around them allowed.
bool decode_key(const std::vector<unsigned char>& raw, Key& key) {
  std::string hex;
  for (unsigned char c : raw) {
    if (std::isxdigit(c)) {
      hex.push_back(static_cast<char>(std::tolower(c)));
    } else if (!std::isspace(c)) {
      return false;
    }
  }
  if (hex.size() != key.size() * 2) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return true;
}

// Another launch may make the file between our look and our write; a second
// look settles it. More turns than that mean something keeps changing the name.
constexpr int kKeyAttempts = 3;

Result<Key> load_or_create_key(const std::filesystem::path& dir) {
  const auto file = dir / kSyncKeyFileName;
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    Key key{};
    // A link or any other non-regular file at the name is damage: replaced by
    // a file of our own, never followed.
    struct stat st {};
    bool present = ::lstat(file.c_str(), &st) == 0;
    if (!present && errno != ENOENT) {
      return make_error("Could not read the sync fingerprint key: " + file.string() + ": " +
                        plugins::vault::system_error_text(errno));
    }
    if (present && S_ISDIR(st.st_mode)) {
      return make_error("Could not write the sync fingerprint key: a folder is in the way at " + file.string() + ".");
    }
    if (present && S_ISREG(st.st_mode)) {
      auto read = plugins::vault::read_whole_file(file);
      if (!read) return make_error("Could not read the sync fingerprint key: " + read.error());
      if (read->has_value()) {
        bool decoded = decode_key(**read, key);
        sodium_memzero((*read)->data(), (*read)->size());
        if (decoded) return key;
      }
    }
    // Missing, or not a key (damaged): a new key only means one more full sync.
    if (!plugins::vault::ensure_sodium()) return make_error("The system's secure random source is not available.");
    KESTROVA_TRY(plugins::vault::create_private_directories(dir));
    randombytes_buf(key.data(), key.size());
    std::string hex = shell::encode_hex_lower(key);
    auto bytes = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(hex.data()), hex.size());
    bool lost_race = false;
    Status written;
    if (present) {
      // rename() replaces a link itself, not what it points at.
      written = plugins::vault::write_file_atomically(file, bytes);
    } else if (auto created = plugins::vault::create_file_exclusively(file, bytes); !created) {
      written = created.take_error();
    } else {
      lost_race = !*created;
    }
    sodium_memzero(hex.data(), hex.size());
    if (!written) return make_error("Could not write the sync fingerprint key: " + written.error());
    // Another call made the file first: its key is the one.
    if (!lost_race) return key;
  }
  return make_error("Could not set up the sync fingerprint key: " + file.string() + " keeps changing.");
}

}  // namespace

Result<std::string> keyed_fingerprint(const std::filesystem::path& local_data_dir, std::string_view text) {
  auto key = KESTROVA_TRY(load_or_create_key(local_data_dir));
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  sodium_memzero(key.data(), key.size());
  return shell::encode_hex_lower(mac);
}

Result<std::string> FingerprintPlugin::fingerprint(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!has_key_) {
    if (auto loaded = load_or_create_key(local_data_dir_)) {
      key_ = *loaded;
    } else {
      if (!plugins::vault::ensure_sodium()) return make_error("The system's secure random source is not available.");
      randombytes_buf(key_.data(), key_.size());
      shell::log_warn(loaded.error() + "; the syncs of this run use a key kept in memory only, and the first sync " +
                      "after the next start fetches every pull request again.");
    }
    has_key_ = true;
  }
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), key_.data());
  return shell::encode_hex_lower(mac);
}

FingerprintPlugin::~FingerprintPlugin() { sodium_memzero(key_.data(), key_.size()); }

Status FingerprintPlugin::init(shell::AppHandle& app) {
  app.registry().add_operation("fingerprint:hmac", [this](const shell::Args& a) -> Result<shell::json> {
    auto text = KESTROVA_TRY(a.required_string("text"));
    return shell::json(KESTROVA_TRY(fingerprint(text)));
  });
  return {};
}

}  // namespace kestrova::plugins::fingerprint
