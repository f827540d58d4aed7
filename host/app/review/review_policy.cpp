#include "review_policy.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace kestrova::app::review {

using plugins::process::ConfinedCall;
using plugins::process::ProcessCall;

namespace {

using Args = std::vector<std::string>;

bool is_hex_sha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_pull_number(std::string_view s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// A GitHub owner or repository name as the mirror naming takes it.
bool is_repository_part(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// A branch name that git would accept and that cannot read as an option or a
// revision expression.
bool is_branch(std::string_view s) {
  if (s.empty() || s.size() > 255 || s[0] == '-' || s[0] == '/' || s[0] == '.' || s.back() == '/' || s.back() == '.') {
    return false;
  }
  if (s.find("..") != std::string_view::npos || s.find("//") != std::string_view::npos ||
      s.find("/.") != std::string_view::npos || s.find("@{") != std::string_view::npos) {
    return false;
  }
  if (s.size() >= 5 && s.substr(s.size() - 5) == ".lock") return false;
  for (char c : s) {
    if (!(is_name_char(c) || c == '/')) return false;
  }
  return true;
}

// An absolute path without "." or ".." components: what the app's folders look like.
bool is_plain_absolute_path(std::string_view s) {
  if (s.size() < 2 || s[0] != '/') return false;
  std::size_t start = 1;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    auto part = s.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_model(std::string_view s) {
  if (s.empty() || s.size() > 200 || s[0] == '-') return false;
  for (char c : s) {
    if (!(is_name_char(c) || c == '/' || c == ':')) return false;
  }
  return true;
}

// The prompt is the last argument: "-" (read from standard input) or a text
// that cannot be taken for an option.
bool is_prompt(std::string_view s) { return s == "-" || s.empty() || s[0] != '-'; }

Status refuse(std::string why) { return make_error(std::move(why)); }

// ---- git -------------------------------------------------------------------

// At most this many object ids in one fetch, so its command line stays short.
constexpr std::size_t kMaxFetchedObjects = 1000;

constexpr std::string_view kLogFormat = "--format=%H\x1f%an\x1f%aI\x1f%s\x1f%b\x1e";

// The settings the app hands git with -c, each in the one value it uses.
const std::set<std::string>& allowed_git_settings() {
  static const std::set<std::string> settings = {"core.quotePath=false", "core.symlinks=false"};
  return settings;
}

bool is_refspec(std::string_view s) {
  // +refs/pull/<n>/head:refs/pull/<n>/head
  if (starts_with(s, "+refs/pull/")) {
    auto rest = s.substr(11);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    auto number = rest.substr(0, slash);
    return is_pull_number(number) &&
           s == "+refs/pull/" + std::string(number) + "/head:refs/pull/" + std::string(number) + "/head";
  }
  // +refs/heads/<base>:refs/remotes/origin/<base>
  if (starts_with(s, "+refs/heads/")) {
    auto rest = s.substr(12);
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    auto base = rest.substr(0, colon);
    return is_branch(base) && rest.substr(colon + 1) == "refs/remotes/origin/" + std::string(base);
  }
  return false;
}

// "refs/remotes/origin/<base><dots><sha>": from a base branch to a head commit.
bool is_base_range(std::string_view range, std::string_view dots) {
  auto at = range.find(dots);
  return at != std::string_view::npos && starts_with(range, "refs/remotes/origin/") &&
         is_branch(range.substr(20, at - 20)) && is_hex_sha(range.substr(at + dots.size()));
}

bool is_clone_url(std::string_view s) {
  constexpr std::string_view prefix = "https://github.com/";
  constexpr std::string_view suffix = ".git";
  if (!starts_with(s, prefix) || s.size() <= prefix.size() + suffix.size()) return false;
  if (s.substr(s.size() - suffix.size()) != suffix) return false;
  auto repository = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  auto slash = repository.find('/');
  if (slash == std::string_view::npos) return false;
  return is_repository_part(repository.substr(0, slash)) && is_repository_part(repository.substr(slash + 1));
}

// `rest` is what follows the subcommand.
Status check_git_subcommand(const std::string& sub, const Args& rest, bool has_dir) {
  auto equals = [&](std::initializer_list<std::string_view> expected) {
    if (rest.size() != expected.size()) return false;
    std::size_t i = 0;
    for (auto e : expected) {
      if (rest[i++] != e) return false;
    }
    return true;
  };
  if (sub == "clone") {
    if (has_dir) return refuse("clone takes no -C folder");
    if (rest.size() == 5 && rest[0] == "--bare" && rest[1] == "--filter=blob:none" && rest[2] == "--no-tags" &&
        is_clone_url(rest[3]) && is_plain_absolute_path(rest[4])) {
      return {};
    }
    return refuse("clone only of a GitHub repository, bare, without blobs and tags, into an absolute folder");
  }
  if (!has_dir) return refuse("git " + sub + " needs a -C folder");
  if (sub == "rev-parse") {
    if (equals({"--is-bare-repository"})) return {};
    if (rest.size() == 3 && rest[0] == "--verify" && rest[1] == "--quiet" &&
        starts_with(rest[2], "refs/remotes/origin/") && ends_with(rest[2], "^{commit}") &&
        is_branch(std::string_view(rest[2]).substr(20, rest[2].size() - 20 - 9))) {
      return {};
    }
    return refuse("unexpected rev-parse arguments");
  }
  if (sub == "cat-file") {
    if (rest.size() == 2 && rest[0] == "-e" && ends_with(rest[1], "^{commit}") &&
        is_hex_sha(std::string_view(rest[1]).substr(0, rest[1].size() - 9))) {
      return {};
    }
    return refuse("cat-file only tests a commit by its hash");
  }
  if (sub == "fetch") {
    if (rest.size() < 3 || rest[0] != "--no-tags" || rest[1] != "origin") {
      return refuse("fetch only from origin without tags");
    }
    // The blobs a checkout needs, by their ids, fetched before it.
    if (rest.size() <= 2 + kMaxFetchedObjects &&
        std::all_of(rest.begin() + 2, rest.end(), [](const std::string& id) { return is_hex_sha(id); })) {
      return {};
    }
    if (rest.size() > 4) return refuse("fetch only of a pull request's head or a base branch");
    for (std::size_t i = 2; i < rest.size(); ++i) {
      if (!is_refspec(rest[i])) return refuse("fetch only of a pull request's head or a base branch");
    }
    return {};
  }
  if (sub == "rev-list") {
    // Lists, without fetching, what a blobless mirror lacks of the head's tree (and the base's).
    bool listing = (rest.size() == 4 || rest.size() == 5) && rest[0] == "--objects" && rest[1] == "--missing=print" &&
                   rest[2] == "--no-walk" && is_hex_sha(rest[3]);
    if (listing && rest.size() == 4) return {};
    if (listing && starts_with(rest[4], "refs/remotes/origin/") && is_branch(std::string_view(rest[4]).substr(20))) {
      return {};
    }
    return refuse("rev-list only lists the missing objects of a commit's tree");
  }
  if (sub == "show") {
    if (rest.size() == 1) {
      auto colon = rest[0].find(':');
      if (colon != std::string::npos && is_hex_sha(std::string_view(rest[0]).substr(0, colon)) &&
          colon + 1 < rest[0].size()) {
        return {};
      }
    }
    return refuse("show only of a file at a commit");
  }
  if (sub == "log") {
    if (rest.size() == 5 && rest[0] == "--no-color" && rest[1] == "--reverse" && rest[2] == "--max-count=30" &&
        rest[3] == kLogFormat) {
      if (is_base_range(rest[4], "..")) return {};
    }
    return refuse("unexpected log arguments");
  }
  if (sub == "diff") {
    bool common =
        rest.size() >= 4 && rest[0] == "--no-color" && rest[1] == "--no-ext-diff" && rest[2] == "--find-renames";
    if (common && rest.size() == 4 && is_base_range(rest[3], "...")) return {};
    // The changed files with their status and counts, read before their patches.
    if (common && rest.size() == 7 && rest[3] == "--raw" && rest[4] == "--numstat" && rest[5] == "-z" &&
        is_base_range(rest[6], "...")) {
      return {};
    }
    // One file's patch (a renamed file names both its paths), each path literal.
    auto literal = [](const std::string& path) { return starts_with(path, ":(literal)") && path.size() > 10; };
    if (common && (rest.size() == 6 || rest.size() == 7) && is_base_range(rest[3], "...") && rest[4] == "--" &&
        std::all_of(rest.begin() + 5, rest.end(), literal)) {
      return {};
    }
    return refuse("unexpected diff arguments");
  }
  if (sub == "worktree") {
    if (rest.size() == 4 && rest[0] == "add" && rest[1] == "--detach" && is_plain_absolute_path(rest[2]) &&
        is_hex_sha(rest[3])) {
      return {};
    }
    if (rest.size() == 3 && rest[0] == "remove" && rest[1] == "--force" && is_plain_absolute_path(rest[2])) return {};
    if (equals({"prune"})) return {};
    return refuse("unexpected worktree arguments");
  }
  if (sub == "count-objects") {
    if (equals({"-v"})) return {};
    return refuse("unexpected count-objects arguments");
  }
  return refuse("the git subcommand \"" + sub + "\" is not one the app runs");
}

Status check_git(const Args& args) {
  if (args.size() == 1 && args[0] == "--version") return {};
  std::size_t i = 0;
  bool has_dir = false;
  if (i + 1 < args.size() && args[i] == "-C") {
    if (!is_plain_absolute_path(args[i + 1])) return refuse("-C needs an absolute folder");
    has_dir = true;
    i += 2;
  }
  std::set<std::string> settings;
  while (i < args.size() && args[i] == "-c") {
    if (i + 1 >= args.size() || !allowed_git_settings().count(args[i + 1])) {
      return refuse("the git setting \"" + (i + 1 < args.size() ? args[i + 1] : std::string()) +
                    "\" is not one the app sets");
    }
    settings.insert(args[i + 1]);
    i += 2;
  }
  if (i >= args.size()) return refuse("no git subcommand");
  const std::string& sub = args[i];
  Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // Each setting belongs to the one command that needs it.
  for (const auto& setting : settings) {
    bool fits = (setting == "core.quotePath=false" && sub == "diff") ||
                (setting == "core.symlinks=false" && sub == "worktree" && !rest.empty() && rest[0] == "add");
    if (!fits) return refuse("the git setting \"" + setting + "\" is not used with " + sub);
  }
  if (sub == "diff" && !settings.count("core.quotePath=false")) return refuse("diff runs with core.quotePath=false");
  if (sub == "worktree" && !rest.empty() && rest[0] == "add" && !settings.count("core.symlinks=false")) {
    return refuse("worktree add runs with core.symlinks=false");
  }
  return check_git_subcommand(sub, rest, has_dir);
}

// ---- codex -----------------------------------------------------------------

Status check_codex(const Args& given) {
  // codex --version, asked once to learn which arguments the agent takes.
  if (given.size() == 1 && given[0] == "--version") return {};
  // Agents that take it run with --ephemeral right after exec, so no session
  // lands in the user's own Codex history.
  Args args = given;
  if (args.size() > 1 && args[0] == "exec" && args[1] == "--ephemeral") args.erase(args.begin() + 1);
  // exec --skip-git-repo-check --sandbox read-only --json -m <model> <prompt>
  if (args.size() == 8 && args[0] == "exec" && args[1] == "--skip-git-repo-check" && args[2] == "--sandbox" &&
      args[3] == "read-only" && args[4] == "--json" && args[5] == "-m" && is_model(args[6]) && is_prompt(args[7])) {
    return {};
  }
  // exec --sandbox read-only --json -c model_reasoning_effort=<effort> -m <model> <prompt>
  if (args.size() == 9 && args[0] == "exec" && args[1] == "--sandbox" && args[2] == "read-only" &&
      args[3] == "--json" && args[4] == "-c" &&
      (args[5] == "model_reasoning_effort=low" || args[5] == "model_reasoning_effort=medium" ||
       args[5] == "model_reasoning_effort=high") &&
      args[6] == "-m" && is_model(args[7]) && is_prompt(args[8])) {
    return {};
  }
  return refuse("codex runs only read-only exec tasks and reviews");
}

// ---- environment -------------------------------------------------------------

Status check_env(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::string, std::string> vars(env.begin(), env.end());
  bool git = name == "git";
  for (const auto& [key, value] : vars) {
    if (key == "PATH") {
      // Accepted and replaced by the host's own.
    } else if (git && key == "GIT_TERMINAL_PROMPT") {
      if (value != "0") return refuse("GIT_TERMINAL_PROMPT is only ever 0");
    } else if (git && key == "GIT_LFS_SKIP_SMUDGE") {
      if (value != "1") return refuse("GIT_LFS_SKIP_SMUDGE is only ever 1");
    } else if (git && (key == "GIT_CONFIG_COUNT" || key == "GIT_CONFIG_KEY_0" || key == "GIT_CONFIG_VALUE_0")) {
      // Checked together below.
    } else {
      return refuse("the variable " + key + " is not one the app sets");
    }
  }
  bool any_config =
      vars.count("GIT_CONFIG_COUNT") || vars.count("GIT_CONFIG_KEY_0") || vars.count("GIT_CONFIG_VALUE_0");
  if (any_config) {
    // Only the authorization header, and only for the public GitHub host.
    auto key = vars.find("GIT_CONFIG_KEY_0");
    auto value = vars.find("GIT_CONFIG_VALUE_0");
    if (vars["GIT_CONFIG_COUNT"] != "1" || key == vars.end() || value == vars.end() ||
        key->second != "http.https://github.com/.extraHeader" || !starts_with(value->second, "Authorization: Basic ") ||
        value->second.find_first_of("\r\n") != std::string::npos) {
      return refuse("git's configuration environment carries only the GitHub authorization header");
    }
  }
  return {};
}

// ---- where paths point ---------------------------------------------------------

namespace fs = std::filesystem;

bool is_lower_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// "<owner>__<name>" as the mirror names lower-case them: a "__" with a part
// on either side (an owner "_" gives "___x"), every character one a
// repository name may hold.
bool is_mirror_stem(std::string_view s) {
  for (char c : s) {
    if (!is_lower_name_char(c)) return false;
  }
  auto split = s.find("__", 1);
  return split != std::string_view::npos && split + 2 < s.size();
}

}  // namespace

bool is_mirror_name(std::string_view s) { return ends_with(s, ".git") && is_mirror_stem(s.substr(0, s.size() - 4)); }

bool is_worktree_name(std::string_view s) {
  auto sha = s.rfind("__");
  if (sha == std::string_view::npos || !is_hex_sha(s.substr(sha + 2))) return false;
  auto number = s.rfind("__", sha == 0 ? 0 : sha - 1);
  if (number == std::string_view::npos || number + 2 >= sha ||
      !is_pull_number(s.substr(number + 2, sha - number - 2))) {
    return false;
  }
  return is_mirror_stem(s.substr(0, number));
}

bool is_safe_mirror_name(const std::string& name) {
  // ".." inside a name ("a..b__c.git") stays in the folder; only the whole
  // name "." or ".." would not.
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  // A drive prefix ("C:") would leave the folder on some systems; never a mirror name.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return true;
}

namespace {

// The path with every link resolved when it is `root` itself (if allowed) or a
// direct child of it with a name `named` takes.
std::optional<fs::path> placed(const std::string& given, const fs::path& root, bool (*named)(std::string_view),
                               bool root_itself) {
  if (!is_plain_absolute_path(given)) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(given, ec);
  if (ec) return std::nullopt;
  if (root_itself && real == root) return real;
  if (real.parent_path() != root || !named(real.filename().string())) return std::nullopt;
  return real;
}

const std::vector<std::string>& host_git_settings() {
  static const std::vector<std::string> settings = {
      "-c", "core.hooksPath=/dev/null", "-c", "safe.bareRepository=explicit",
      "-c", "protocol.allow=never",     "-c", "protocol.https.allow=always"};
  return settings;
}

// The checked git arguments as they run: the host's settings first, -C turned
// into --git-dir (a bare repository is only ever named, never looked for),
// paths resolved, textconv off for what shows file contents.
Result<Args> confine_git(const Args& args, const ReviewFolders& folders) {
  Args out = host_git_settings();
  std::size_t i = 0;
  if (args.size() >= 2 && args[0] == "-C") {
    auto dir = placed(args[1], folders.mirrors, is_mirror_name, false);
    if (!dir) return make_error("-C names no mirror in the app's mirrors folder");
    out.push_back("--git-dir=" + dir->string());
    i = 2;
  }
  while (i + 1 < args.size() && args[i] == "-c") {
    out.push_back(args[i]);
    out.push_back(args[i + 1]);
    i += 2;
  }
  if (i >= args.size()) return out;
  const std::string sub = args[i];
  Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (sub == "clone") {
    auto target = placed(rest[4], folders.mirrors, is_mirror_name, false);
    if (!target) return make_error("a clone goes only into the app's mirrors folder, named as its mirrors are");
    rest[4] = target->string();
  } else if (sub == "worktree" && (rest[0] == "add" || rest[0] == "remove")) {
    auto path = placed(rest[2], folders.review_worktrees, is_worktree_name, false);
    if (!path) return make_error("a worktree lies only in the app's review-worktrees folder, named as its reviews are");
    rest[2] = path->string();
  }
  out.push_back(sub);
  if (sub == "diff" || sub == "show" || sub == "log") out.push_back("--no-textconv");
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Result<std::optional<fs::path>> confine_cwd(const std::string& name, const std::optional<fs::path>& cwd,
                                            const ReviewFolders& folders) {
  if (name == "git") {
    if (cwd) return make_error("git takes its repository from -C, not from a working directory");
    return std::optional<fs::path>{};
  }
  if (!cwd) return make_error("codex runs only in the app's codex-scratch folder or a review worktree");
  auto any = [](std::string_view) { return false; };
  if (auto scratch = placed(cwd->string(), folders.codex_scratch, any, true)) return std::optional<fs::path>{*scratch};
  if (auto worktree = placed(cwd->string(), folders.review_worktrees, is_worktree_name, false)) {
    return std::optional<fs::path>{*worktree};
  }
  return make_error("codex runs only in the app's codex-scratch folder or a review worktree");
}

}  // namespace

Status check_process_call(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  Status forms = name == "git" ? check_git(args) : name == "codex" ? check_codex(args) : refuse("no allowed form");
  if (!forms.ok()) return forms;
  return check_env(name, env);
}

ReviewFolders review_folders(const plugins::path::AppDirs& dirs) {
  return {dirs.data / "mirrors", dirs.data / "review-worktrees", dirs.local_data / "codex-scratch"};
}

Result<ReviewFolders> resolve_review_folders(const plugins::path::AppDirs& dirs) {
  auto mirrors = KESTROVA_TRY(plugins::path::app_folder(dirs.data, "mirrors"));
  auto worktrees = KESTROVA_TRY(plugins::path::app_folder(dirs.data, "review-worktrees"));
  auto scratch = KESTROVA_TRY(plugins::path::app_folder(dirs.local_data, "codex-scratch"));
  return ReviewFolders{std::move(mirrors), std::move(worktrees), std::move(scratch)};
}

Result<ConfinedCall> confine_process_call(const ProcessCall& call, const ReviewFolders& folders) {
  KESTROVA_TRY(check_process_call(call.name, call.args, call.env));
  ConfinedCall confined;
  confined.args = call.name == "git" ? KESTROVA_TRY(confine_git(call.args, folders)) : call.args;
  confined.cwd = KESTROVA_TRY(confine_cwd(call.name, call.cwd, folders));
  confined.env = call.env;
  return confined;
}

void isolate_git_environment(std::vector<std::pair<std::string, std::string>>& env, const std::string& global_config) {
  bool counted = false;
  for (const auto& [key, value] : env) counted = counted || key == "GIT_CONFIG_COUNT";
  env.emplace_back("GIT_CONFIG_GLOBAL", global_config);
  env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  // Settings the host's own environment may carry (a git that started the app).
  env.emplace_back("GIT_CONFIG_PARAMETERS", "");
  if (!counted) env.emplace_back("GIT_CONFIG_COUNT", "0");
}

const std::vector<std::string>& codex_inherited_variables() {
  static const std::vector<std::string> names = {
      "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES",
      "LC_COLLATE", "LC_NUMERIC", "LC_TIME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
      "XDG_RUNTIME_DIR",
      // The agent's own home and sign-in.
      "CODEX_HOME", "CODEX_SQLITE_HOME", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN", "OPENAI_API_KEY", "OPENAI_BASE_URL",
      "OPENAI_ORGANIZATION", "CODEX_OSS_BASE_URL", "CODEX_OSS_PORT",
      // Its network: proxies and certificate authorities.
      "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
      "WS_PROXY", "WSS_PROXY", "CODEX_CA_CERTIFICATE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
  return names;
}

plugins::process::ProcessCheck review_process_check(plugins::path::AppDirs dirs) {
  // The tests reach their local repositories through a git configuration of their own.
  const char* test_config = std::getenv("KESTROVA_TEST_GIT_CONFIG");
  std::string automation_config = test_config && *test_config ? test_config : "/dev/null";
  return [dirs = std::move(dirs), automation_config](const ProcessCall& call) -> Result<ConfinedCall> {
    auto folders = resolve_review_folders(dirs);
    if (!folders) return make_error("Cannot run " + call.name + ": " + folders.error());
    auto confined = confine_process_call(call, *folders);
    if (!confined) return make_error(plugins::process::process_call_refused_text(call.name, confined.error()));
    if (call.name == "git") isolate_git_environment(confined->env, call.automation ? automation_config : "/dev/null");
    if (call.name == "codex") {
      // The git the agent runs in a checkout finds none of the user's or the
      // system's settings, so the pull request's attributes name no driver.
      confined->inherit = codex_inherited_variables();
      confined->env.emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
      confined->env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    }
    return confined;
  };
}

}  // namespace kestrova::app::review
