/*
 * Returns the vault password from its file, or settles on one and stores it when the file is
 * missing or blank. The file's bytes are checked as UTF-8 and trimmed; a usable result is returned
 * at once and the file is left untouched. Otherwise a legacy password, or failing that a random
 * one, is written before it is returned, so a caller does not get a password that was not stored.
 */
#include "vault_password.h"

#include <sodium.h>

#include "shell/core/hex.h"
#include "vault/file_io.h"
#include "vault/secure_buffer.h"

namespace kestrova::app::vault {

namespace {

// Decodes one UTF-8 sequence at `i`; false on anything that is not valid
// UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short).
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  // Needs i < s.size(). On success i moves past the sequence; on failure it stays where it was.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Subtracting from the size cannot wrap, because i is below it.
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3f);
  }
  // min is the smallest value that needs this length, so a longer form than necessary is refused:
  // C0 80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
  i += len;
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// White space (Unicode's) removed at both ends; nothing when not UTF-8.
std::optional<std::string> trim_utf8(std::string_view s) {
  // first is the offset of the first character that is not blank, end the offset just past the
  // last one. For " ab \n" they are 1 and 3, giving "ab". The loop runs to the end of the text, so
  // invalid bytes after the last visible character are found too.
  std::size_t i = 0, first = std::string_view::npos, end = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp;
    if (!next_code_point(s, i, cp)) return std::nullopt;
    if (!is_white_space(cp)) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  if (first == std::string_view::npos) return std::string();
  return std::string(s.substr(first, end - first));
}

void wipe(std::vector<unsigned char>& v) {
  // An empty vector may have a null data pointer, so it is skipped.
  if (!v.empty()) sodium_memzero(v.data(), v.size());
}

}  // namespace

Result<std::string> read_or_create_stronghold_password(const std::filesystem::path& local_data_dir,
                                                       const std::optional<std::string>& legacy_password) {
  const auto file = local_data_dir / kVaultPasswordFileName;

  auto read = plugins::vault::read_whole_file(file);
  if (!read) return make_error("Could not read the vault password file: " + read.error());
  if (read->has_value()) {
    auto& raw = **read;
    auto trimmed = trim_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    // Done before any of the returns below, so the raw bytes are cleared on each path; trimmed is
    // a separate copy.
    wipe(raw);
    // An unreadable text is an error and not a reason to create a new password: overwriting the
    // file would lose what it holds.
    if (!trimmed) return make_error("The vault password file " + file.string() + " is not valid UTF-8 text.");
    // A blank file falls through and is treated like a missing one.
    if (!trimmed->empty()) return std::move(*trimmed);
  }

  KESTROVA_TRY(plugins::vault::create_private_directories(local_data_dir));

  std::string password;
  // A handed-over password is stored as it will be read back: trimmed, so the
  // next start returns exactly the password the snapshot was opened with.
  if (legacy_password && !legacy_password->empty()) {
    auto trimmed = trim_utf8(*legacy_password);
    // A legacy password of blanks only leaves password empty, so a random one is generated below.
    if (trimmed) password = std::move(*trimmed);
  }
  if (password.empty()) {
    // libsodium has to be initialised before randombytes_buf is used.
    if (!plugins::vault::ensure_sodium()) return make_error("The system's secure random source is not available.");
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    // Two hex digits for each byte: 32 bytes become 64 characters, plain ASCII with no blanks, so
    // trimming on a later read changes nothing.
    password = shell::encode_hex_lower(random);
    sodium_memzero(random, sizeof random);
  }

  auto written = plugins::vault::write_file_atomically(
      file, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(password.data()), password.size()));
  if (!written) {
    sodium_memzero(password.data(), password.size());
    return make_error("Could not write the vault password file: " + written.error());
  }
  return password;
}

}  // namespace kestrova::app::vault
