#pragma once
// The snapshot key: Argon2id (version 1.3, 19,456 KiB, 2 passes, 1 lane, no
// secret, no associated data, 32 bytes) of the password and the 32 raw bytes
// of the salt file. Changing any of these makes every existing vault unreadable.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "secure_buffer.h"
#include "shell/core/result.h"

namespace kestrova::plugins::vault {

inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint32_t kArgonLanes = 1;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 32;

using Salt = std::array<unsigned char, kSaltBytes>;

// Reads the salt file, or fills a new one from the secure random source when
// it does not exist. A file of any other length is refused and left alone.
Result<Salt> read_or_create_salt(const std::filesystem::path& salt_file);

// The derived key in guarded memory. The salt is any length Argon2 accepts;
// the vault always passes the 32 bytes of the salt file.
Result<SecureBuffer> derive_key(std::string_view password, std::span<const unsigned char> salt);

}  // namespace kestrova::plugins::vault
