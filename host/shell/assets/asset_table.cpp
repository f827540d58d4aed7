/*
 * Looks up a path with two hashes: the first picks a bucket, and that bucket's seed makes the
 * second pick the one slot to check.
 */
#include "asset_table.h"

namespace kestrova::shell {

std::uint32_t asset_path_hash(std::string_view path, std::uint32_t seed) {
  std::uint32_t h = 0x811c9dc5u ^ (seed * 0x9e3779b1u);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x01000193u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  // A default table has null arrays and zero counts, and a zero count would make the modulo below
  // divide by zero.
  if (entry_count == 0 || bucket_count == 0 || slot_count == 0) return nullptr;
  std::uint32_t bucket = asset_path_hash(path, 0) % bucket_count;
  std::uint32_t slot = asset_path_hash(path, seeds[bucket]) % slot_count;
  std::int32_t index = slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= entry_count) return nullptr;
  const AssetEntry& e = entries[index];
  // An unknown path lands on some slot as well, so the stored path has the last word.
  return e.path == path ? &e : nullptr;
}

}  // namespace kestrova::shell
