/*
 * Holds opened snapshots in memory and serves their clients' records. Each normalised path has a
 * slot with its own mutex, so work on one snapshot runs in turn while others carry on. initialize
 * derives the key from password and salt file and fills the slot; after that, reads and changes
 * touch memory only, and changes reach the snapshot file through save. Replacing an unreadable
 * snapshot runs initialize, moves the files aside when it fails, and runs it again.
 */
#include "vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "key_derivation.h"
#include "shell/core/file_stamp.h"
#include "snapshot.h"

namespace kestrova::plugins::vault {

namespace fs = std::filesystem;

// The state of one snapshot, with the mutex guarding the other fields. Key and contents are usable
// only while open is true.
struct Vault::Slot {
  std::mutex mutex;
  bool open = false;
  SecureBuffer key;  // sealed (no access) between uses
  VaultContents contents;

  void close() {
    open = false;
    // Assigning an empty buffer frees the old key, which wipes it; clearing the contents does the
    // same for the stored values.
    key = SecureBuffer();
    contents.clear();
  }
};

namespace {

std::string client_missing_text(const std::string& client) {
  return "The vault has no client named \"" + client + "\".";
}

// Opens the sealed key for reading for the length of one operation.
class KeyAccess {
 public:
  explicit KeyAccess(SecureBuffer& key) : key_(key) { key_.allow_read(); }
  // Seals the key on every way out of the scope, early returns included. Two of these on one key
  // would seal it under each other, which the slot's mutex prevents.
  ~KeyAccess() { key_.lock_away(); }
  KeyAccess(const KeyAccess&) = delete;
  KeyAccess& operator=(const KeyAccess&) = delete;

 private:
  SecureBuffer& key_;
};

void wipe(std::string& s) {
  // clear() alone leaves the characters in memory, and the compiler may drop a plain memset before
  // it; sodium_memzero is made not to be dropped.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

void wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) sodium_memzero(v.data(), v.size());
  v.clear();
}

}  // namespace

// The result can be ignored here because SecureBuffer::allocate asks again and reports the
// failure.
Vault::Vault(VaultConfig config) : config_(std::move(config)) { ensure_sodium(); }
Vault::~Vault() = default;

std::string Vault::not_open_text(const std::string& snapshot_path) {
  return "The vault snapshot " + snapshot_path + " is not open: open it with its password first.";
}

std::shared_ptr<Vault::Slot> Vault::slot(const std::string& snapshot_path) {
  // Lets "/data/./a.stronghold" and "/data/x/../a.stronghold" share one slot. It works on the text
  // alone, so symbolic links are not resolved.
  std::string normal = fs::path(snapshot_path).lexically_normal().string();
  // Held for the lookup only, so a slow key derivation on one snapshot does not hold up the
  // others. The shared pointer is used after this lock is released.
  std::lock_guard lock(slots_mutex_);
  auto& s = slots_[normal];
  if (!s) s = std::make_shared<Slot>();
  return s;
}

Status Vault::initialize(const std::string& snapshot_path, std::string password) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  // Whatever was open before is gone; only a full success opens it again.
  s->close();

  auto salt = read_or_create_salt(config_.salt_file);
  if (!salt) {
    wipe(password);
    return salt.take_error();
  }
  // The outcome is held back until password and salt are wiped; unwrapping it at once would return
  // early on an error and skip both.
  auto derived = derive_key(password, *salt);
  wipe(password);
  sodium_memzero(salt->data(), salt->size());
  auto key = KESTROVA_TRY(std::move(derived));

  auto file = read_whole_file(snapshot_path);
  if (!file) return make_error("Could not read the vault snapshot: " + file.error());
  VaultContents contents;
  // Without a file the contents stay empty, and the new vault exists in memory only until the
  // first save.
  if (file->has_value()) {
    contents = KESTROVA_TRY(open_snapshot(**file, key));
  }
  // Everything up to here worked on locals, so a failure leaves the slot closed rather than half
  // filled. Setting open comes last.
  s->key = std::move(key);
  s->key.lock_away();
  s->contents = std::move(contents);
  s->open = true;
  return {};
}

namespace {

// Moves the file to "<stem>-unreadable-<stamp>[-n]<extension>" beside it, on
// a name no file holds: a second replacement within the same second must not
// take the place of the first one's copy.
Result<fs::path> keep_aside(const fs::path& file, const std::string& stamp) {
  for (int n = 1; n <= 100; ++n) {
    // With stamp S, "a.stronghold" becomes "a-unreadable-S.stronghold", and if that name is taken,
    // "a-unreadable-S-2.stronghold".
    fs::path target = file.parent_path() / (file.stem().string() + "-unreadable-" + stamp +
                                            (n == 1 ? "" : "-" + std::to_string(n)) + file.extension().string());
    // With this flag the kernel checks the name and renames in one step, so no file can take the
    // name in between. EEXIST moves on to the next number.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return make_error(std::strerror(errno));
    // A file system without the flag: the check, then a rename of our own.
    std::error_code ec;
    // Looks at the name itself without following a link, so a dangling symbolic link counts as
    // taken too.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    fs::rename(file, target, ec);
    if (ec) return make_error(ec.message());
    return target;
  }
  return make_error("every name beside " + file.string() + " is taken");
}

}  // namespace

Result<std::string> Vault::replace_unreadable(const std::string& snapshot_path) {
  if (!config_.host_password) return make_error("The vault has no password of the host's to decide with.");
  auto password = config_.host_password();
  if (!password) return make_error("Could not read the vault password: " + password.error());
  // initialize wipes the password it is given, so the second call needs its own copy. The returns
  // in between wipe that copy.
  std::string again = *password;
  // Success here leaves the vault open, although the caller gets an error because there was
  // nothing to replace.
  if (initialize(snapshot_path, std::move(*password))) {
    wipe(again);
    return make_error("The vault opens with its password, so nothing was replaced.");
  }
  std::string aside;
  {
    auto s = slot(snapshot_path);
    // The block ends before initialize is called again: that takes the same mutex, which is not
    // recursive, and would deadlock.
    std::lock_guard lock(s->mutex);
    const std::string stamp = shell::utc_file_stamp(std::chrono::system_clock::now());
    std::error_code ec;
    fs::path snapshot(snapshot_path);
    if (fs::exists(snapshot, ec)) {
      auto target = keep_aside(snapshot, stamp);
      if (!target) {
        wipe(again);
        return make_error("Could not keep the unreadable vault snapshot aside: " + target.error());
      }
      aside = target->string();
    }
    // A salt file that cannot be a salt would fail the new vault too.
    const auto& salt = config_.salt_file;
    // A salt of the right length stays and serves the new vault too; one of 31 bytes is moved
    // away. A failed move is ignored because initialize then refuses the file by its length and
    // reports that.
    if (fs::exists(salt, ec) && fs::file_size(salt, ec) != kSaltBytes) (void)keep_aside(salt, stamp);
  }
  KESTROVA_TRY(initialize(snapshot_path, std::move(again)));
  return aside;
}

// Only checks that the client exists: opening the snapshot has already decrypted every client.
Status Vault::load_client(const std::string& snapshot_path, const std::string& client) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  if (!s->contents.count(client)) return make_error(client_missing_text(client));
  return {};
}

Status Vault::create_client(const std::string& snapshot_path, const std::string& client) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  // An existing client keeps its records: creating never wipes secrets.
  s->contents.try_emplace(client);
  return {};
}

Status Vault::save(const std::string& snapshot_path) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  // Declared outside the block so that the key is sealed again before the file is written; the
  // error is just a starting value that the block replaces.
  Result<std::vector<unsigned char>> sealed = make_error("");
  {
    KeyAccess access(s->key);
    sealed = seal_snapshot(s->contents, s->key);
  }
  auto bytes = KESTROVA_TRY(std::move(sealed));
  auto written = write_file_atomically(snapshot_path, bytes, config_.write_hooks);
  // A failed write leaves the slot open with its contents unchanged, so saving can be tried again.
  if (!written) return make_error("Could not save the vault snapshot: " + written.error());
  return {};
}

Result<std::optional<std::vector<unsigned char>>> Vault::get_record(const std::string& snapshot_path,
                                                                    const std::string& client, const std::string& key) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  auto c = s->contents.find(client);
  if (c == s->contents.end()) return make_error(client_missing_text(client));
  auto r = c->second.records.find(key);
  // A missing record is an empty optional, not an error, unlike a missing client. Only records are
  // searched, so a key stored as a secret also reads as absent.
  if (r == c->second.records.end()) return std::optional<std::vector<unsigned char>>{};
  auto bytes = r->second.bytes();
  return std::optional<std::vector<unsigned char>>{std::vector<unsigned char>(bytes.begin(), bytes.end())};
}

Status Vault::save_record(const std::string& snapshot_path, const std::string& client, const std::string& key,
                          std::vector<unsigned char> value) {
  return store_value(snapshot_path, client, key, std::move(value), false);
}

Status Vault::remove_record(const std::string& snapshot_path, const std::string& client, const std::string& key) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  auto c = s->contents.find(client);
  if (c == s->contents.end()) return make_error(client_missing_text(client));
  // Erasing an absent key does nothing, so removing twice succeeds. The file keeps the record
  // until the next save.
  c->second.records.erase(key);
  return {};
}

Status Vault::save_secret(const std::string& snapshot_path, const std::string& client, const std::string& key,
                          std::vector<unsigned char> value) {
  return store_value(snapshot_path, client, key, std::move(value), true);
}

Status Vault::store_value(const std::string& snapshot_path, const std::string& client, const std::string& key,
                          std::vector<unsigned char> value, bool secret) {
  auto s = slot(snapshot_path);
  std::lock_guard lock(s->mutex);
  // Copying and wiping come before the checks, so the caller's bytes are wiped even when the
  // snapshot is closed or the client unknown. A failed copy is reported only after those checks.
  auto copied = SecureBuffer::copy_of(value);
  wipe(value);
  if (!s->open) return make_error(not_open_text(snapshot_path));
  auto c = s->contents.find(client);
  if (c == s->contents.end()) return make_error(client_missing_text(client));
  // An existing value under the key is replaced, and the move assignment frees, and so wipes, its
  // old buffer.
  auto stored = KESTROVA_TRY(std::move(copied));
  (secret ? c->second.secrets : c->second.records).insert_or_assign(key, std::move(stored));
  return {};
}

}  // namespace kestrova::plugins::vault
