/*
 * Turns the vault's contents into one encrypted file image and back, working on bytes in memory
 * only. Sealing serialises the clients into guarded memory, fills a header and encrypts with that
 * header as associated data. Opening checks the header, decrypts into guarded memory and only then
 * parses, so the parser sees authenticated bytes alone. The write and read functions must keep the
 * same field order, since nothing in the plaintext names a field.
 */
#include "snapshot.h"

#include <cstring>

#include <sodium.h>

#include "key_derivation.h"

namespace kestrova::plugins::vault {

namespace {

constexpr unsigned char kMagic[8] = {'K', 'S', 'T', 'V', 'A', 'U', 'L', 'T'};
constexpr unsigned char kKdfArgon2id13 = 1;
constexpr std::size_t kNonceOffset = 24;

// The nonce fills the header from byte 24 to its end at 48. Changing the header size or the offset
// alone stops the build here.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kSnapshotHeaderBytes - kNonceOffset);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeyBytes);

// One text serves several causes because a failed authentication tag cannot tell a wrong key from
// altered bytes.
const char* const kUndecryptable =
    "The vault snapshot could not be decrypted: the vault password or the salt file does not match it, or the file "
    "has been changed. Nothing was changed on disk.";

void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
// Stores the low byte first whatever the machine's own order: 0x00010203 becomes 03 02 01 00.
void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t get_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get_u32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; a signed int could not hold a top byte of
  // 0x80 or more shifted by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the contents into guarded memory: sizing pass first, then filling.
class Writer {
 public:
  explicit Writer(unsigned char* out) : out_(out) {}
  void u32(std::uint32_t v) {
    // A null target skips the store, but the size still advances. Both passes therefore count
    // alike, and the first gives exactly the room the second fills.
    if (out_) put_u32(out_ + size_, v);
    size_ += 4;
  }
  void bytes(const unsigned char* p, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    if (out_ && n) std::memcpy(out_ + size_, p, n);
    size_ += n;
  }
  void text(const std::string& s) { bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
  std::size_t size() const { return size_; }

 private:
  unsigned char* out_;
  std::size_t size_ = 0;
};

void write_pairs(Writer& w, const std::map<std::string, SecureBuffer>& pairs) {
  // The map iterates in key order, so both passes, and later saves of equal contents, produce the
  // same plaintext.
  w.u32(static_cast<std::uint32_t>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    w.text(key);
    w.bytes(value.data(), value.size());
  }
}

void write_contents(Writer& w, const VaultContents& contents) {
  // A single client "a" without pairs takes 17 bytes: 4 for the client count, 5 for the name with
  // its length, and 4 for each of the two empty pair counts.
  w.u32(static_cast<std::uint32_t>(contents.size()));
  for (const auto& [name, client] : contents) {
    w.text(name);
    write_pairs(w, client.records);
    write_pairs(w, client.secrets);
  }
}

// Walks the plaintext with bounds checks. The position never passes the end, so the remaining size
// cannot wrap below zero, and lengths are compared with that remainder rather than added to the
// position, where a sum could overflow. After a false result the position may already stand behind
// a length field, so callers give up instead of retrying.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> in) : in_(in) {}
  bool u32(std::uint32_t& v) {
    if (in_.size() - pos_ < 4) return false;
    v = get_u32(in_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool span(std::span<const unsigned char>& out) {
    std::uint32_t n;
    if (!u32(n) || in_.size() - pos_ < n) return false;
    // Only a view into the plaintext buffer, valid as long as that buffer lives; read_pairs copies
    // values out of it.
    out = in_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool text(std::string& s) {
    std::span<const unsigned char> raw;
    if (!span(raw)) return false;
    s.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  std::span<const unsigned char> in_;
  std::size_t pos_ = 0;
};

// Has three outcomes: an error when guarded memory cannot be allocated, false when the bytes are
// malformed, and true when all pairs were read. Callers must test both the result and the value in
// it.
Result<bool> read_pairs(Reader& r, std::map<std::string, SecureBuffer>& out) {
  std::uint32_t count;
  if (!r.u32(count)) return false;
  // The count reserves no memory, so one far too large simply ends at the first pair that is not
  // there.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key;
    std::span<const unsigned char> value;
    if (!r.text(key) || !r.span(value)) return false;
    auto copy = KESTROVA_TRY(SecureBuffer::copy_of(value));
    // Should a key occur twice, the later value replaces the earlier one.
    out.insert_or_assign(std::move(key), std::move(copy));
  }
  return true;
}

Result<bool> read_contents(Reader& r, VaultContents& out) {
  std::uint32_t clients;
  if (!r.u32(clients)) return false;
  for (std::uint32_t i = 0; i < clients; ++i) {
    std::string name;
    if (!r.text(name)) return false;
    ClientStore store;
    auto records = read_pairs(r, store.records);
    if (!records || !*records) return records;
    auto secrets = read_pairs(r, store.secrets);
    if (!secrets || !*secrets) return secrets;
    out.insert_or_assign(std::move(name), std::move(store));
  }
  // Bytes left over after the last client make the contents malformed as well.
  return r.at_end();
}

// Fills bytes 0 to 23 only; the nonce behind them is the caller's part.
void write_header(unsigned char* h) {
  std::memcpy(h, kMagic, sizeof kMagic);
  put_u16(h + 8, kSnapshotFormatVersion);
  h[10] = kKdfArgon2id13;
  h[11] = 0;
  put_u32(h + 12, kArgonMemoryKiB);
  put_u32(h + 16, kArgonPasses);
  put_u32(h + 20, kArgonLanes);
}

}  // namespace

Result<std::vector<unsigned char>> seal_snapshot(const VaultContents& contents, const SecureBuffer& key) {
  if (key.size() != kKeyBytes) return make_error("The vault key has the wrong length.");
  Writer sizing(nullptr);
  write_contents(sizing, contents);
  auto plain = KESTROVA_TRY(SecureBuffer::allocate(sizing.size()));
  Writer filling(plain.data());
  write_contents(filling, contents);

  std::vector<unsigned char> file(kSnapshotHeaderBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  write_header(file.data());
  // A nonce must not repeat under the same key, and 24 random bytes make that practically
  // impossible. It has to be in place before encrypting, which uses it both as the nonce and as
  // part of the associated data.
  randombytes_buf(file.data() + kNonceOffset, kSnapshotHeaderBytes - kNonceOffset);
  unsigned long long written = 0;
  // The ciphertext is as long as the plaintext and the tag adds 16 bytes, so 17 bytes of contents
  // make a file of 48 + 17 + 16 = 81.
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + kSnapshotHeaderBytes, &written, plain.data(), plain.size(),
                                             file.data(), kSnapshotHeaderBytes, nullptr, file.data() + kNonceOffset,
                                             key.data());
  file.resize(kSnapshotHeaderBytes + written);
  return file;
}

Result<VaultContents> open_snapshot(std::span<const unsigned char> file, const SecureBuffer& key) {
  if (key.size() != kKeyBytes) return make_error("The vault key has the wrong length.");
  // The shortest possible file has 64 bytes. Checking this first keeps the header reads in bounds
  // and the plaintext size below from wrapping.
  if (file.size() < kSnapshotHeaderBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    return make_error(
        "The vault snapshot is not a Kestrova vault file, or it is cut short. Nothing was changed on disk.");
  }
  std::uint16_t version = get_u16(file.data() + 8);
  if (version > kSnapshotFormatVersion) {
    return make_error("The vault snapshot was written by a newer version of Kestrova (format " +
                      std::to_string(version) + "). Nothing was changed on disk.");
  }
  // The stored settings are compared, never used: the key passed in was already derived with the
  // constants, so a file naming others could not be opened with it.
  if (version != kSnapshotFormatVersion || file[10] != kKdfArgon2id13 || get_u32(file.data() + 12) != kArgonMemoryKiB ||
      get_u32(file.data() + 16) != kArgonPasses || get_u32(file.data() + 20) != kArgonLanes) {
    return make_error(kUndecryptable);
  }
  std::size_t cipher_size = file.size() - kSnapshotHeaderBytes;
  auto plain = KESTROVA_TRY(SecureBuffer::allocate(cipher_size - crypto_aead_xchacha20poly1305_ietf_ABYTES));
  unsigned long long plain_size = 0;
  // Also checks the tag over header and ciphertext, so a change in the reserved byte 11, which no
  // test above looks at, is caught here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, file.data() + kSnapshotHeaderBytes,
                                                 cipher_size, file.data(), kSnapshotHeaderBytes,
                                                 file.data() + kNonceOffset, key.data()) != 0) {
    return make_error(kUndecryptable);
  }
  VaultContents contents;
  Reader reader(std::span<const unsigned char>(plain.data(), plain_size));
  // An allocation error returns from here; malformed bytes come back as false and get their own
  // message.
  auto parsed = KESTROVA_TRY(read_contents(reader, contents));
  // Authenticated but malformed: only a program bug could write that.
  if (!parsed) return make_error("The vault snapshot's contents are malformed. Nothing was changed on disk.");
  return contents;
}

}  // namespace kestrova::plugins::vault
