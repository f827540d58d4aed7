#pragma once
// The vault's synchronous core: snapshots opened with a password, clients and
// their store records, saved back atomically. Thread-safe; operations on one
// snapshot run one at a time. The plugin runs these off the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_io.h"
#include "shell/core/result.h"

namespace kestrova::plugins::vault {

struct VaultConfig {
  // "stronghold-salt.txt" in the local data directory.
  std::filesystem::path salt_file;
  // Tests only: a hook between writing and renaming a snapshot.
  WriteHooks write_hooks;
  // The application data directory: the page names a snapshot only as a
  // "*.stronghold" file directly in it.
  std::filesystem::path snapshot_dir;
  // The host's own vault password: whether a snapshot is unreadable is
  // decided with it, never with one a caller hands in.
  std::function<Result<std::string>()> host_password;
};

class Vault {
 public:
  explicit Vault(VaultConfig config);
  ~Vault();

  // Opens the snapshot at that path with the password, or starts an empty one
  // when no file exists. A failure leaves the snapshot closed and the file as it was.
  Status initialize(const std::string& snapshot_path, std::string password);
  // Only when the snapshot does not open with the host's password and the
  // salt: keeps it (and a salt file that cannot be one) aside under a name
  // with the time that no file holds yet, then opens a new, empty vault with
  // that password. Answers where the old one went ("" when there was none).
  Result<std::string> replace_unreadable(const std::string& snapshot_path);
  Status load_client(const std::string& snapshot_path, const std::string& client);
  Status create_client(const std::string& snapshot_path, const std::string& client);
  Status save(const std::string& snapshot_path);
  Result<std::optional<std::vector<unsigned char>>> get_record(const std::string& snapshot_path,
                                                               const std::string& client, const std::string& key);
  Status save_record(const std::string& snapshot_path, const std::string& client, const std::string& key,
                     std::vector<unsigned char> value);
  Status remove_record(const std::string& snapshot_path, const std::string& client, const std::string& key);
  Status save_secret(const std::string& snapshot_path, const std::string& client, const std::string& key,
                     std::vector<unsigned char> value);

  // The page's snapshot paths must be absolute; other operations than
  // initialize need the snapshot opened first.
  static std::string not_open_text(const std::string& snapshot_path);

 private:
  struct Slot;
  std::shared_ptr<Slot> slot(const std::string& snapshot_path);
  // Records and secrets are stored alike; only where they go differs.
  Status store_value(const std::string& snapshot_path, const std::string& client, const std::string& key,
                     std::vector<unsigned char> value, bool secret);

  VaultConfig config_;
  std::mutex slots_mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace kestrova::plugins::vault
