/*
 * Runs the process plugin against real child processes. Calls enter through a fake app, pass its
 * grant check and the plugin's own check, and end in a shell script called codex whose seventh
 * argument picks a behaviour such as sleeping, flooding or leaving a descendant behind. Calls that
 * must overlap are dispatched with a Pending and awaited later; the others block in the app's
 * call. PATH is process-wide state that the tests rewrite, so each of those tests has to put it
 * back. The last tests call the wait, scope and lookup functions directly, with no plugin around
 * them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/review/testing/test_folders.h"
#include "plugins/process/process_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::process;
using namespace kestrova::app::review;
using shell::json;

namespace {

void write_script(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends. That
  // matters because Linux refuses to execute a file still open for writing. An existing file is
  // truncated, which lets a test replace the fixture's codex with its own.
  std::ofstream(file) << "#!/bin/sh\n" << body;
  ::chmod(file.c_str(), 0755);
}

// An answer delivered straight from the worker, for calls the test does not
// wait on at once.
struct Pending {
  std::mutex m;
  std::condition_variable cv;
  std::optional<shell::Answer> answer;
  // The callback keeps a bare pointer to this object, so a Pending must stay alive until its
  // answer has arrived.
  shell::Reply reply() {
    return shell::Reply([this](shell::Answer a) {
      // Written as JSON text, which the page parses.
      if (a.ok && !a.text.empty()) a.value = json::parse(a.text);
      std::lock_guard lock(m);
      answer = std::move(a);
      // Notified with the lock still held: a waiter cannot return from wait, and let this object
      // be destroyed, until the callback is done with cv.
      cv.notify_all();
    });
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    // The predicate looks at the stored answer, so one delivered before wait was called counts too
    // and no wakeup can be missed. False means the limit passed without an answer.
    return cv.wait_for(lock, limit, [this] { return answer.has_value(); });
  }
};

// A stand-in for the Codex agent, found on the host's search path. It is only
// ever run in the app's task form, "exec ... -m <model> <prompt>": the model
// picks what it does and the prompt is its one free argument.
constexpr const char* kFakeCodex = R"(mode="$7"; arg="$8"
case "$mode" in
  args) for a in "$@"; do printf '[%s]\n' "$a"; done ;;
  where) pwd ;;
  env) printf '%s|%s' "$PATH" "$KESTROVA_HOST_VAR" ;;
  fail) printf 'partial'; printf 'broken\n' >&2; exit 3 ;;
  killed) kill -9 $$ ;;
  bytes) printf 'ok\377\n' ;;
  cat) exec cat ;;
  ignore-input) exit 0 ;;
  stdin-closed) cat; printf 'eof' ;;
  wait-fifo) exec cat "$arg" ;;
  group-wait) cat "$arg" & wait ;;
  feed-fifo) printf 'fed' > "$arg" ;;
  sleep) exec sleep "$arg" ;;
  lines) printf 'first\nsecond\npart'; exec cat "$arg" ;;
  hold-pipes) sleep 30 & echo $! > "$arg"; exit 0 ;;
  escape) setsid sleep 30 & echo $! > "$arg"; wait ;;
  flood) head -c "$arg" /dev/zero ;;
  flood-text) head -c "$arg" /dev/zero | tr '\000' x ;;
esac
)";

// The task form's arguments before the model.
const std::vector<std::string> kTaskPrefix = {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json",
                                              "-m"};

// What the fake prints in its "args" mode for a task-form call.
std::string printed(const std::string& mode, const std::string& prompt) {
  std::string out;
  // The prefix holds six arguments, which is why the script reads its mode from $7 and its prompt
  // from $8. printed("args", "quick") is thus eight bracketed lines, the last two being [args] and
  // [quick].
  for (const auto& a : kTaskPrefix) out += "[" + a + "]\n";
  return out + "[" + mode + "]\n[" + prompt + "]\n";
}

class ProcessPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<shell::fake::FakeApp>(shell::fake::config_capability());
    plugin = std::make_unique<ProcessPlugin>(fixture::review_check());
    ASSERT_TRUE(plugin->init(*app).ok());
    // Written after init, and PATH is changed later still. This works because the program is
    // looked up for each call, not once at init; tests that change PATH halfway through rely on
    // the same thing.
    write_script(dir.path / "bin" / "codex", kFakeCodex);
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    // The system folders stay on the path because git and the script's own tools (cat, sleep,
    // head, tr, setsid) are found there.
    host_path((dir.path / "bin").string() + ":/usr/bin:/bin");
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }

  void host_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

  // The task form with `mode` as the model and `prompt` as the prompt.
  json codex_args(const std::string& mode, const std::string& prompt = "-") {
    // Builds the task form in full, so a test changes just the field it is about. The PATH sent
    // below is the page's and is not expected to reach the child.
    json args = json::array();
    for (const auto& a : kTaskPrefix) args.push_back(a);
    args.push_back(mode);
    args.push_back(prompt);
    return {{"program", "codex"},
            {"args", std::move(args)},
            {"cwd", folders.scratch.string()},
            {"env", {{"PATH", "/usr/bin:/bin"}}}};
  }
  json ok(const json& args) {
    auto a = app->call("process:execute", args);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. After a failure the test goes on with whatever value the answer holds.
    EXPECT_TRUE(a.ok) << args.dump() << ": " << a.error;
    return a.value;
  }
  std::string fails(const json& args) {
    auto a = app->call("process:execute", args);
    EXPECT_FALSE(a.ok) << args.dump() << " answered " << a.value.dump();
    return a.error;
  }

  // Declaration order matters here: folders is built from dir.path, and destruction runs
  // backwards, so the plugin ends its children while the app and the temporary folder still exist.
  shell::fake::TempDir dir{"kestrova-proc"};
  fixture::TestFolders folders{dir.path};
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<ProcessPlugin> plugin;
  std::string saved_path;
};

TEST_F(ProcessPluginTest, GitVersionRunsThroughTheGrantedScope) {
  auto r = ok({{"program", "git"}, {"args", {"--version"}}});
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["signal"], nullptr);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The version number itself differs between machines.
  EXPECT_EQ(r["stdout"].get<std::string>().rfind("git version ", 0), 0u) << r.dump();
  EXPECT_EQ(r["stderr"], "");
}

TEST_F(ProcessPluginTest, OnlyScopeNamesRunAndARefusalStartsNothing) {
  auto marker = dir.path / "ran";
  // Plants a program named sh on the host's path, so a plugin that looked up any name it was given
  // would find it and leave the marker.
  write_script(dir.path / "bin" / "sh", "touch " + marker.string() + "\n");
  std::string touch = "touch " + marker.string();
  // The names are other programs, paths to granted ones, and granted names with different case or
  // a trailing blank. Together they show that the scope name is compared as a whole, exact string.
  for (std::string program : {"sh", "bash", "/usr/bin/git", "./git", "bin/codex", "GIT", "codex ", ""}) {
    auto error =
        fails({{"program", program}, {"args", {"-c", touch}}, {"env", {{"PATH", (dir.path / "bin").string()}}}});
    EXPECT_EQ(error, "Not allowed: process:execute of the program \"" + program + "\" is not granted to this page.");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The running-process operations are outside the grant; were a plugin to
  // offer them, the shell would still refuse them.
  bool ran = false;
  // Each operation is registered with a handler that would set ran, so the refusal can come only
  // from the shell's grant check ahead of the handler, not from the operation being unknown.
  for (const char* op : {"process:spawn", "process:kill", "process:stdin_write", "process:open"}) {
    app->registry().add_operation(op, [&](const shell::Args&) -> Result<json> {
      ran = true;
      return json(nullptr);
    });
    auto a = app->call(op, {{"program", "codex"}});
    EXPECT_EQ(a.error, std::string("Not allowed: ") + op + " is not granted to this page.");
  }
  EXPECT_FALSE(ran);

  // The grant holds for the window main with the flag true. Changing either half is refused with
  // the operation's name alone, even though git is a granted program.
  auto other_window = app->call("process:execute", {{"program", "git"}, {"args", {"--version"}}}, {"settings", true});
  EXPECT_EQ(other_window.error, "Not allowed: process:execute is not granted to this page.");
  auto remote = app->call("process:execute", {{"program", "git"}, {"args", {"--version"}}}, {"main", false});
  EXPECT_EQ(remote.error, "Not allowed: process:execute is not granted to this page.");
}

// The plugin runs what the app's check answers, never the page's own call,
// and a refusal of the check is the answer; without a check nothing runs.
TEST_F(ProcessPluginTest, WhatRunsIsWhatTheChecksAnswerSays) {
  auto marker = dir.path / "ran";
  write_script(dir.path / "bin" / "codex", "touch " + marker.string() + "\nprintf '%s|%s' \"$*\" \"$PATH\"\n");
  std::vector<ProcessCall> seen;
  ProcessPlugin checked([&seen](const ProcessCall& call) -> Result<ConfinedCall> {
    seen.push_back(call);
    if (call.args.empty()) return make_error("Refused by the app.");
    // Differs from the page's call in arguments and environment, so the output tells which of the
    // two was run. It also names a PATH of its own, to show that even the check's answer cannot
    // set the search path.
    return ConfinedCall{{"in", "place"}, std::nullopt, {{"PATH", "/page"}, {"A", "1"}}};
  });
  shell::fake::FakeApp app(shell::fake::config_capability());
  ASSERT_TRUE(checked.init(app).ok());
  auto ran = app.call("process:execute", {{"program", "codex"}, {"args", {"page's"}}, {"env", {{"B", "2"}}}});
  ASSERT_TRUE(ran.ok) << ran.error;
  // The script prints its arguments joined by a blank, a bar, then its PATH. Running the page's
  // call would give "page's|", and keeping the check's PATH would give "in place|/page".
  EXPECT_EQ(ran.value["stdout"], "in place|" + host_search_path());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "codex");
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"page's"});
  EXPECT_EQ(seen[0].env, (EnvList{{"B", "2"}}));
  EXPECT_FALSE(seen[0].automation);

  // The successful run above left the marker. It has to go first, or the final check could not
  // tell whether the two refused calls started anything.
  std::filesystem::remove(marker);
  EXPECT_EQ(app.call("process:execute", {{"program", "codex"}}).error, "Refused by the app.");
  // A null pointer makes an empty std::function, which would throw if called. The plugin has to
  // notice this and refuse with "no allowed form".
  ProcessPlugin unchecked(nullptr);
  shell::fake::FakeApp bare(shell::fake::config_capability());
  ASSERT_TRUE(unchecked.init(bare).ok());
  EXPECT_EQ(bare.call("process:execute", {{"program", "codex"}, {"args", {"x"}}}).error,
            "Not allowed: process:execute of codex with these arguments: no allowed form.");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessPluginTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  auto marker = dir.path / "injected";
  // Each prompt would be split, expanded, executed or dropped if a shell read it. The script
  // brackets every argument, so "two words" must come back as the single line [two words], and the
  // empty prompt as [] rather than vanish.
  for (const std::string& prompt : std::vector<std::string>{"two words", "$(touch " + marker.string() + ")",
                                                            "; rm -rf /", "'quoted'", "", "*", "line\nbreak"}) {
    auto r = ok(codex_args("args", prompt));
    std::string expected;
    for (const auto& a : kTaskPrefix) expected += "[" + a + "]\n";
    expected += "[args]\n[" + prompt + "]\n";
    EXPECT_EQ(r["stdout"], expected);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessPluginTest, ExitCodeSignalAndBothStreamsComeBack) {
  struct Case {
    const char* mode;
    // A child that exits has a code and a null signal; one that is killed has the reverse: exit 3
    // gives 3 and null, kill -9 gives null and 9. The bytes case writes octal 377, which is not
    // valid UTF-8, and expects the replacement character (EF BF BD) in its place because the
    // answer travels as JSON text.
    json code, signal;
    std::string out, err;
  } cases[] = {
      {"fail", 3, nullptr, "partial", "broken\n"},
      {"killed", nullptr, 9, "", ""},
      {"bytes", 0, nullptr, "ok\xEF\xBF\xBD\n", ""},
  };
  for (const auto& c : cases) {
    auto r = ok(codex_args(c.mode));
    EXPECT_EQ(r["code"], c.code) << c.mode;
    EXPECT_EQ(r["signal"], c.signal) << c.mode;
    EXPECT_EQ(r["stdout"], c.out) << c.mode;
    EXPECT_EQ(r["stderr"], c.err) << c.mode;
  }
}

TEST_F(ProcessPluginTest, TheWorkingFolderIsTheCallersAndTheSearchPathTheHosts) {
  // A direct child of the worktrees folder, named in a form the check accepts. It has to exist,
  // since a missing folder is a failure of its own, tested at the end.
  auto worktree = folders.worktrees / ("acme__widget__7__" + std::string(40, 'a'));
  std::filesystem::create_directories(worktree);
  auto args = codex_args("where");
  args["cwd"] = worktree.string();
  EXPECT_EQ(ok(args)["stdout"], worktree.string() + "\n");
  args["cwd"] = folders.scratch.string();
  EXPECT_EQ(ok(args)["stdout"], folders.scratch.string() + "\n");

  // A search path the caller sends (a checkout's own tools first) is
  // replaced by the host's, and codex gets none of the host's variables but
  // those it reads.
  ::setenv("KESTROVA_HOST_VAR", "from-host", 1);
  args = codex_args("env");
  args["env"]["PATH"] = (worktree / "bin").string() + ":/usr/bin:/bin";
  // The script prints PATH, a bar and the host variable. Nothing after the bar means the variable
  // was not inherited; a leak would read "|from-host".
  EXPECT_EQ(ok(args)["stdout"], host_search_path() + "|");
  ::unsetenv("KESTROVA_HOST_VAR");

  args = codex_args("where");
  // Named as correctly as the first folder but never created, so the call passes the check and
  // fails on the missing folder instead.
  args["cwd"] = (folders.worktrees / ("acme__widget__8__" + std::string(40, 'b'))).string();
  EXPECT_EQ(fails(args), "The working directory " + args["cwd"].get<std::string>() + " for codex does not exist.");
}

TEST_F(ProcessPluginTest, LargeStandardInputWhileTheChildWritesAsMuch) {
  // Far beyond a pipe's buffer in both directions: a writer that does not read
  // at the same time deadlocks here.
  std::string input;
  input.reserve(8 << 20);
  // Lines are numbered so that a lost, repeated or reordered chunk changes the text and not just
  // its length. The loop stops at the first line that reaches 8 MiB.
  for (int i = 0; input.size() < (8u << 20); ++i) input += "line " + std::to_string(i) + " of the prompt\n";
  auto args = codex_args("cat");
  args["stdin"] = input;
  auto r = ok(args);
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["stdout"].get<std::string>().size(), input.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 8 MiB strings on a mismatch.
  EXPECT_TRUE(r["stdout"] == input);

  // A child that exits without reading its input is no failure of the host.
  args = codex_args("ignore-input");
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole
  // process. The host has to survive that and still report the child's own exit code.
  args["stdin"] = input;
  EXPECT_EQ(ok(args)["code"], 0);

  // Without stdin text the child reads end-of-file at once.
  EXPECT_EQ(ok(codex_args("stdin-closed"))["stdout"], "eof");
  args = codex_args("stdin-closed");
  args["stdin"] = "";
  EXPECT_EQ(ok(args)["stdout"], "eof");
}

TEST_F(ProcessPluginTest, AProgramMissingFromTheSearchPathIsAClearFailure) {
  auto empty = dir.path / "empty";
  std::filesystem::create_directories(empty);
  host_path(empty.string());
  auto error = fails(codex_args("where"));
  EXPECT_EQ(error, "Cannot run codex: no program \"codex\" was found on the search path (command not found).");
  // A search path the caller sends finds nothing: the program is the host's.
  auto args = codex_args("where");
  args["env"]["PATH"] = (dir.path / "bin").string();
  EXPECT_NE(fails(args).find("Cannot run codex"), std::string::npos);
  // Relative entries never find a program in the working directory.
  host_path(".:bin:");
  // The path ".:bin:" has three entries: the current folder, a relative folder, and an empty one
  // that by convention also means the current folder. Resolved from the child's working folder,
  // each would find one of these two scripts.
  write_script(folders.scratch / "bin" / "codex", "echo scratch\n");
  write_script(folders.scratch / "codex", "echo scratch\n");
  args = codex_args("where");
  EXPECT_NE(fails(args).find("Cannot run codex"), std::string::npos);
  // A file that is not executable is skipped.
  host_path(empty.string());
  // A newly created file has no execute permission, and unlike write_script nothing here adds it.
  std::ofstream(empty / "codex") << "#!/bin/sh\necho no\n";
  EXPECT_NE(fails(codex_args("where")).find("Cannot run codex"), std::string::npos);
}

TEST_F(ProcessPluginTest, MalformedArgumentsFailBeforeAnythingRuns) {
  struct Case {
    // Each case spoils one field. A NUL cannot be carried in a C argument string, so the program
    // would see "a" instead of "a\0b"; the explicit length 3 keeps the literal from being cut the
    // same way. An environment name containing "=" would be read back differently: "A=B" set to
    // "c" becomes A set to "B=c".
    json args;
    const char* error;
  } cases[] = {
      {json::object(), "Invalid argument `program` for `process:execute`"},
      {{{"program", "codex"}, {"args", "cat"}}, "Invalid argument `args` for `process:execute`"},
      {{{"program", "codex"}, {"args", {1}}}, "Invalid argument `args` for `process:execute`"},
      {{{"program", "codex"}, {"args", {std::string("a\0b", 3)}}}, "Invalid argument `args` for `process:execute`"},
      {{{"program", "codex"}, {"env", {{"A", 1}}}}, "Invalid argument `env` for `process:execute`"},
      {{{"program", "codex"}, {"env", {{"A=B", "c"}}}}, "Invalid argument `env` for `process:execute`"},
      {{{"program", "codex"}, {"env", "PATH=/bin"}}, "Invalid argument `env` for `process:execute`"},
      {{{"program", "codex"}, {"cwd", 5}}, "Invalid argument `cwd` for `process:execute`"},
      {{{"program", "codex"}, {"stdin", {1, 2}}}, "Invalid argument `stdin` for `process:execute`"},
      {{{"program", "codex"}, {"timeoutMs", 0}}, "Invalid argument `timeoutMs` for `process:execute`"},
      {{{"program", "codex"}, {"timeoutMs", -5}}, "Invalid argument `timeoutMs` for `process:execute`"},
      {{{"program", "codex"}, {"timeoutMs", 1.5}}, "Invalid argument `timeoutMs` for `process:execute`"},
      {{{"program", "codex"}, {"timeoutMs", "100"}}, "Invalid argument `timeoutMs` for `process:execute`"},
      {{{"program", "codex"}, {"requestId", ""}}, "Invalid argument `requestId` for `process:execute`"},
      {{{"program", "codex"}, {"requestId", 7}}, "Invalid argument `requestId` for `process:execute`"},
  };
  for (const auto& c : cases) {
    auto error = fails(c.args);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.args.dump() << ": " << error;
  }
}

TEST_F(ProcessPluginTest, RunsOverlapAndUnfinishedOnesAreKilledWhenThePluginGoes) {
  auto fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first run blocks until the second one writes: they must run at once.
  Pending waiting;
  // Opening a fifo blocks until the other end is opened too, so neither run can finish alone. If
  // runs were handled one after another, the second would never start.
  app->registry().dispatch({"main", true}, "process:execute", codex_args("wait-fifo", fifo.string()), waiting.reply());
  auto fed =
      app->call("process:execute", codex_args("feed-fifo", fifo.string()), {"main", true}, std::chrono::seconds(10));
  EXPECT_TRUE(fed.ok) << fed.error;
  ASSERT_TRUE(waiting.wait(std::chrono::seconds(10)));
  EXPECT_EQ(waiting.answer->value["stdout"], "fed");

  // A child that never ends does not hold up the plugin's end, nor does one
  // that it started itself (the shell's background cat here).
  Pending stuck;
  auto args = codex_args("group-wait", fifo.string());
  app->registry().dispatch({"main", true}, "process:execute", args, stuck.reply());
  // Wait until the child has opened the fifo, so the kill finds it running.
  int probe = ::open(fifo.c_str(), O_WRONLY);
  // Opening for writing returns only once the background cat has opened the fifo for reading.
  // Holding this end open then keeps cat from seeing end-of-file, so only a kill can end it.
  ASSERT_GE(probe, 0);
  std::promise<void> gone;
  // The plugin is destroyed on another thread so that a destructor that hangs becomes a failed
  // expectation after 10 seconds instead of a stuck test. Closing the probe afterwards lets cat
  // end by itself, so that join can return.
  std::thread ending([&] {
    plugin.reset();
    gone.set_value();
  });
  bool ended = gone.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ::close(probe);  // lets a child that survived the kill finish after all
  ending.join();
  EXPECT_TRUE(ended) << "the plugin waited for a child it should have killed";
  ASSERT_TRUE(stuck.wait(std::chrono::seconds(10)));
  EXPECT_FALSE(stuck.answer->ok);
  EXPECT_EQ(stuck.answer->error, "codex was stopped because the app is closing.");
}

// The pid a child wrote to the file, once it is there.
pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    // The shell creates the file before echo writes to it, so an empty file is read as "not yet"
    // and tried again. After about 5 seconds the result is 0, which callers treat as failure.
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The stat line reads "123 (sleep) Z ...": pid, name in parentheses, state. The name may
    // itself contain ")", so the last one is taken, and the state letter stands two places after
    // it. Here ")" is at index 10 and Z at 12.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ProcessPluginTest, ATimeLimitEndsTheChildAndEverythingItStarted) {
  auto pid_file = dir.path / "descendant.pid";
  struct Case {
    std::string mode, arg;
    // The largest limits test the arithmetic: 9,223,372,036,854 ms is 9,223,372,036,854,000,000
    // ns, less than a millisecond below the largest signed 64-bit value, so adding it to the
    // current time would overflow. The maximum in milliseconds cannot even be converted to
    // nanoseconds.
    std::int64_t limit;
    std::string error;  // empty: finishes in time
  } cases[] = {
      {"sleep", "30", 300, "codex did not finish within 300 ms and was stopped."},
      // The child is gone at once, but what it started keeps the output open.
      {"hold-pipes", pid_file.string(), 300, "codex did not finish within 300 ms and was stopped."},
      {"args", "quick", 10'000, ""},
      // Milliseconds near the clock's limit once counted in nanoseconds: no
      // overflow, so no run stopped at once.
      {"args", "quick", 9'223'372'036'854, ""},
      {"args", "quick", std::numeric_limits<std::int64_t>::max(), ""},
  };
  for (const auto& c : cases) {
    // Clears the pid left by an earlier case, so that the file exists below only if this case's
    // child wrote it.
    std::filesystem::remove(pid_file);
    auto args = codex_args(c.mode, c.arg);
    args["timeoutMs"] = c.limit;
    auto started = std::chrono::steady_clock::now();
    auto a = app->call("process:execute", args);
    auto took = std::chrono::steady_clock::now() - started;
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value["stdout"], printed("args", "quick"));
      continue;
    }
    EXPECT_EQ(a.error, c.error) << c.mode;
    // Far above the 300 ms limit, to allow for a slow machine, and far below the 30 seconds the
    // sleeping process would take.
    EXPECT_LT(took, std::chrono::seconds(5)) << c.mode;
    if (std::filesystem::exists(pid_file)) {
      pid_t descendant = read_pid(pid_file);
      ASSERT_GT(descendant, 0);
      EXPECT_TRUE(ended(descendant)) << "the child's own child survived the time limit";
    }
  }
}

TEST_F(ProcessPluginTest, ACancelledRunAnswersAtOnceAndItsIdCanBeUsedAgain) {
  auto args = codex_args("sleep", "30");
  args["requestId"] = "review-7";
  Pending running;
  app->registry().dispatch({"main", true}, "process:execute", args, running.reply());

  // Nothing waits between dispatch and this call, so the id has to be taken by the time dispatch
  // returns, not when a pool thread gets to the run.
  auto again = app->call("process:execute", args);
  EXPECT_EQ(again.error, "A run with the request id review-7 is still in progress.");
  EXPECT_EQ(app->call("process:cancel", {{"requestId", "other"}}).value, false);

  auto started = std::chrono::steady_clock::now();
  // True means a run with this id was found. The child may not have started yet, and the run must
  // still end as cancelled.
  EXPECT_EQ(app->call("process:cancel", {{"requestId", "review-7"}}).value, true);
  ASSERT_TRUE(running.wait(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(running.answer->ok);
  EXPECT_EQ(running.answer->error, "codex was cancelled.");

  // The answer released the id: the same id runs again, to its end.
  auto quick = codex_args("args", "again");
  // Reused as soon as the answer arrives, so the plugin must release the id before it replies.
  // Releasing it afterwards would let this call be refused now and then as still in progress.
  quick["requestId"] = "review-7";
  EXPECT_EQ(ok(quick)["stdout"], printed("args", "again"));
  EXPECT_EQ(app->call("process:cancel", {{"requestId", "review-7"}}).value, false);
}

TEST_F(ProcessPluginTest, ProgressAnswersTheLastWholeLineWhileTheRunGoesOn) {
  EXPECT_EQ(app->call("process:progress", {{"requestId", "brief-1"}}).value, nullptr);
  auto fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script prints "first", "second" and an unfinished "part", then blocks on a fifo nobody
  // writes to. The output therefore stays in that state until the run is cancelled.
  auto args = codex_args("lines", fifo.string());
  args["requestId"] = "brief-1";
  Pending running;
  app->registry().dispatch({"main", true}, "process:execute", args, running.reply());
  // The unfinished "part" is no line yet.
  json seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Output arrives at its own pace, so earlier answers may be null or "first"; the loop asks again
  // until the second line shows or 10 seconds pass.
  while (seen != "second" && std::chrono::steady_clock::now() < deadline) {
    seen = app->call("process:progress", {{"requestId", "brief-1"}}).value;
  }
  EXPECT_EQ(seen, "second");
  EXPECT_EQ(app->call("process:cancel", {{"requestId", "brief-1"}}).value, true);
  ASSERT_TRUE(running.wait(std::chrono::seconds(5)));
  EXPECT_EQ(running.answer->error, "codex was cancelled.");
  EXPECT_EQ(app->call("process:progress", {{"requestId", "brief-1"}}).value, nullptr);
}

TEST_F(ProcessPluginTest, TheEndOfThePluginDoesNotWaitForADescendantThatLeftTheGroup) {
  // setsid puts the grandchild out of reach of the group kill; it still holds
  // the pipes, which the run stops reading.
  auto pid_file = dir.path / "escaped.pid";
  Pending stuck;
  app->registry().dispatch({"main", true}, "process:execute", codex_args("escape", pid_file.string()), stuck.reply());
  // The pid is that of the background job. A script's background job does not lead a process
  // group, so setsid keeps the process and this pid becomes the sleep itself, which the test has
  // to kill at the end.
  pid_t escaped = read_pid(pid_file);
  ASSERT_GT(escaped, 0);
  auto started = std::chrono::steady_clock::now();
  plugin.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_TRUE(stuck.wait(std::chrono::seconds(1)));
  EXPECT_EQ(stuck.answer->error, "codex was stopped because the app is closing.");
  ::kill(escaped, SIGKILL);
}

TEST(ProcessOutputLimit, OutputBeyondTheLimitStopsTheRunWithASentence) {
  shell::fake::TempDir dir{"kestrova-proc"};
  fixture::TestFolders folders{dir.path};
  write_script(dir.path / "bin" / "codex", kFakeCodex);
  shell::fake::FakeApp app(shell::fake::config_capability());
  ProcessPlugin plugin(fixture::review_check(), 2, 1 << 20);
  ASSERT_TRUE(plugin.init(app).ok());
  // Copied into a string because the pointer getenv returns may no longer be valid after setenv
  // changes the variable.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir.path / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  auto flood = [&](std::size_t bytes, const char* mode = "flood-text") {
    json args = json::array();
    for (const auto& a : kTaskPrefix) args.push_back(a);
    args.push_back(mode);
    args.push_back(std::to_string(bytes));
    return json{{"program", "codex"}, {"args", args}, {"cwd", folders.scratch.string()}};
  };
  // The letter x takes one byte in the answer, so this output is exactly 1 MiB and still passes:
  // the limit is the last allowed size, not the first refused one.
  auto at_limit = app.call("process:execute", flood(1 << 20));
  ASSERT_TRUE(at_limit.ok) << at_limit.error;
  EXPECT_EQ(at_limit.value["stdout"].get<std::string>().size(), 1u << 20);
  EXPECT_EQ(app.call("process:execute", flood(64 << 20)).error,
            "codex wrote more than 1 MiB of output and was stopped.");
  // A NUL crosses to the page as six bytes ("\u0000"): the limit counts those.
  auto nuls = app.call("process:execute", flood((1 << 20) / 6 - 16, "flood"));
  ASSERT_TRUE(nuls.ok) << nuls.error;
  // 1,048,576 / 6 is 174,762. Sixteen fewer NULs take 174,746 * 6 = 1,048,476 bytes and fit;
  // sixteen more take 174,778 * 6 = 1,048,668 and do not, although the raw output is only about a
  // sixth of the limit.
  EXPECT_EQ(nuls.value["stdout"].get<std::string>().size(), (1u << 20) / 6 - 16);
  EXPECT_EQ(app.call("process:execute", flood((1 << 20) / 6 + 16, "flood")).error,
            "codex wrote more than 1 MiB of output and was stopped.");
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(ProcessOutputLimit, ACallersOwnBoundAnswersThatTheOutputWasTooLarge) {
  shell::fake::TempDir dir{"kestrova-proc"};
  fixture::TestFolders folders{dir.path};
  write_script(dir.path / "bin" / "codex", kFakeCodex);
  shell::fake::FakeApp app(shell::fake::config_capability());
  ProcessPlugin plugin(fixture::review_check(), 2, 1 << 20);
  ASSERT_TRUE(plugin.init(app).ok());
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir.path / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  // The bound is passed as json, not as a number, so that the invalid values below, a string and a
  // fraction among them, can be sent through the same helper.
  auto flood = [&](std::size_t bytes, json bound) {
    json args = json::array();
    for (const auto& a : kTaskPrefix) args.push_back(a);
    args.push_back("flood");
    args.push_back(std::to_string(bytes));
    return json{{"program", "codex"}, {"args", args}, {"cwd", folders.scratch.string()}, {"maxOutputBytes", bound}};
  };
  // 600 KiB of NULs: 3.5 MiB as the page reads them, stopped at the bound.
  auto over = app.call("process:execute", flood(600 << 10, 64 << 10));
  ASSERT_TRUE(over.ok) << over.error;
  // Going over the caller's own bound is a successful answer with the flag set, unlike the
  // plugin's limit, which is an error. Code and signal are null and the output is dropped rather
  // than cut short.
  EXPECT_EQ(over.value, json::parse(R"({"code":null,"signal":null,"stdout":"","stderr":"","outputTooLarge":true})"));
  auto within = app.call("process:execute", flood(1000, 64 << 10));
  ASSERT_TRUE(within.ok) << within.error;
  // 1,000 NULs count as 6,000 bytes against a bound of 65,536, and arrive as the same 1,000
  // characters once the answer is parsed.
  EXPECT_EQ(within.value["stdout"].get<std::string>(), std::string(1000, '\0'));
  EXPECT_FALSE(within.value.contains("outputTooLarge"));
  // Zero, a negative, a fraction, a string, and one byte more than the plugin's own 1 MiB: a
  // caller may lower the limit but not raise it. Only 10 bytes would be written, so the bound
  // alone causes the refusal.
  for (const json& bad : {json(0), json(-1), json(1.5), json("10"), json((1 << 20) + 1)}) {
    EXPECT_EQ(app.call("process:execute", flood(10, bad)).error.rfind("Invalid argument `maxOutputBytes`", 0), 0u)
        << bad.dump();
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(ProcessWait, AChildThatCannotBeWaitedForIsAnErrorNotExitCodeZero) {
  // With SIGCHLD ignored the system reaps children itself, so waitpid fails.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  ChildRun run;
  run.name = "false";
  run.executable = "/bin/false";
  // The signal setting belongs to the whole process, so it is restored right after this call and
  // before the assertions, since a failing ASSERT leaves the function at once.
  auto outcome = run_child(run);
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_FALSE(outcome.ok()) << "answered code " << (outcome->code ? *outcome->code : -1);
  EXPECT_EQ(outcome.error().rfind("Could not learn how false ended: ", 0), 0u) << outcome.error();
}

TEST(ProcessScope, EntriesNeedANameAndAProgram) {
  auto ok = parse_process_scope(json::parse(R"([{"name":"git","program":"git"},{"name":"codex","program":"codex"}])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  // In turn: an object where a list is expected, an entry without a program, an entry that is no
  // object, and an empty name.
  for (const char* bad : {R"({"name":"git"})", R"([{"name":"git"}])", R"(["git"])", R"([{"name":"","program":"x"}])"}) {
    EXPECT_FALSE(parse_process_scope(json::parse(bad)).ok()) << bad;
  }
}

TEST(ProcessSearchPath, FirstExecutableInAnAbsoluteFolderWins) {
  shell::fake::TempDir dir{"kestrova-proc"};
  write_script(dir.path / "a" / "tool", "exit 0\n");
  write_script(dir.path / "b" / "tool", "exit 0\n");
  std::filesystem::create_directories(dir.path / "c" / "tool");  // a folder, not a program
  auto a = (dir.path / "a").string(), b = (dir.path / "b").string(), c = (dir.path / "c").string();
  // The folder named tool in c is passed over, then b wins over a because it comes first in the
  // path, not by name.
  EXPECT_EQ(find_on_path("tool", c + ":" + b + ":" + a), dir.path / "b" / "tool");
  // The two leading empty entries are skipped rather than read as the current folder.
  EXPECT_EQ(find_on_path("tool", "::" + a), dir.path / "a" / "tool");
  EXPECT_EQ(find_on_path("tool", c), std::nullopt);
  EXPECT_EQ(find_on_path("tool", ""), std::nullopt);
}

}  // namespace
