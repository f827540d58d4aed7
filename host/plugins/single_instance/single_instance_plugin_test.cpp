/*
 * Checks that launches sharing one lock end with a single running instance, and that a later
 * launch hands its arguments and working folder to the holder or ends. Many tests claim the same
 * path twice in a fresh temporary folder: the first result is kept alive because its guard holds
 * the name, and what the second sends arrives in an Inbox through the callback. Others play the
 * holder or the peer by hand with flock, raw sockets or a forked child. The plugin tests read
 * exit_status and call run_pending on a FakeApp to see how a launch ends and where the callback
 * runs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "plugins/path/path_plugin.h"
#include "plugins/single_instance/single_instance_plugin.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::plugins::single_instance;
using kestrova::shell::fake::FakeApp;

namespace {

// A socket path in a private folder of this test's own, as the user's runtime folder is.
struct SocketFolder {
  std::filesystem::path dir;
  SocketFolder() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern must be a writable
    // string and holds the real path afterwards. The folder gets mode 0700, which claim insists
    // on.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-instance-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "could not create a temporary folder";
    dir = pattern;
  }
  // Tests declare the folder before their guards, so it is destroyed after them and takes leftover
  // sockets and lock files with it.
  ~SocketFolder() { std::filesystem::remove_all(dir); }
  std::string path(const char* tag) const { return (dir / (std::string(tag) + ".sock")).string(); }
};

// The length covers the family field, the path and its closing zero, which the zeroed addr
// supplies: with a two-byte family, a 20-byte path gives 2 + 20 + 1 = 23. Callers must keep the
// path short enough for sun_path.
sockaddr_un address_of(const std::string& path, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return addr;
}

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Launch> launches;
  // The returned callback keeps a pointer to this Inbox, so the Inbox must outlive the guard it is
  // given to. Tests get that by declaring it before the claim.
  InstanceGuard::OnLaunch sink() {
    return [this](Launch l) {
      // A launch can arrive while the test thread is blocked in wait_for, so the list is changed
      // only under the mutex.
      std::lock_guard lock(m);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    // The condition is tested before the first wait, so a launch that came in earlier counts too.
    // After 5 s without enough launches the result is false and the test fails instead of hanging.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
  }
};

TEST(InstanceGuard, SecondClaimHandsItsLaunchToTheFirst) {
  SocketFolder folder;
  auto name = folder.path("handover");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->guard);

  // The argument with a space shows that arguments arrive as separate items and are not split or
  // joined on the way. This launch must not become the holder, so its own callback fails the test
  // if it runs.
  auto second = InstanceGuard::claim(name, {{"--ignored", "x y"}, "/some/where"}, [](Launch) { FAIL(); });
  ASSERT_TRUE(second.ok()) << second.error();
  // No guard in a successful result means another instance holds the name.
  EXPECT_FALSE(second->guard);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"--ignored", "x y"}));
  EXPECT_EQ(inbox.launches[0].cwd, "/some/where");

  // Once the first instance is gone the name is free again.
  first->guard.reset();
  auto third = InstanceGuard::claim(name, {{}, "/"}, nullptr);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->guard);
}

TEST(InstanceGuard, SurvivesAPeerThatSendsGarbage) {
  SocketFolder folder;
  auto name = folder.path("garbage");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok() && first->guard);

  // In turn: text that is not JSON, JSON whose args has the wrong type, a connection that sends
  // nothing, and a complete launch that lacks only its closing newline.
  for (const std::string junk : {"not json\n", "{\"args\": 5}\n", "", "{\"args\":[],\"cwd\":\"/\"}"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    socklen_t len = 0;
    sockaddr_un addr = address_of(name, len);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Sending an empty string would return 0 and trip the check on the next line, so that round
    // only connects and closes.
    if (!junk.empty()) {
      // MSG_NOSIGNAL turns a peer that has already hung up into an error return; otherwise SIGPIPE
      // would end the whole test program.
      ASSERT_GT(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
    }
    ::close(fd);  // also a line without its end: dropped
  }
  // A proper launch after the junk proves the first instance still listens and answers.
  auto second = InstanceGuard::claim(name, {{"ok"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok() && !second->guard);
  ASSERT_TRUE(inbox.wait_for(1));
  // Exactly one: had the unfinished last line been taken as a launch, there would be two.
  EXPECT_EQ(inbox.launches.size(), 1u);
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"ok"}));
}

TEST(InstanceGuard, IgnoresAnotherUsersLaunch) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SocketFolder folder;
  auto name = folder.path("other-user");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok() && first->guard);
  pid_t child = ::fork();
  // The child leaves through _exit on each path, so it never runs on into the rest of the test or
  // the tests after it.
  if (child == 0) {
    // Another user cannot even reach into the folder.
    if (::setuid(65534) != 0) ::_exit(2);
    auto r = InstanceGuard::claim(name, {{"--from-nobody"}, "/"}, nullptr);
    ::_exit(r.ok() && !r->guard ? 1 : 0);  // 1: it was accepted as a second launch
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS below has a meaning only when the child exited by itself and was not killed by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status));
  // 0 covers a refused claim; 2 would mean the child could not change its user, so nothing was
  // tested.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(inbox.launches.empty());
}

TEST(InstanceGuard, AnotherUserHoldingEveryAbstractNameChangesNothing) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SocketFolder folder;
  auto name = folder.path("squatted");
  // ready tells the parent that the names are taken; heard carries back each byte the stranger
  // receives.
  int ready[2], heard[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(heard), 0);
  pid_t squatter = ::fork();
  if (squatter == 0) {
    // Another user binds the names an abstract socket of ours would take (the
    // path itself and the nine fixed ones) and answers "ok" to anyone.
    if (::setuid(65534) != 0) ::_exit(2);
    std::vector<int> listeners;
    // Ten names in all: these two, and eight built from the second by adding .fallback1 to
    // .fallback8.
    std::vector<std::string> names = {name, "dev.lumbrel.desktop.instance.0"};
    for (int i = 1; i <= 8; ++i) names.push_back(names[1] + ".fallback" + std::to_string(i));
    for (const auto& n : names) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // An abstract name starts after a zero byte, which the zeroed addr already holds at
      // sun_path[0].
      std::memcpy(addr.sun_path + 1, n.data(), n.size());
      // Counts the leading zero but no closing one: in an abstract name each byte within the
      // length is part of the name, so one extra would make it a different name.
      socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) ::_exit(3);
      listeners.push_back(fd);
    }
    // Nor can it put a socket of its own where ours goes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    socklen_t len = 0;
    sockaddr_un own = address_of(name, len);
    // The folder has mode 0700 and belongs to root, so this bind has to fail.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), len) == 0) ::_exit(5);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      // One slot for each of the ten names above; a longer list needs a larger array.
      pollfd fds[10];
      for (std::size_t i = 0; i < listeners.size(); ++i) fds[i] = {listeners[i], POLLIN, 0};
      // Waits without a limit, since the parent ends this process with SIGKILL.
      if (::poll(fds, listeners.size(), -1) < 0) ::_exit(4);
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int client = ::accept(listeners[i], nullptr, nullptr);
        (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(client, buf, sizeof buf, 0)) > 0) (void)!::write(heard[1], buf, static_cast<std::size_t>(n));
        ::close(client);
      }
    }
  }
  ::close(heard[1]);
  char r = 0;
  // Blocks until the stranger's byte arrives, so the claims below start only once the names are
  // taken.
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the stranger could not set up";

  Inbox inbox;
  // The argument and folder would show up in heard if the claim talked to the stranger.
  auto first = InstanceGuard::claim(name, {{"--secret-arg"}, "/private/cwd"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->guard) << "the app handed itself to a stranger and did not start";
  auto second = InstanceGuard::claim(name, {{"--again"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->guard) << "a second instance started on the same data";
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"--again"}));

  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  // The read loop ends at end of file, which needs each write end of heard closed: the parent
  // closed its own earlier, and the stranger's went with the process. Bytes already in the pipe
  // survive its death.
  std::string told;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(heard[0], buf, sizeof buf)) > 0) told.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(told, "") << "the stranger was told the launch";
  ::close(heard[0]);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(InstanceGuard, ASocketLeftByACrashDoesNotStopTheNextLaunch) {
  SocketFolder folder;
  auto name = folder.path("stale");
  // A bound socket file nobody listens on, and a lock file nobody holds.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  socklen_t len = 0;
  sockaddr_un addr = address_of(name, len);
  // Binding creates the socket file and closing the descriptor leaves it there, so another bind to
  // the same path would fail until the file is removed.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ::close(fd);
  // The temporary stream closes at the end of the statement and leaves an empty file without a
  // lock on it.
  std::ofstream(name + ".lock") << "";
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->guard);
  // Shows that the new holder can really be reached at the path where the stale file lay.
  auto second = InstanceGuard::claim(name, {{"x"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok() && !second->guard);
}

TEST(InstanceGuard, AFolderOthersCanEnterIsRefused) {
  SocketFolder folder;
  ::chmod(folder.dir.c_str(), 0755);
  auto claimed = InstanceGuard::claim(folder.path("open"), {{}, "/"}, nullptr);
  // The claim must fail outright here, unlike a handover, which succeeds without a guard.
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error(), folder.dir.string() + " is not a folder of this user's alone");
}

TEST(InstanceGuard, LaunchesWithDifferentSocketFoldersMeetAtTheOneLock) {
  SocketFolder runtime, local;
  std::string lock = (local.dir / "instance.lock").string();
  Inbox inbox;
  auto first = InstanceGuard::claim(InstancePaths{lock, runtime.path("first")}, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->guard);
  // Nothing listens at this launch's own socket path, so it can reach the first instance only by
  // way of the shared lock.
  auto second = InstanceGuard::claim(InstancePaths{lock, local.path("second")}, {{"--from-cron"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->guard) << "a second instance started on the same data";
  // Empty means the launch was delivered; a holder that gives no answer leaves a reason here.
  EXPECT_EQ(second->unreachable, "");
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"--from-cron"}));
}

// The lock held by a live instance that does not answer: one that is stopped
// (it accepts nothing, the kernel still queues the connection) or one whose
// socket is gone. Neither launch may become a second instance.
TEST(InstanceGuard, ALiveButSilentHolderEndsTheLaunchInsteadOfASecondInstance) {
  for (bool listening : {true, false}) {
    SocketFolder folder;
    std::string socket = folder.path("silent");
    std::string lock = socket + ".lock";
    // flock ties the lock to this open file and not to the process, so another open within this
    // same process still finds it taken.
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Plays the holder's part: its lock file names the socket to reach it at, followed by a
    // newline.
    std::string where = socket + "\n";
    ASSERT_EQ(::write(held, where.data(), where.size()), static_cast<ssize_t>(where.size()));
    int listener = -1;
    if (listening) {
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      socklen_t len = 0;
      sockaddr_un addr = address_of(socket, len);
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
      // With room in the queue the connect succeeds although nothing is ever accepted, so only the
      // answer is missing.
      ASSERT_EQ(::listen(listener, 8), 0);
    }
    auto claimed = InstanceGuard::claim(InstancePaths{lock, socket}, {{}, "/"}, nullptr, 300);
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    EXPECT_FALSE(claimed->guard) << (listening ? "stopped holder" : "holder without a socket");
    // Together with the missing guard this separates a silent holder from a normal handover.
    EXPECT_NE(claimed->unreachable, "");
    if (listener >= 0) ::close(listener);
    ::close(held);
  }
}

// A holder whose queue is full (stopped, with launches already waiting):
// the connect itself would wait with no limit. It is bounded like the answer,
// and the launch ends with the same sentence.
TEST(InstanceGuard, AFullQueueEndsTheLaunchWithinTheAnswersWait) {
  SocketFolder folder;
  std::string socket = folder.path("full");
  std::string lock = socket + ".lock";
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::string where = socket + "\n";
  ASSERT_EQ(::write(held, where.data(), where.size()), static_cast<ssize_t>(where.size()));
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  socklen_t len = 0;
  sockaddr_un addr = address_of(socket, len);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // A backlog of 0 still lets Linux queue a connection, which is why the list below must not be
  // empty.
  ASSERT_EQ(::listen(listener, 0), 0);
  // Earlier launches fill the queue; the listener never accepts.
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    // On a full queue a non-blocking connect returns EAGAIN at once, and that marks the point
    // where a blocking one would wait. 64 is only an upper bound on the attempts.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  ASSERT_FALSE(queued.empty());
  auto started = std::chrono::steady_clock::now();
  // Runs on its own thread so that a claim stuck in connect cannot hang the test before the time
  // limit below is checked.
  auto claiming = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(InstancePaths{lock, socket}, {{"--second"}, "/"}, nullptr, 300);
  });
  bool ended = claiming.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Whatever happened, a launch still waiting is let go before the test ends.
  ::close(listener);
  // get waits without a limit, so it must come after the listener is closed, which makes a pending
  // connect fail.
  auto claimed = claiming.get();
  EXPECT_TRUE(ended) << "the launch was still connecting after 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_TRUE(claimed.ok()) << claimed.error();
  EXPECT_FALSE(claimed->guard);
  EXPECT_NE(claimed->unreachable, "");
  for (int fd : queued) ::close(fd);
  ::close(held);
}

TEST(InstancePaths, TheLockIsTheSameWithAndWithoutARuntimeFolder) {
  SocketFolder state, runtime;
  const char* old_state = std::getenv("XDG_STATE_HOME");
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the first setenv, because changing the environment may invalidate the pointers
  // getenv returned.
  std::string saved_state = old_state ? old_state : "", saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("XDG_STATE_HOME", state.dir.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.dir.c_str(), 1);
  auto with = instance_paths(kestrova::plugins::path::resolve_app_dirs()->local_data);
  ::unsetenv("XDG_RUNTIME_DIR");
  auto without = instance_paths(kestrova::plugins::path::resolve_app_dirs()->local_data);
  // The environment belongs to the whole process, so later tests would see the temporary folder if
  // it were not put back, or removed when it was unset before.
  old_state ? ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  EXPECT_EQ(with.lock, without.lock);
  // rfind from position 0 can match only at the start, so a result of 0 means the path begins with
  // the folder.
  EXPECT_EQ(with.lock.rfind(state.dir.string(), 0), 0u) << with.lock;
  EXPECT_EQ(with.socket.rfind(runtime.dir.string(), 0), 0u) << with.socket;
  EXPECT_NE(with.socket, without.socket);
}

TEST(SingleInstancePlugin, ALaunchThatCannotReachTheRunningOneEndsWithAFailure) {
  SocketFolder folder;
  std::string socket = folder.path("stuck");
  int held = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  // The lock is taken but its file stays empty and no socket exists, so the launch finds a holder
  // it cannot reach.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  FakeApp app;
  SingleInstancePlugin plugin([](kestrova::shell::AppHandle&, std::vector<std::string>, std::string) { FAIL(); },
                              socket);
  // init itself succeeds; the plugin ends the launch by asking the app to exit with status 1.
  ASSERT_TRUE(plugin.init(app).ok());
  EXPECT_EQ(app.exit_status, 1);
  ::close(held);
}

TEST(SingleInstancePlugin, SecondLaunchExitsWithZeroAndCallsBackOnTheFirstsMainThread) {
  SocketFolder folder;
  auto name = folder.path("plugin");
  FakeApp first_app, second_app;
  std::vector<std::string> seen;
  int calls = 0;
  SingleInstancePlugin first(
      [&](kestrova::shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
        EXPECT_EQ(&app, &first_app);
        ++calls;
        seen = args;
      },
      name);
  ASSERT_TRUE(first.init(first_app).ok());
  // No status means no exit was asked for, so the first app keeps running.
  EXPECT_FALSE(first_app.exit_status.has_value());

  SingleInstancePlugin second([&](kestrova::shell::AppHandle&, std::vector<std::string>, std::string) { FAIL(); },
                              name);
  ASSERT_TRUE(second.init(second_app).ok());
  EXPECT_EQ(second_app.exit_status, 0);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // calls needs no lock: the callback runs inside run_pending, on this same thread. The deadline
  // turns a lost launch into a failed check below.
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    first_app.run_pending();  // the callback only runs on the main thread
    std::this_thread::yield();
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
