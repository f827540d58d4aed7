#pragma once
// Answers the window's requests for page paths from the embedded table: the
// client routes all fall back to the start page, so no page path fails.
#include <string>
#include <string_view>

#include "asset_table.h"
#include "shell/core/result.h"

namespace kestrova::shell {

struct AssetResponse {
  int status = 200;
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;    // decompressed
  std::string policy;  // Content-Security-Policy value; empty for none
};

// "%41" -> "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// By file name; unknown kinds are served as bytes.
std::string_view content_type_for(std::string_view path);
// Start page and scripts carry the policy (workers only see it on their script).
bool needs_policy(std::string_view content_type);

class AssetServer {
 public:
  AssetServer(const AssetTable& table, std::string policy) : table_(table), policy_(std::move(policy)) {}

  // `raw_path` is the request URI's path, still percent-encoded, no query.
  // 404 only when not even the start page exists; 500 when a body is damaged.
  AssetResponse serve(std::string_view raw_path) const;

  // The table entry that answers `raw_path`, after the fallbacks; nullptr when none.
  const AssetEntry* resolve(std::string_view raw_path) const;

  const AssetTable& table() const { return table_; }
  const std::string& policy() const { return policy_; }

 private:
  const AssetTable& table_;
  std::string policy_;
};

// Brotli body to bytes; the stored original size must match.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t original_size);

}  // namespace kestrova::shell
