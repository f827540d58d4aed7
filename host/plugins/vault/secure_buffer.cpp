/*
 * Keeps secret bytes in libsodium's guarded allocations, each with a single owner. Both factories
 * go through allocate, which starts libsodium first, and a move hands the pointer on and leaves
 * its source empty. Sealing changes the protection of the pages themselves, so a buffer that was
 * locked away needs allow_read before its bytes are touched.
 */
#include "secure_buffer.h"

#include <cstring>
#include <utility>

#include <sodium.h>

namespace kestrova::plugins::vault {

bool ensure_sodium() {
  // The static runs sodium_init once, even with several threads arriving together. A result of 1
  // means it was already started, so that counts as ready too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SecureBuffer::~SecureBuffer() {
  if (data_) {
    sodium_mprotect_readwrite(data_);
    sodium_free(data_);
  }
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  // Without this check a self-move would free the very bytes it is about to take over.
  if (this != &other) {
    if (data_) {
      sodium_mprotect_readwrite(data_);
      sodium_free(data_);
    }
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<SecureBuffer> SecureBuffer::allocate(std::size_t size) {
  if (!ensure_sodium()) return make_error("The vault's cryptography library could not start.");
  // sodium_malloc(0) is allowed but keep one byte so data() is never null.
  void* p = sodium_malloc(size == 0 ? 1 : size);
  if (!p) return make_error("The vault could not allocate protected memory.");
  SecureBuffer b;
  b.data_ = static_cast<unsigned char*>(p);
  // Keeps the size asked for, so an empty buffer reports 0 although one byte is allocated.
  b.size_ = size;
  return b;
}

Result<SecureBuffer> SecureBuffer::copy_of(std::span<const unsigned char> bytes) {
  auto b = allocate(bytes.size());
  if (!b) return b;
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
  return b;
}

void SecureBuffer::lock_away() {
  if (data_) sodium_mprotect_noaccess(data_);
}

void SecureBuffer::allow_read() {
  if (data_) sodium_mprotect_readonly(data_);
}

}  // namespace kestrova::plugins::vault
