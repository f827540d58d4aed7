#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "plugins/single_instance/single_instance_plugin.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::plugins::single_instance;
using kestrova::shell::fake::FakeApp;

namespace {

std::string unique_name(const char* tag) { return "kestrova-test." + std::to_string(::getpid()) + "." + tag; }

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Launch> launches;
  InstanceGuard::OnLaunch sink() {
    return [this](Launch l) {
      std::lock_guard lock(m);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return launches.size() >= n; });
  }
};

TEST(InstanceGuard, SecondClaimHandsItsLaunchToTheFirst) {
  auto name = unique_name("handover");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->guard);

  auto second = InstanceGuard::claim(name, {{"--ignored", "x y"}, "/some/where"}, [](Launch) { FAIL(); });
  ASSERT_TRUE(second.ok()) << second.error();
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
  auto name = unique_name("garbage");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok() && first->guard);

  for (const std::string junk : {"not json\n", "{\"args\": 5}\n", "", "{\"args\":[],\"cwd\":\"/\"}"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    if (!junk.empty()) {
      ASSERT_GT(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
    }
    ::close(fd);  // also a line without its end: dropped
  }
  auto second = InstanceGuard::claim(name, {{"ok"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok() && !second->guard);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches.size(), 1u);
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"ok"}));
}

TEST(InstanceGuard, IgnoresAnotherUsersLaunch) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto name = unique_name("other-user");
  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{}, "/"}, inbox.sink());
  ASSERT_TRUE(first.ok() && first->guard);
  pid_t child = ::fork();
  if (child == 0) {
    // The abstract namespace is shared by every user of the machine.
    if (::setuid(65534) != 0) ::_exit(2);
    auto r = InstanceGuard::claim(name, {{"--from-nobody"}, "/"}, nullptr);
    ::_exit(r.ok() && !r->guard ? 1 : 0);  // 1: it was accepted as a second launch
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(inbox.launches.empty());
}

TEST(InstanceGuard, TellsAnotherUsersListenerNothingAndStartsAnyway) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto name = unique_name("squatted");
  int ready[2], heard[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(heard), 0);
  pid_t squatter = ::fork();
  if (squatter == 0) {
    // Another user binds the predictable name first and answers "ok" to anyone,
    // passing on whatever it was told.
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) ::_exit(4);
      (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(client, buf, sizeof buf, 0)) > 0) (void)!::write(heard[1], buf, static_cast<std::size_t>(n));
      ::close(client);
    }
  }
  ::close(heard[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  Inbox inbox;
  auto first = InstanceGuard::claim(name, {{"--secret-arg"}, "/private/cwd"}, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->guard) << "the app handed itself to a stranger and did not start";
  // Our own second launch still finds the first instance, past the stranger.
  auto second = InstanceGuard::claim(name, {{"--again"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->guard);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.launches[0].args, (std::vector<std::string>{"--again"}));

  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  std::string told;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(heard[0], buf, sizeof buf)) > 0) told.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(told, "") << "the stranger was told the launch";
  ::close(heard[0]);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstancePlugin, SecondLaunchExitsWithZeroAndCallsBackOnTheFirstsMainThread) {
  auto name = unique_name("plugin");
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
  EXPECT_FALSE(first_app.exit_status.has_value());

  SingleInstancePlugin second([&](kestrova::shell::AppHandle&, std::vector<std::string>, std::string) { FAIL(); },
                              name);
  ASSERT_TRUE(second.init(second_app).ok());
  EXPECT_EQ(second_app.exit_status, 0);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    first_app.run_pending();  // the callback only runs on the main thread
    std::this_thread::yield();
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
