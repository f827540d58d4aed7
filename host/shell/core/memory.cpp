#include "memory.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

namespace kestrova::shell {

void configure_process_malloc() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
  std::string tunables = malloc_tunables(std::getenv("GLIBC_TUNABLES"));
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

std::string malloc_tunables(const char* existing) {
  std::string out = existing ? existing : "";
  auto add = [&](std::string_view name, std::size_t value) {
    if (out.find(name) != std::string::npos) return;
    if (!out.empty()) out += ':';
    out += name;
    out += '=';
    out += std::to_string(value);
  };
  add("glibc.malloc.mmap_threshold", kMmapThresholdBytes);
  add("glibc.malloc.trim_threshold", kTrimThresholdBytes);
  return out;
}

void trim_malloc() { malloc_trim(0); }

IdleTrim::IdleTrim(std::chrono::milliseconds quiet, std::function<void()> trim)
    : quiet_(quiet), trim_(trim ? std::move(trim) : std::function<void()>(trim_malloc)) {}

bool IdleTrim::note(Clock::time_point now) {
  last_ = now;
  if (armed_) return false;
  armed_ = true;
  return true;
}

std::chrono::milliseconds IdleTrim::fire(Clock::time_point now) {
  auto quiet_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  if (quiet_for < quiet_) return quiet_ - quiet_for;
  armed_ = false;
  trim_();
  return std::chrono::milliseconds(0);
}

}  // namespace kestrova::shell
