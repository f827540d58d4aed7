#pragma once
// The time in a kept file's name ("20261217-120005", UTC): sorts by time and
// holds no character a file name cannot.
#include <chrono>
#include <ctime>
#include <string>

namespace kestrova::shell {

inline std::string utc_file_stamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return stamp;
}

}  // namespace kestrova::shell
