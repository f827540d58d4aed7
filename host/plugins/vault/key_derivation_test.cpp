/*
 * Checks key derivation against libsodium's own Argon2id and against one pinned result, then the
 * life of a salt file on a real file system. The derivation tests build fixed salts in memory. The
 * salt tests each work in a directory of their own under the system's temporary directory and
 * compare results with the raw bytes on disk, read back by a helper rather than through the code
 * under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <sodium.h>
#include <sys/stat.h>

#include "vault/file_io.h"
#include "vault/key_derivation.h"

namespace fs = std::filesystem;
using namespace kestrova::plugins::vault;

namespace {

fs::path fresh_dir(const std::string& name) {
  // The process id keeps two runs at the same time apart. Clearing the directory first matters
  // because a failed ASSERT returns before the test's own cleanup.
  fs::path dir = fs::temp_directory_path() / ("kestrova-vault-kdf-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<unsigned char> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::vector<unsigned char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string hex(std::span<const unsigned char> bytes) {
  // sodium_bin2hex writes two digits per byte and a terminating zero: 32 bytes need 65 characters,
  // and pop_back drops the zero to leave 64.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

}  // namespace

// libsodium's own Argon2id v1.3 (which only takes 16-byte salts) agrees with
// our libargon2 call, so memory, passes, lanes and version are the ones named.
TEST(KeyDerivation, MatchesLibsodiumArgon2idWithTheSameParameters) {
  ASSERT_TRUE(ensure_sodium());
  const std::string password = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  unsigned char salt[crypto_pwhash_SALTBYTES];
  // Gives 1, 8, 15 and so on up to 106, all different, so a dropped or swapped salt byte would
  // change the key.
  for (std::size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<unsigned char>(i * 7 + 1);

  unsigned char expected[32];
  // libsodium takes the memory limit in bytes while the constant counts KiB, hence the factor
  // 1024, multiplied as size_t.
  ASSERT_EQ(crypto_pwhash(expected, sizeof expected, password.data(), password.size(), salt, kArgonPasses,
                          std::size_t{kArgonMemoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  auto key = derive_key(password, salt);
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_EQ(key->size(), 32u);
  EXPECT_EQ(hex(key->bytes()), hex(expected));
}

// Pinned so that no change of the derivation slips by: it would lock every
// user out of the vault they already have.
TEST(KeyDerivation, ThirtyTwoByteSaltGivesThePinnedKey) {
  unsigned char salt[kSaltBytes];
  for (std::size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<unsigned char>(255 - i);
  auto key = derive_key("kestrova vault password", salt);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(hex(key->bytes()), "f029dd86589beb736fda1f098d8fc3c4d70d193d9ce9b9cc64115c8112b1e9dd");
}

TEST(SaltFile, CreatedOnceThenReadBack) {
  fs::path dir = fresh_dir("create");
  // Nothing creates "nested" beforehand, so creating the salt has to make the parent directory as
  // well.
  fs::path file = dir / "nested" / "stronghold-salt.txt";

  auto first = read_or_create_salt(file);
  ASSERT_TRUE(first.ok()) << first.error();
  auto on_disk = file_bytes(file);
  ASSERT_EQ(on_disk.size(), 32u);
  EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), first->begin()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = read_or_create_salt(file);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  fs::remove_all(dir);
}

TEST(SaltFile, ExistingFileOfAnyOtherLengthIsRefusedAndKept) {
  fs::path dir = fresh_dir("sizes");
  // 31 and 33 sit on either side of the accepted length, and 0 shows that an empty file is not
  // taken for a missing one.
  for (std::size_t size : {0u, 1u, 16u, 31u, 33u, 64u}) {
    fs::path file = dir / ("salt-" + std::to_string(size));
    std::vector<unsigned char> content(size, 0x5a);
    write_bytes(file, content);
    auto salt = read_or_create_salt(file);
    ASSERT_FALSE(salt.ok()) << size;
    EXPECT_NE(salt.error().find("holds " + std::to_string(size) + " bytes instead of 32"), std::string::npos)
        << salt.error();
    EXPECT_EQ(file_bytes(file), content) << "never overwritten, size " << size;
  }
  fs::path exact = dir / "salt-32";
  std::vector<unsigned char> content(32);
  // The bytes 0 to 31 include a zero and line ends, which a read as text could cut or alter.
  for (std::size_t i = 0; i < 32; ++i) content[i] = static_cast<unsigned char>(i);
  write_bytes(exact, content);
  auto salt = read_or_create_salt(exact);
  ASSERT_TRUE(salt.ok());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), salt->begin()));
  fs::remove_all(dir);
}
