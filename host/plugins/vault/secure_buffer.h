#pragma once
// Bytes that must not linger: allocated with sodium_malloc (guard pages,
// locked against swapping) and wiped by sodium_free when the buffer goes.
#include <cstddef>
#include <span>
#include <string_view>

#include "shell/core/result.h"

namespace kestrova::plugins::vault {

class SecureBuffer {
 public:
  SecureBuffer() = default;
  ~SecureBuffer();
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  static Result<SecureBuffer> allocate(std::size_t size);
  static Result<SecureBuffer> copy_of(std::span<const unsigned char> bytes);

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  std::span<unsigned char> bytes() { return {data_, size_}; }

  // Guarded pages can be sealed while the bytes are not in use.
  void lock_away();
  void allow_read();

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// False only when libsodium cannot start (no usable random source).
bool ensure_sodium();

}  // namespace kestrova::plugins::vault
