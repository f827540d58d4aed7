#include "shell/core/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

using namespace kestrova::shell;
using namespace std::chrono_literals;

namespace {

TEST(Malloc, AnAnswerBuiltOnAWorkerIsGivenBackWhenFreed) {
  configure_process_malloc();
  // glibc raises a dynamic mmap limit to the size of each mapped block freed:
  // without the fixed limit this answer would land in the worker's arena.
  delete new std::string(8 << 20, 'x');
  std::size_t mapped_before = mallinfo2().hblkhd;
  std::string* answer = nullptr;
  // An SQL answer is written on the connection's thread and freed on the main thread.
  std::thread([&] {
    answer = new std::string();
    for (int i = 0; i < 4096; ++i) answer->append(std::string(1024, 'r'));
  }).join();
  EXPECT_GE(mallinfo2().hblkhd, mapped_before + (4u << 20));
  delete answer;
  EXPECT_LE(mallinfo2().hblkhd, mapped_before + kMmapThresholdBytes);
}

TEST(Malloc, ChildrenGetTheLimitsAndKeepTheUsersOwn) {
  struct Case {
    const char* existing;
    std::string expected;
  } cases[] = {
      {nullptr, "glibc.malloc.mmap_threshold=262144:glibc.malloc.trim_threshold=1048576"},
      {"glibc.malloc.arena_max=2",
       "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=262144:glibc.malloc.trim_threshold=1048576"},
      {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=1048576"},
  };
  for (const auto& c : cases) EXPECT_EQ(malloc_tunables(c.existing), c.expected) << (c.existing ? c.existing : "none");
}

TEST(IdleTrim, TrimsOnceTheCallsHaveStoppedForTheQuietTime) {
  int trims = 0;
  IdleTrim trim(2000ms, [&] { ++trims; });
  IdleTrim::Clock::time_point t0{};
  EXPECT_TRUE(trim.note(t0));           // arms the timer
  EXPECT_FALSE(trim.note(t0 + 500ms));  // already armed
  EXPECT_FALSE(trim.note(t0 + 1500ms));
  // The timer armed at t0 fires at t0 + 2 s: the last call was 0.5 s ago.
  EXPECT_EQ(trim.fire(t0 + 2000ms), 1500ms);
  EXPECT_EQ(trims, 0);
  EXPECT_EQ(trim.fire(t0 + 3500ms), 0ms);
  EXPECT_EQ(trims, 1);
  EXPECT_FALSE(trim.armed());
  // The next burst arms it again.
  EXPECT_TRUE(trim.note(t0 + 10s));
  EXPECT_EQ(trim.fire(t0 + 12s), 0ms);
  EXPECT_EQ(trims, 2);
}

}  // namespace

namespace {

TEST(IdleRelease, CachesLetGoBeforeTheHeapIsTrimmedAndARemovedOwnerIsNotCalled) {
  std::vector<std::string> calls;
  std::size_t cache = add_idle_release([&] { calls.push_back("cache"); });
  std::size_t gone = add_idle_release([&] { calls.push_back("gone"); });
  remove_idle_release(gone);
  release_idle_memory();
  EXPECT_EQ(calls, std::vector<std::string>{"cache"});
  remove_idle_release(cache);
  release_idle_memory();
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
