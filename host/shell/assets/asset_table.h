#pragma once
// The web build compiled into the executable: every file's Brotli body in one
// blob, found by path through a perfect-hash table made at build time
// (tools/embed-assets.mjs writes the table; the hash below must match it).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::shell {

struct AssetEntry {
  std::string_view path;          // absolute, "/index.html"
  std::uint32_t body_offset = 0;  // into the blob; shared bodies share offsets
  std::uint32_t body_size = 0;    // compressed
  std::uint32_t original_size = 0;
};

struct AssetTable {
  const unsigned char* blob = nullptr;
  const AssetEntry* entries = nullptr;
  std::size_t entry_count = 0;
  const std::uint32_t* seeds = nullptr;  // one per bucket
  std::size_t bucket_count = 0;
  const std::int32_t* slots = nullptr;  // entry index or -1
  std::size_t slot_count = 0;
  const std::string_view* script_hashes = nullptr;  // "'sha256-...'"
  std::size_t script_hash_count = 0;

  // Constant time; nullptr when the path is not in the table.
  const AssetEntry* find(std::string_view path) const;
  std::string_view compressed(const AssetEntry& e) const {
    return {reinterpret_cast<const char*>(blob) + e.body_offset, e.body_size};
  }
};

// FNV-1a over the bytes with a seeded basis, then a final mix.
std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed);

}  // namespace kestrova::shell
