/*
 * Starts one child process with its standard streams on pipes and serves them from a single poll
 * loop until the child has exited and the pipes have closed. The pipes, spawn attributes,
 * arguments and environment are all prepared before the spawn, since the child gets only what was
 * ready by then. Other threads share the stop reason and the last output line: a stop stores its
 * reason and then wakes the loop through an eventfd, while the line is copied under a mutex. After
 * a stop the process group is killed, yet the child is still waited for and reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "shell/core/utf8.h"

extern char** environ;

namespace kestrova::plugins::process {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // The source is left at -1, so just one Fd closes a given descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of a child that another thread spawns meanwhile. If such a
  // child held the write end, end-of-file would not arrive here until it had exited too.
  if (pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Builds "name=value" texts with each name once. An override of a present name changes the value
// but keeps its place: host A=1, B=2 with overrides B=3, C=4 gives A=1, B=3, C=4. An empty inherit
// list lets no host variable through, whereas an absent one filters nothing.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides,
                                            const std::optional<std::vector<std::string>>& inherit) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(entry.substr(0, eq));
    if (inherit && std::find(inherit->begin(), inherit->end(), key) == inherit->end()) continue;
    if (vars.emplace(key, std::string(entry.substr(eq + 1))).second) order.push_back(key);
  }
  for (const auto& [k, v] : overrides) {
    if (vars.insert_or_assign(k, v).second) order.push_back(k);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& k : order) out.push_back(k + "=" + vars[k]);
  return out;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the
// whole host. Blocked on this thread for the run; one that arrived is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    // A signal still pending when the old mask returns would be delivered at that moment, so it is
    // taken first. If the caller already had SIGPIPE blocked, a pending one may be its own and is
    // left alone. The zero timeout makes sigtimedwait a poll that does not wait.
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

std::string spawn_error(const ChildRun& run, int err) {
  return "Cannot run " + run.name + ": " + std::strerror(err) + ".";
}

}  // namespace

ChildStopper::ChildStopper() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildStopper::~ChildStopper() {
  if (fd_ >= 0) ::close(fd_);
}

void ChildStopper::note_output(const std::string& out, std::size_t from) {
  // Only a line feed among the new bytes ends a new line.
  auto end = out.rfind('\n');
  if (end == std::string::npos || end < from) return;
  // With from = 3, "ab\ncd\n" has end = 5 and the earlier feed at 2, so the line starts at 3 and
  // is "cd". When end is 0, end - 1 would wrap to npos and find the same feed again, hence the
  // separate case, which yields an empty line.
  auto start = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  std::lock_guard lock(line_mutex_);
  last_line_.assign(out, start, std::min(end - start, kMaxLastLine));
}

std::string ChildStopper::last_line() const {
  std::lock_guard lock(line_mutex_);
  return last_line_;
}

void ChildStopper::stop(ChildStop why) {
  ChildStop none = ChildStop::None;
  // Only the first caller swaps None for its reason; later ones return without a write. The reason
  // is stored before the eventfd is written, so a run that wakes finds it set. Nothing here reads
  // the counter back, so the descriptor stays readable.
  if (!reason_.compare_exchange_strong(none, why)) return;
  std::uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is taken as a path and skips the search; it must be absolute, or the
  // result would depend on the working directory.
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    if (!p.is_absolute()) return std::nullopt;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    return std::nullopt;
  }
  std::size_t start = 0;
  // "/usr/bin::/bin" has 14 characters: the entries start at 0, 9 (empty, skipped) and 10, then
  // start becomes 15 and the loop ends. Directories can carry the execute bit too, so the
  // regular-file test is needed beside access.
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<ChildOutcome> run_child(const ChildRun& run, const ChildWatch& watch, ChildStopper* stopper) {
  if (stopper && stopper->reason() != ChildStop::None) {
    ChildOutcome outcome;
    outcome.stopped = stopper->reason();
    return outcome;
  }
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (run.timeout) {
    // Clamped: a time limit of centuries would overflow the clock's nanoseconds
    // and end the run at once. A year is no limit a run meets.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366);
    deadline = Clock::now() + std::min(*run.timeout, kLongest);
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return make_error(spawn_error(run, errno));
  auto err_pipe = make_pipe();
  if (!err_pipe) return make_error(spawn_error(run, errno));
  std::optional<Pipe> in_pipe;
  if (run.stdin_text) {
    auto p = make_pipe();
    if (!p) return make_error(spawn_error(run, errno));
    in_pipe = std::move(*p);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe->read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // File actions run in the order they were added. These copies must come before the closing of
  // everything from 3 up, which would otherwise take away the pipe ends being copied.
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write.get(), STDERR_FILENO);
  // The host's own descriptors (database files, sockets) stay with the host.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (run.cwd) posix_spawn_file_actions_addchdir_np(&actions, run.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals both survive an exec. SIGPIPE is blocked on this thread at the
  // spawn, so without an empty mask the child would start with it blocked. The three flags below
  // are what make these attributes take effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A group of its own, so that what the child starts in turn can be ended with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text;
  argv_text.reserve(run.args.size() + 1);
  argv_text.push_back(run.name);
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, so they are taken once it is complete; growing it later
  // could move the strings. The same holds for env_text and envp.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = merged_environment(run.env, run.inherit);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  SigpipeGuard sigpipe_guard;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, run.executable.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, so rc is what gets reported.
  if (rc != 0) return make_error(spawn_error(run, rc));
  if (watch.started) watch.started(pid);

  // While the host kept its own copy of a write end, reading would never reach end-of-file.
  // Likewise, a kept read end of standard input would hide that the child had stopped reading.
  out_pipe->write.reset();
  err_pipe->write.reset();
  Fd in_write;
  if (in_pipe) {
    in_pipe->read.reset();
    in_write = std::move(in_pipe->write);
    // A blocking write of more than the pipe holds would stall this thread while the child waits
    // for its own output to be read.
    fcntl(in_write.get(), F_SETFL, fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  }
  std::string_view pending = run.stdin_text ? std::string_view(*run.stdin_text) : std::string_view();
  // An empty text is closed at once, so the child reads end-of-file as if the input had been sent.
  if (in_write.get() >= 0 && pending.empty()) in_write.reset();

  ChildOutcome outcome;
  Fd out_read = std::move(out_pipe->read), err_read = std::move(err_pipe->read);
  // Readable once the child has exited: a child that closed its output but
  // lives on is still waited for within the time limit and the stopper.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = exit_fd.get() < 0;  // without one, waitid below does the waiting
  const int wake = stopper ? stopper->wake_fd() : -1;
  char buf[65536];
  std::size_t answered = 0;  // escaped size of out and err so far
  // Exit alone does not end the loop: a descendant that inherited the output pipes can still
  // write, and its output belongs to the run.
  while (out_read.get() >= 0 || err_read.get() >= 0 || in_write.get() >= 0 || !exited) {
    pollfd fds[5];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, exit_i = -1, wake_i = -1;
    if (out_read.get() >= 0) fds[out_i = n++] = {out_read.get(), POLLIN, 0};
    if (err_read.get() >= 0) fds[err_i = n++] = {err_read.get(), POLLIN, 0};
    if (in_write.get() >= 0) fds[in_i = n++] = {in_write.get(), POLLOUT, 0};
    if (!exited) fds[exit_i = n++] = {exit_fd.get(), POLLIN, 0};
    if (wake >= 0) fds[wake_i = n++] = {wake, POLLIN, 0};
    int wait_ms = -1;
    if (deadline) {
      // Rounded up so that 0.3 ms left waits 1 ms; rounding down to 0 would make poll return at
      // once over and over. Longer waits are cut to 60 s, after which the loop simply computes the
      // rest anew.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_i >= 0 && (fds[wake_i].revents & POLLIN)) {
      outcome.stopped = stopper->reason();
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      outcome.stopped = ChildStop::TimedOut;
      break;
    }
    if (exit_i >= 0 && (fds[exit_i].revents & (POLLIN | POLLHUP | POLLERR))) exited = true;
    auto drain = [&](int i, Fd& fd, std::string& into) {
      // A hang-up without data still needs the read: its 0 result closes the descriptor, which
      // would otherwise wake each later poll. One read per round, at most 65536 bytes, lets the
      // stopper, deadline and size limit be checked in between.
      if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        std::string_view chunk(buf, static_cast<std::size_t>(got));
        // Counted as the answer will carry it: a control byte crosses as six.
        answered += shell::json_string_size(chunk) - 2;
        into.append(chunk);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    std::size_t before = outcome.out.size();
    drain(out_i, out_read, outcome.out);
    if (stopper && outcome.out.size() > before) stopper->note_output(outcome.out, before);
    drain(err_i, err_read, outcome.err);
    // Both streams share the limit, and reaching it exactly is allowed.
    if (answered > run.max_output) {
      outcome.stopped = ChildStop::TooMuchOutput;
      break;
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLHUP | POLLERR))) {
      // A write may take only part: 65536 of 100000 bytes leaves 34464 for later rounds. Closing
      // after the last byte gives the child its end-of-file.
      ssize_t put = ::write(in_write.get(), pending.data(), pending.size());
      if (put > 0) {
        pending.remove_prefix(static_cast<std::size_t>(put));
        if (pending.empty()) in_write.reset();
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        // The child stopped reading (EPIPE): the rest of the input is dropped.
        in_write.reset();
      }
    }
  }
  if (outcome.stopped != ChildStop::None) {
    // Not reaped yet, so the group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    out_read.reset();
    err_read.reset();
    in_write.reset();
    // A stopped run hands back no partial output, only the reason.
    outcome.out.clear();
    outcome.err.clear();
  }

  siginfo_t info{};
  // WNOWAIT leaves the exited child unreaped, so its pid stays reserved while the finished
  // callback withdraws it. Only then does waitpid release the number.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
  if (watch.finished) watch.finished(pid);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
  if (reaped != pid) return make_error("Could not learn how " + run.name + " ended: " + std::strerror(errno) + ".");
  // Without WUNTRACED, waitpid reports only an exit or a fatal signal, so one of the two fields is
  // set.
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace kestrova::plugins::process
