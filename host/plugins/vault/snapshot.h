#pragma once
// The snapshot file "github-token.stronghold", our own format:
//
//   bytes 0-7    magic "KSTVAULT"
//   bytes 8-9    format version, little endian (1)
//   byte  10     key derivation: 1 = Argon2id v1.3 with the parameters below
//   byte  11     reserved, 0
//   bytes 12-23  Argon2 memory KiB, passes, lanes (u32 little endian each)
//   bytes 24-47  XChaCha20-Poly1305 nonce, fresh for every save
//   bytes 48-    ciphertext and tag of the contents; bytes 0-47 are its
//                associated data, so the header cannot be altered unnoticed.
//
// Contents (before encryption): u32 client count, then per client its name,
// u32 record count with (key, value) pairs, u32 secret count with pairs.
// Texts and values are u32 length + bytes. Everything little endian.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "secure_buffer.h"
#include "shell/core/result.h"

namespace kestrova::plugins::vault {

inline constexpr std::uint16_t kSnapshotFormatVersion = 1;
inline constexpr std::size_t kSnapshotHeaderBytes = 48;

struct ClientStore {
  std::map<std::string, SecureBuffer> records;
  // Written by save_secret; kept in the snapshot but never handed back out.
  std::map<std::string, SecureBuffer> secrets;
};

using VaultContents = std::map<std::string, ClientStore>;

// The encrypted file content for these contents under the 32-byte key.
Result<std::vector<unsigned char>> seal_snapshot(const VaultContents& contents, const SecureBuffer& key);

// The contents of a snapshot file. Refuses a foreign or newer file, key
// settings other than ours, and anything that does not authenticate.
Result<VaultContents> open_snapshot(std::span<const unsigned char> file, const SecureBuffer& key);

}  // namespace kestrova::plugins::vault
