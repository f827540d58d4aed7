/*
 * Checks the asset lookup, the server's answers and the policy text against a generated fixture
 * table, the real policy configuration and small hand-made inputs. Most server cases go through
 * serve, so path decoding, hashing, fallbacks and decompression are exercised together. The script
 * hashes are recomputed here from the decompressed bodies, which ties the table's hash list to the
 * bytes that are served.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <set>
#include <sstream>

#include "shell/assets/asset_server.h"
#include "shell/assets/policy.h"

namespace kestrova::generated {
const shell::AssetTable& fixture_assets();
}

using namespace kestrova::shell;
using kestrova::generated::fixture_assets;

namespace {

// Returns one piece more than there are separators, so a text without any comes back whole and a
// separator at the end adds an empty piece. The separator must not be empty, or the search would
// stay in one place.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    // At the last piece pos is npos, and substr cuts the huge length down to the end of the text.
    out.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return out;
    start = pos + sep.size();
  }
}

// The quoted form a policy uses for a script hash: 8 characters of prefix, 44 of base64 for the 32
// digest bytes and the closing quote make 53.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A missing file reads as empty text, which the parser rejects by throwing, so the test fails
// instead of going on with an empty configuration.
nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(AssetServer, ResolvesPathsWithFallbacks) {
  AssetServer server(fixture_assets(), "policy");
  struct Case {
    std::string request, served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},  // client route
      {"/pull-requests/github:o~r:7", "/index.html"},
      {"/onboarding/", "/index.html"},
      {"/about", "/about.html"},       // path + ".html"
      {"/docs/", "/docs/index.html"},  // one trailing slash off, then "/index.html"
      {"/docs", "/docs/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets/space%20name.png", "/assets/space name.png"},
      {"/assets/%61pp.js", "/assets/app.js"},
      {"/assets/missing.js", "/index.html"},
      {"/%zz", "/index.html"},
      {"assets/style.css", "/assets/style.css"},  // no leading slash
  };
  // The served path is compared as well as the status, because the fallback to the start page also
  // answers 200: "/assets/missing.js" succeeds with HTML.
  for (const auto& c : cases) {
    auto r = server.serve(c.request);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.path, c.served) << c.request;
  }
}

TEST(AssetServer, AnswersContentTypeAndPolicyByKind) {
  AssetServer server(fixture_assets(), "default-src 'self'");
  struct Case {
    std::string request, type;
    bool policy;
  } cases[] = {
      {"/", "text/html; charset=utf-8", true},
      {"/settings", "text/html; charset=utf-8", true},
      {"/assets/app.js", "text/javascript; charset=utf-8", true},  // workers see the policy only here
      {"/assets/worker.js", "text/javascript; charset=utf-8", true},
      {"/assets/style.css", "text/css; charset=utf-8", false},
      {"/assets/logo.png", "image/png", false},
      {"/assets/inter-latin.woff2", "font/woff2", false},
  };
  for (const auto& c : cases) {
    auto r = server.serve(c.request);
    EXPECT_EQ(r.content_type, c.type) << c.request;
    // A kind without a policy must leave the field empty, not merely different.
    EXPECT_EQ(r.policy, c.policy ? "default-src 'self'" : "") << c.request;
  }
  auto index = server.serve("/");
  EXPECT_NE(index.body.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(server.serve("/assets/app.js").body, "export const answer = 42;\n");
}

TEST(AssetTable, HashesPathsLikeTheEmbeddingTool) {
  // The same values are checked against tools/embed-assets.mjs.
  EXPECT_EQ(asset_path_hash("/index.html", 0), 528702661u);
  EXPECT_EQ(asset_path_hash("/assets/app.js", 5), 3395685571u);
  // An empty path skips the byte loop, so this pins the seeded basis and the final mix alone.
  EXPECT_EQ(asset_path_hash("", 0), 2872998923u);
  // Bytes above 0x7F must enter the hash as unsigned values; sign extension would change the
  // result.
  EXPECT_EQ(asset_path_hash("\xC3\xA9", 3), 3356961707u);
}

TEST(AssetTable, FindsEveryEntryAndNothingElse) {
  const auto& t = fixture_assets();
  ASSERT_EQ(t.entry_count, 10u);
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    // Compares addresses, so an equal path stored in another entry would not pass.
    EXPECT_EQ(t.find(t.entries[i].path), &t.entries[i]) << t.entries[i].path;
  }
  // Near misses in case, length and leading slash, plus paths that the server's fallbacks would
  // resolve but the table itself must not.
  for (const char* absent : {"", "/", "/index", "/INDEX.HTML", "/assets/app.j", "/assets/app.jsx", "index.html"}) {
    EXPECT_EQ(t.find(absent), nullptr) << absent;
  }
  // The logo and the page icon are one stored body.
  auto* logo = t.find("/assets/logo.png");
  auto* icon = t.find("/kestrova-logo.png");
  ASSERT_TRUE(logo && icon);
  EXPECT_EQ(logo->body_offset, icon->body_offset);
  // Without this, a table whose offsets were all the same would pass the check above.
  EXPECT_EQ(t.find("/index.html")->body_offset == logo->body_offset, false);
}

TEST(AssetTable, HasOneHashPerScriptOfItsBytes) {
  // sodium_init returns 1 when the library was already set up, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const auto& t = fixture_assets();
  std::set<std::string> expected;
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    const auto& e = t.entries[i];
    if (!e.path.ends_with(".js")) continue;
    // The hash covers the decompressed bytes, since a browser checks the script it received after
    // decoding and not the stored form.
    auto bytes = brotli_decompress(t.compressed(e), e.original_size);
    ASSERT_TRUE(bytes.ok());
    expected.insert(sha256_source(*bytes));
  }
  std::set<std::string> actual;
  for (std::size_t i = 0; i < t.script_hash_count; ++i) {
    EXPECT_EQ(t.script_hashes[i].size(), 53u);
    actual.insert(std::string(t.script_hashes[i]));
  }
  EXPECT_EQ(expected.size(), 2u);
  // Compares the raw count, because the set would hide a hash listed twice.
  EXPECT_EQ(t.script_hash_count, expected.size());
  EXPECT_EQ(actual, expected);
}

TEST(AssetServer, FailsOnlyWithoutStartPageOrWithDamagedBody) {
  // All counts are zero, so even the start page lookup gives nullptr and the 404 branch is
  // reached.
  AssetTable empty;
  AssetServer none(empty, "p");
  auto r = none.serve("/settings");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.policy, "");

  // Four bytes that are no valid Brotli body for the 100 bytes the entry claims. The table keeps
  // plain pointers, so these arrays must live as long as it does.
  static const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x13};
  static const AssetEntry entries[] = {{"/index.html", 0, sizeof junk, 100}};
  static const std::uint32_t seeds[] = {0};
  static const std::int32_t slots[] = {0};
  // With one bucket and one slot both hashes are taken modulo 1, so the lookup lands on index 0
  // whatever the hash value is.
  AssetTable damaged{junk, entries, 1, seeds, 1, slots, 1, nullptr, 0};
  // The hand-made table only holds when its one slot is where the hash lands.
  ASSERT_NE(damaged.find("/index.html"), nullptr);
  EXPECT_EQ(AssetServer(damaged, "p").serve("/").status, 500);
}

// Decoding works on bytes and gives no meaning to the result: "%2e%2E" becomes "..", and "+" stays
// a plus sign instead of turning into a space.
TEST(PercentDecode, DecodesValidEscapesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a%20b", "/a b"}, {"%2F", "/"},           {"%zz", "%zz"},   {"%4", "%4"},   {"%", "%"},
      {"100%", "100%"},   {"%C3%A9", "\xC3\xA9"}, {"%2e%2E", ".."}, {"a+b", "a+b"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Policy, JoinsTheTenDirectivesInOrderWithEachHashOnce) {
  auto config = read_json(KESTROVA_CONFIG_DIR "/csp.json");
  std::vector<std::string> hashes = {"'sha256-AAAA'", "'sha256-BBBB'", "'sha256-CCCC'"};
  auto policy = build_policy(config, hashes);
  ASSERT_TRUE(policy.ok()) << policy.error();
  auto directives = split(*policy, "; ");
  // The name is the text up to the first space; a directive without sources would be taken whole.
  std::vector<std::string> names;
  for (const auto& d : directives) names.push_back(d.substr(0, d.find(' ')));
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src", "connect-src",
                                      "worker-src", "object-src", "base-uri", "frame-ancestors"}));
  // The hashes follow the directive's own sources and keep the order they were given in.
  EXPECT_EQ(directives[1], "script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC'");
  EXPECT_EQ(directives[0], "default-src 'self'");
  EXPECT_EQ(directives[7], "object-src 'none'");
  EXPECT_EQ(directives[8], "base-uri 'none'");
  EXPECT_EQ(directives[9], "frame-ancestors 'none'");
  EXPECT_TRUE(directives[3].starts_with("img-src 'self' https: data:"));
  EXPECT_TRUE(directives[5].starts_with("connect-src 'self' ipc:"));
  EXPECT_TRUE(directives[5].ends_with(" https:"));
  // Two pieces mean that the hash occurs one time.
  for (const auto& h : hashes) EXPECT_EQ(split(*policy, h).size(), 2u) << h;  // exactly once

  // An object without "directives" is an error, not an empty policy.
  EXPECT_FALSE(build_policy(nlohmann::json::object(), {}).ok());
  EXPECT_FALSE(
      build_policy({{"directives", {{"default-src", {"'self'"}}}}, {"scriptHashesIn", "script-src"}}, hashes).ok());
}

}  // namespace
