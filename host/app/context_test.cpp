/*
 * Builds the real context and checks that its parts agree: the pages are served with its policy,
 * and the hashes recomputed from the embedded scripts appear in that policy. A stale hash would
 * make a browser refuse the script.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "app/context.h"
#include "shell/assets/asset_server.h"

using namespace kestrova;

namespace {

// Gives a policy source for some bytes. The digest is 32 bytes, which is 44 characters in padded
// base64; the length macro also counts the ending zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// The context the executable starts from, with the real web build embedded.
TEST(GeneratedContext, EmbedsTheWebBuildUnderItsPolicy) {
  // sodium_init gives 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  auto ctx = app::create_generated_context();
  ASSERT_TRUE(ctx.assets);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_EQ(ctx.config.windows[0].title, "Kestrova");
  EXPECT_TRUE(ctx.capability.grants("log:write"));
  EXPECT_FALSE(ctx.dev_url.has_value());
  EXPECT_TRUE(ctx.icon_png.starts_with("\x89PNG"));

  const auto& t = *ctx.assets;
  shell::AssetServer server(t, ctx.policy);
  auto index = server.serve("/");
  ASSERT_EQ(index.status, 200);
  // The root holds the frame's header as markup, painted before any script runs.
  EXPECT_NE(index.body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(index.body.find("data-start-frame"), std::string::npos);
  EXPECT_NE(index.body.find("aria-label=\"Kestrova home\""), std::string::npos);
  EXPECT_NE(index.body.find("<title>Kestrova</title>"), std::string::npos);
  EXPECT_EQ(index.body.find("<script>"), std::string::npos);  // no inline script
  EXPECT_EQ(index.policy, ctx.policy);
  // A path with no asset of its own falls back to the index page, which lets the page's router
  // handle it.
  EXPECT_EQ(server.serve("/settings").path, "/index.html");
  EXPECT_TRUE(t.find("/kestrova-logo.png"));

  // One hash per script, each of the script's own bytes, all in script-src.
  std::set<std::string> expected;
  std::size_t scripts = 0;
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    const auto& e = t.entries[i];
    // Comparing addresses also catches two entries under one path.
    EXPECT_EQ(t.find(e.path), &e);
    if (!e.path.ends_with(".js")) continue;
    ++scripts;
    // The table stores compressed bytes, but the hash must cover the script as the browser sees
    // it.
    auto bytes = shell::brotli_decompress(t.compressed(e), e.original_size);
    ASSERT_TRUE(bytes.ok());
    expected.insert(sha256_source(*bytes));
  }
  EXPECT_GE(scripts, 1u);
  // Uses the counter, not the set's size, because identical scripts would merge in the set.
  EXPECT_EQ(t.script_hash_count, scripts);
  auto script_src_start = ctx.policy.find("script-src 'self' ");
  auto script_src_end = ctx.policy.find(";", script_src_start);
  ASSERT_NE(script_src_start, std::string::npos);
  std::string script_src = ctx.policy.substr(script_src_start, script_src_end - script_src_start);
  // Searches the script-src part alone, so a hash placed under another directive does not count.
  for (const auto& h : expected) EXPECT_NE(script_src.find(h), std::string::npos) << h;
}

}  // namespace
