/*
 * Supplies the two steps that lead from a password to the vault key. read_or_create_salt yields
 * the salt, making its file on first use, and derive_key hashes the password with a salt into a
 * SecureBuffer. A salt is returned only after being read from disk, so racing creators end up with
 * the same bytes.
 */
#include "key_derivation.h"

#include <mutex>

#include <argon2.h>
#include <sodium.h>

#include "file_io.h"

namespace kestrova::plugins::vault {

namespace {

std::string wrong_size_text(const std::filesystem::path& file, std::size_t size) {
  return "The vault's salt file " + file.string() + " holds " + std::to_string(size) +
         " bytes instead of 32, so the vault cannot be opened. Nothing was changed; move the file away only "
         "if you know the vault it belongs to is lost.";
}

}  // namespace

Result<Salt> read_or_create_salt(const std::filesystem::path& salt_file) {
  if (!ensure_sodium()) return make_error("The vault's cryptography library could not start.");
  // One creator at a time inside this process; link() settles races with others.
  static std::mutex creating;
  std::lock_guard lock(creating);
  // On first use, round one finds no file and creates it, and round two reads it. The error below
  // the loop is reached only if the file is missing again in round two.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto existing = read_whole_file(salt_file);
    if (!existing) return make_error("Could not read the vault's salt file: " + existing.error());
    if (existing->has_value()) {
      const auto& bytes = **existing;
      // Checked before the copy, since the array has room for exactly 32 bytes. An empty file also
      // lands here and is not treated as missing.
      if (bytes.size() != kSaltBytes) return make_error(wrong_size_text(salt_file, bytes.size()));
      Salt salt;
      std::copy(bytes.begin(), bytes.end(), salt.begin());
      return salt;
    }
    Salt fresh;
    randombytes_buf(fresh.data(), fresh.size());
    auto created = create_file_exclusively(salt_file, fresh);
    // This copy is no longer needed, because the next round reads the salt from the file.
    sodium_memzero(fresh.data(), fresh.size());
    // This tests for an error, not the bool inside: a false result goes on to the next round.
    if (!created) return make_error("Could not write the vault's salt file: " + created.error());
    // Created or lost a race: either way the file on disk is the salt; read it back.
  }
  return make_error("The vault's salt file " + salt_file.string() + " keeps changing; try again.");
}

Result<SecureBuffer> derive_key(std::string_view password, std::span<const unsigned char> salt) {
  auto key = SecureBuffer::allocate(kKeyBytes);
  if (!key) return key;
  // The hash goes straight into the guarded buffer, with no copy in ordinary memory here. The null
  // pointer and 0 ask for no encoded text form.
  int rc = argon2_hash(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(), salt.data(),
                       salt.size(), key->data(), key->size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) {
    return make_error(std::string("The vault key could not be derived: ") + argon2_error_message(rc));
  }
  return key;
}

}  // namespace kestrova::plugins::vault
