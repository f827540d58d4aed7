/*
 * Seals a small set of contents in memory, opens it again, and then shows that altered copies and
 * a wrong key are refused with the fitting message. Neither the disk nor the key derivation takes
 * part: keys are made of one repeated byte. The sample covers the awkward cases, namely bytes that
 * are no text, an empty value and a client without any records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "vault/snapshot.h"

using namespace kestrova::plugins::vault;

namespace {

SecureBuffer key_of(unsigned char fill) {
  auto key = SecureBuffer::allocate(32);
  std::memset(key->data(), fill, 32);
  return std::move(*key);
}

SecureBuffer bytes_of(std::string_view text) {
  return std::move(*SecureBuffer::copy_of({reinterpret_cast<const unsigned char*>(text.data()), text.size()}));
}

std::string text_of(const SecureBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

VaultContents sample() {
  VaultContents contents;
  contents["kestrova"].records.emplace("github-token", bytes_of("ghp_exampleTokenValue1234567890"));
  // The last three bytes are not valid UTF-8, so they only survive if values are handled as raw
  // bytes.
  contents["kestrova"].records.emplace("openrouter-api-key", bytes_of("sk-or-v1-\x01\x02\xff"));
  contents["kestrova"].records.emplace("empty", bytes_of(""));
  contents["kestrova"].secrets.emplace("sealed", bytes_of("write-only"));
  // Indexing alone adds the client, with both its maps empty.
  contents["other client"];
  return contents;
}

bool contains(const std::vector<unsigned char>& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

TEST(Snapshot, RoundTripKeepsEveryClientRecordAndSecret) {
  auto key = key_of(7);
  auto sealed = seal_snapshot(sample(), key);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_FALSE(contains(*sealed, "ghp_exampleTokenValue")) << "no secret in the clear";
  EXPECT_FALSE(contains(*sealed, "github-token")) << "record names are encrypted too";

  auto opened = open_snapshot(*sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->size(), 2u);
  const auto& store = opened->at("kestrova");
  EXPECT_EQ(text_of(store.records.at("github-token")), "ghp_exampleTokenValue1234567890");
  EXPECT_EQ(text_of(store.records.at("openrouter-api-key")), "sk-or-v1-\x01\x02\xff");
  // An empty value comes back as a record of size 0 instead of going missing.
  EXPECT_EQ(store.records.at("empty").size(), 0u);
  EXPECT_EQ(text_of(store.secrets.at("sealed")), "write-only");
  EXPECT_TRUE(opened->at("other client").records.empty());

  auto again = seal_snapshot(sample(), key);
  // Contents and key are the same in both calls, so only the nonce can make the files differ.
  EXPECT_NE(*sealed, *again) << "every save uses a fresh nonce";
}

TEST(Snapshot, RefusesWrongKeyTamperingAndForeignFiles) {
  auto key = key_of(7);
  auto sealed = *seal_snapshot(sample(), key);
  const std::string undecryptable = "could not be decrypted";

  // Pairs one change with text its message must contain. Byte 8 is the low half of the version, 12
  // starts the memory setting, 30 lies in the nonce and 60 in the ciphertext. Losing one byte
  // still leaves more than the 64-byte minimum, so that case fails at the tag, while 48 bytes fail
  // the length check.
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> change;
    std::string message;
  } cases[] = {
      {"magic", [](auto& f) { f[0] ^= 1; }, "is not a Kestrova vault file"},
      {"newer format", [](auto& f) { f[8] = 2; }, "written by a newer version of Kestrova (format 2)"},
      {"key settings", [](auto& f) { f[12] ^= 1; }, undecryptable},
      {"reserved header byte", [](auto& f) { f[11] = 1; }, undecryptable},
      {"nonce", [](auto& f) { f[30] ^= 0x80; }, undecryptable},
      {"ciphertext", [](auto& f) { f[60] ^= 1; }, undecryptable},
      {"tag", [](auto& f) { f.back() ^= 1; }, undecryptable},
      {"cut short", [](auto& f) { f.resize(f.size() - 1); }, undecryptable},
      {"header only", [](auto& f) { f.resize(48); }, "cut short"},
      {"empty file", [](auto& f) { f.clear(); }, "cut short"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    auto file = sealed;
    c.change(file);
    auto opened = open_snapshot(file, key);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_NE(opened.error().find(c.message), std::string::npos) << c.what << ": " << opened.error();
  }

  // The file is unchanged here and only the key differs, yet the message is the same as for
  // tampering.
  auto wrong = open_snapshot(sealed, key_of(8));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find(undecryptable), std::string::npos);
}
