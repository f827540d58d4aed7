#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/core/file_stamp.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"
#include "vault/vault_plugin.h"

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::plugins::vault;
using shell::json;

namespace {

std::vector<unsigned char> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json bytes_json(std::string_view text) {
  json list = json::array();
  for (unsigned char c : text) list.push_back(static_cast<int>(c));
  return list;
}

// The two folders of the application: local data (salt) and roaming (snapshot).
struct Folders {
  fs::path root;
  fs::path local, roaming;
  explicit Folders(const std::string& name) {
    root = fs::temp_directory_path() / ("kestrova-vault-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    local = root / "state" / "dev.lumbrel.desktop";
    roaming = root / "data" / "dev.lumbrel.desktop";
    fs::create_directories(roaming);
  }
  ~Folders() { fs::remove_all(root); }
  fs::path salt() const { return local / "stronghold-salt.txt"; }
  std::string snapshot() const { return (roaming / "github-token.stronghold").string(); }
  std::vector<std::string> roaming_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(roaming)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// One run of the program: a shell with the vault plugin registered.
struct AppRun {
  shell::fake::FakeApp app{shell::fake::config_capability()};
  // `host_password`: what the host's password file holds in this run.
  explicit AppRun(const Folders& f, WriteHooks hooks = {}, std::string host_password = std::string(64, 'a')) {
    auto plugin = VaultPlugin::create(VaultConfig{f.salt(), std::move(hooks), f.roaming,
                                                  [host_password] { return Result<std::string>(host_password); }});
    EXPECT_TRUE(plugin.ok());
    EXPECT_TRUE((*plugin)->init(app).ok());
  }
  shell::Answer call(const std::string& name, json args) { return app.call(name, args); }
};

// The page's opening order: open, load the client or create it and save.
void open_vault(AppRun& run, const Folders& f, const std::string& password) {
  auto init = run.call("vault:initialize", {{"snapshotPath", f.snapshot()}, {"password", password}});
  ASSERT_TRUE(init.ok) << init.error;
  auto load = run.call("vault:load_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}});
  if (!load.ok) {
    ASSERT_TRUE(run.call("vault:create_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}}).ok);
    ASSERT_TRUE(run.call("vault:save", {{"snapshotPath", f.snapshot()}}).ok);
  }
}

shell::Answer put(AppRun& run, const Folders& f, const std::string& key, std::string_view value) {
  auto a =
      run.call("vault:save_record",
               {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}, {"key", key}, {"value", bytes_json(value)}});
  if (!a.ok) return a;
  return run.call("vault:save", {{"snapshotPath", f.snapshot()}});
}

shell::Answer get(AppRun& run, const Folders& f, const std::string& key) {
  return run.call("vault:get_record", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}, {"key", key}});
}

const std::string kPassword(64, 'a');
const std::string kToken = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB";

// An earlier run that saved the token with kPassword.
void save_token(const Folders& f) {
  AppRun setup(f);
  open_vault(setup, f, kPassword);
  ASSERT_TRUE(put(setup, f, "github-token", kToken).ok);
}

}  // namespace

TEST(VaultPlugin, TokenSurvivesRestartsEncrypted) {
  Folders f("roundtrip");
  {
    AppRun first(f);
    open_vault(first, f, kPassword);
    EXPECT_TRUE(fs::exists(f.snapshot())) << "a new vault is written as soon as its client is created";
    EXPECT_EQ(fs::file_size(f.salt()), 32u);
    EXPECT_EQ(get(first, f, "github-token").value, nullptr);
    auto saved = put(first, f, "github-token", kToken);
    ASSERT_TRUE(saved.ok) << saved.error;
    ASSERT_TRUE(put(first, f, "openrouter-api-key", "sk-or-1").ok);
  }
  auto on_disk = file_bytes(f.snapshot());
  EXPECT_EQ(std::search(on_disk.begin(), on_disk.end(), kToken.begin(), kToken.end()), on_disk.end())
      << "the token is not in the file in the clear";
  {
    AppRun second(f);
    auto load_before = second.call("vault:load_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}});
    EXPECT_FALSE(load_before.ok);
    open_vault(second, f, kPassword);
    auto token = get(second, f, "github-token");
    ASSERT_TRUE(token.ok) << token.error;
    EXPECT_EQ(token.value, bytes_json(kToken));
    EXPECT_EQ(get(second, f, "openrouter-api-key").value, bytes_json("sk-or-1"));

    auto removed = second.call("vault:remove_record",
                               {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}, {"key", "github-token"}});
    ASSERT_TRUE(removed.ok) << removed.error;
    ASSERT_TRUE(second.call("vault:save", {{"snapshotPath", f.snapshot()}}).ok);
  }
  AppRun third(f);
  open_vault(third, f, kPassword);
  EXPECT_EQ(get(third, f, "github-token").value, nullptr);
  EXPECT_EQ(get(third, f, "openrouter-api-key").value, bytes_json("sk-or-1"));
  EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"github-token.stronghold"});
}

TEST(VaultPlugin, RefusesWhatItCannotOpenAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const Folders&)> spoil;
    std::string password;
    std::string message;
  } cases[] = {
      {"wrong password", [](const Folders&) {}, std::string(64, 'b'), "could not be decrypted"},
      {"tampered snapshot",
       [](const Folders& f) {
         auto bytes = file_bytes(f.snapshot());
         bytes[bytes.size() / 2] ^= 0x20;
         std::ofstream(f.snapshot(), std::ios::binary | std::ios::trunc)
             .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
       },
       kPassword, "could not be decrypted"},
      {"short salt file", [](const Folders& f) { fs::resize_file(f.salt(), 16); }, kPassword,
       "holds 16 bytes instead of 32"},
      {"salt file replaced by another",
       [](const Folders& f) {
         fs::remove(f.salt());
         std::ofstream(f.salt(), std::ios::binary) << std::string(32, 'x');
       },
       kPassword, "could not be decrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f(std::string("refuse-") + std::to_string(&c - cases));
    save_token(f);
    c.spoil(f);
    auto snapshot_before = file_bytes(f.snapshot());
    auto salt_before = file_bytes(f.salt());

    AppRun run(f);
    auto init = run.call("vault:initialize", {{"snapshotPath", f.snapshot()}, {"password", c.password}});
    ASSERT_FALSE(init.ok);
    EXPECT_NE(init.error.find(c.message), std::string::npos) << init.error;
    EXPECT_EQ(init.error.find(kToken), std::string::npos);
    EXPECT_EQ(init.error.find(c.password), std::string::npos) << "no password in an error text";

    // The vault stays closed: nothing can be read or written over it.
    auto read = get(run, f, "github-token");
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, Vault::not_open_text(f.snapshot()));
    EXPECT_FALSE(run.call("vault:save", {{"snapshotPath", f.snapshot()}}).ok);
    EXPECT_EQ(file_bytes(f.snapshot()), snapshot_before);
    EXPECT_EQ(file_bytes(f.salt()), salt_before);
  }
}

TEST(VaultPlugin, AnUnreadableSnapshotIsKeptAsideAndANewVaultOpens) {
  struct Case {
    const char* what;
    std::function<void(const Folders&)> spoil;
    std::string password;
  } cases[] = {
      {"lost password", [](const Folders&) {}, std::string(64, 'b')},
      {"tampered snapshot",
       [](const Folders& f) {
         auto bytes = file_bytes(f.snapshot());
         bytes.back() ^= 0x20;
         std::ofstream(f.snapshot(), std::ios::binary | std::ios::trunc)
             .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
       },
       kPassword},
      {"short salt file", [](const Folders& f) { fs::resize_file(f.salt(), 16); }, kPassword},
      {"lost salt file", [](const Folders& f) { fs::remove(f.salt()); }, kPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f(std::string("replace-") + std::to_string(&c - cases));
    save_token(f);
    c.spoil(f);
    auto unreadable = file_bytes(f.snapshot());

    AppRun run(f, {}, c.password);
    // The caller's password plays no part: the host decides with its own.
    auto replaced = run.call("vault:replace_unreadable", {{"snapshotPath", f.snapshot()}, {"password", kPassword}});
    ASSERT_TRUE(replaced.ok) << replaced.error;
    fs::path aside = replaced.value.get<std::string>();
    EXPECT_EQ(aside.parent_path(), f.roaming);
    EXPECT_TRUE(aside.filename().string().starts_with("github-token-unreadable-")) << aside;
    EXPECT_EQ(file_bytes(aside), unreadable) << "the old snapshot was not kept as it was";
    EXPECT_EQ(fs::file_size(f.salt()), 32u);

    // The new vault is open and empty, takes a token and opens at the next start.
    EXPECT_FALSE(run.call("vault:load_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}}).ok);
    ASSERT_TRUE(run.call("vault:create_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}}).ok);
    ASSERT_TRUE(put(run, f, "github-token", "ghp_new").ok);
    AppRun next(f);
    open_vault(next, f, c.password);
    EXPECT_EQ(get(next, f, "github-token").value, bytes_json("ghp_new"));
  }
}

// Whatever password a caller hands in, a vault that opens with the host's is
// kept: a wrong one would otherwise set a good vault aside, token and all.
TEST(VaultPlugin, AVaultThatOpensIsNeverReplaced) {
  Folders f("not-replaced");
  save_token(f);
  AppRun run(f);
  for (json args : {json{{"snapshotPath", f.snapshot()}, {"password", kPassword}},
                    json{{"snapshotPath", f.snapshot()}, {"password", std::string(64, 'b')}},
                    json{{"snapshotPath", f.snapshot()}, {"password", ""}}, json{{"snapshotPath", f.snapshot()}}}) {
    auto replaced = run.call("vault:replace_unreadable", args);
    EXPECT_FALSE(replaced.ok) << args.dump();
    EXPECT_EQ(replaced.error, "The vault opens with its password, so nothing was replaced.");
    EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"github-token.stronghold"}) << args.dump();
  }
  open_vault(run, f, kPassword);
  EXPECT_EQ(get(run, f, "github-token").value, bytes_json(kToken));
}

// A copy set aside is never overwritten: names the stamps of this minute
// would take are all held already, and each replacement finds a free one.
TEST(VaultPlugin, ASetAsideCopyIsNeverOverwritten) {
  Folders f("aside-taken");
  save_token(f);
  auto first = file_bytes(f.snapshot());
  std::vector<fs::path> planted;
  auto now = std::chrono::system_clock::now();
  for (int s = -1; s < 60; ++s) {
    auto name = "github-token-unreadable-" + shell::utc_file_stamp(now + std::chrono::seconds(s)) + ".stronghold";
    planted.push_back(f.roaming / name);
    std::ofstream(planted.back()) << "kept " << s;
  }
  // The host's password file was lost: twice in a row the vault does not open.
  AppRun run(f, {}, std::string(64, 'c'));
  auto once = run.call("vault:replace_unreadable", {{"snapshotPath", f.snapshot()}});
  ASSERT_TRUE(once.ok) << once.error;
  ASSERT_TRUE(run.call("vault:create_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}}).ok);
  ASSERT_TRUE(put(run, f, "github-token", "ghp_new").ok);
  AppRun later(f, {}, std::string(64, 'd'));
  auto again = later.call("vault:replace_unreadable", {{"snapshotPath", f.snapshot()}});
  ASSERT_TRUE(again.ok) << again.error;
  fs::path one = once.value.get<std::string>(), two = again.value.get<std::string>();
  EXPECT_NE(one, two);
  EXPECT_EQ(file_bytes(one), first) << "the first copy was overwritten";
  EXPECT_TRUE(fs::exists(two));
  for (std::size_t i = 0; i < planted.size(); ++i) {
    std::ifstream in(planted[i]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept " + std::to_string(static_cast<int>(i) - 1)) << planted[i];
  }
}

TEST(VaultPlugin, AFailedReopenClosesTheSnapshotThatWasOpen) {
  Folders f("reopen");
  AppRun run(f);
  open_vault(run, f, kPassword);
  ASSERT_TRUE(put(run, f, "github-token", kToken).ok);
  EXPECT_FALSE(run.call("vault:initialize", {{"snapshotPath", f.snapshot()}, {"password", "wrong"}}).ok);
  EXPECT_FALSE(get(run, f, "github-token").ok);
  open_vault(run, f, kPassword);
  EXPECT_EQ(get(run, f, "github-token").value, bytes_json(kToken));
}

TEST(VaultPlugin, OperationsNeedAnOpenedSnapshotAndSoundArguments) {
  Folders f("args");
  AppRun run(f);
  const std::string path = f.snapshot();
  const json target = {{"snapshotPath", path}, {"client", "kestrova"}, {"key", "github-token"}};
  json with_value = target;
  with_value["value"] = json::array({1, 2, 3});

  struct Case {
    std::string name;
    json args;
    std::string error;
  } unopened[] = {
      {"vault:load_client", target, Vault::not_open_text(path)},
      {"vault:create_client", target, Vault::not_open_text(path)},
      {"vault:save", target, Vault::not_open_text(path)},
      {"vault:get_record", target, Vault::not_open_text(path)},
      {"vault:save_record", with_value, Vault::not_open_text(path)},
      {"vault:remove_record", target, Vault::not_open_text(path)},
      {"vault:save_secret", with_value, Vault::not_open_text(path)},
      {"vault:execute_procedure", target, kNoProceduresText},
      {"vault:initialize",
       {{"snapshotPath", "relative/github-token.stronghold"}, {"password", "p"}},
       "Invalid argument `snapshotPath` for `vault:initialize`: expected an absolute path"},
      {"vault:initialize",
       {{"snapshotPath", path}},
       "Invalid argument `password` for `vault:initialize`: a required text is missing"},
      {"vault:get_record",
       {{"snapshotPath", path}, {"client", "kestrova"}},
       "Invalid argument `key` for `vault:get_record`: a required text is missing"},
  };
  for (const auto& c : unopened) {
    auto a = run.call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(path));

  open_vault(run, f, kPassword);
  const std::string bad_bytes =
      "Invalid argument `value` for `vault:save_record`: expected a list of byte values (whole numbers 0 to 255)";
  for (json value : {json::array({256}), json::array({-1}), json::array({1.5}), json("text"), json::array({"1"})}) {
    json args = target;
    args["value"] = value;
    auto a = run.call("vault:save_record", args);
    EXPECT_EQ(a.error, bad_bytes) << value.dump();
  }
  auto other = run.call("vault:get_record", {{"snapshotPath", path}, {"client", "someone"}, {"key", "k"}});
  EXPECT_EQ(other.error, "The vault has no client named \"someone\".");
  auto secret = run.call("vault:save_secret", with_value);
  EXPECT_TRUE(secret.ok) << secret.error;
  EXPECT_EQ(get(run, f, "github-token").value, nullptr) << "a secret is never read back as a record";
}

TEST(VaultPlugin, ASnapshotIsOnlyAStrongholdFileInTheAppsDataFolder) {
  Folders f("names");
  AppRun run(f);
  auto outside = f.root / "home" / ".ssh";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, f.roaming / "link");
  const std::string refused =
      "Invalid argument `snapshotPath` for `vault:initialize`: expected a *.stronghold file in the app's data folder";
  for (const fs::path& path :
       {outside / "authorized_keys", outside / "x.stronghold", f.roaming / "lumbrel.sqlite", f.roaming / ".stronghold",
        f.roaming / "sub" / "x.stronghold", f.roaming / "link" / "x.stronghold",
        fs::path(f.roaming.string() + "/../x.stronghold")}) {
    auto init = run.call("vault:initialize", {{"snapshotPath", path.string()}, {"password", kPassword}});
    EXPECT_EQ(init.error, refused) << path;
    auto save = run.call("vault:save", {{"snapshotPath", path.string()}});
    EXPECT_FALSE(save.ok) << path;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"link"});
  // The system reads a name only up to a NUL: "mirrors\0.stronghold" would make a file "mirrors".
  auto nul = run.call(
      "vault:initialize",
      {{"snapshotPath", f.roaming.string() + std::string("/mirrors\0.stronghold", 20)}, {"password", kPassword}});
  EXPECT_EQ(nul.error, "Invalid argument `snapshotPath` for `vault:initialize`: a path holds no NUL character");
  EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"link"});
  open_vault(run, f, kPassword);
  EXPECT_TRUE(fs::exists(f.snapshot()));
}

TEST(VaultPlugin, CreatingAnExistingClientKeepsItsRecords) {
  Folders f("create-twice");
  AppRun run(f);
  open_vault(run, f, kPassword);
  ASSERT_TRUE(put(run, f, "github-token", kToken).ok);
  ASSERT_TRUE(run.call("vault:create_client", {{"snapshotPath", f.snapshot()}, {"client", "kestrova"}}).ok);
  EXPECT_EQ(get(run, f, "github-token").value, bytes_json(kToken));
}

// A failure, or the process ending, between writing the new snapshot and
// renaming it over the old one keeps the old snapshot whole and readable.
TEST(VaultPluginWrites, AFailedSaveKeepsTheOldSnapshot) {
  Folders f("injected");
  auto fail = std::make_shared<std::atomic<bool>>(false);
  {
    AppRun run(f, WriteHooks{[fail]() -> Status {
                 if (*fail) return make_error("disk full (injected)");
                 return {};
               }});
    open_vault(run, f, kPassword);
    ASSERT_TRUE(put(run, f, "github-token", "old-token").ok);
    *fail = true;
    auto saved = put(run, f, "github-token", "new-token");
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error, "Could not save the vault snapshot: disk full (injected)");
  }
  EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"github-token.stronghold"}) << "temporary file removed";
  AppRun later(f);
  open_vault(later, f, kPassword);
  EXPECT_EQ(get(later, f, "github-token").value, bytes_json("old-token"));
}

TEST(VaultPluginWritesDeathTest, ACrashBeforeTheRenameKeepsTheOldSnapshot) {
  GTEST_FLAG_SET(death_test_style, "fast");
  Folders f("crash");
  Vault vault(VaultConfig{f.salt(), WriteHooks{[]() -> Status {
                            if (::getenv("KESTROVA_VAULT_CRASH_NOW")) ::_exit(42);
                            return {};
                          }},
                          f.roaming});
  const std::string path = f.snapshot();
  ASSERT_TRUE(vault.initialize(path, kPassword).ok());
  ASSERT_TRUE(vault.create_client(path, "kestrova").ok());
  ASSERT_TRUE(vault.save_record(path, "kestrova", "github-token", {'o', 'l', 'd'}).ok());
  ASSERT_TRUE(vault.save(path).ok());

  EXPECT_EXIT(
      {
        ::setenv("KESTROVA_VAULT_CRASH_NOW", "1", 1);
        (void)vault.save_record(path, "kestrova", "github-token", {'n', 'e', 'w'});
        (void)vault.save(path);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "");

  // The crashed run left its temporary file; the snapshot itself is the old one.
  auto entries = f.roaming_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "github-token.stronghold");
  EXPECT_EQ(entries[1].rfind("github-token.stronghold.tmp-", 0), 0u);

  AppRun later(f);
  open_vault(later, f, kPassword);
  EXPECT_EQ(get(later, f, "github-token").value, bytes_json("old"));
  ASSERT_TRUE(put(later, f, "github-token", "after").ok) << "a leftover temporary file does not block saving";
}

TEST(VaultPlugin, ParallelSavesLeaveOneWholeSnapshot) {
  Folders f("parallel");
  {
    AppRun run(f);
    open_vault(run, f, kPassword);
    // Straight through the registry: the answers arrive on the pool's threads.
    auto send = [&](const std::string& name, json args) {
      auto promise = std::make_shared<std::promise<shell::Answer>>();
      auto answer = promise->get_future();
      run.app.registry().dispatch(shell::CallContext{"main", true}, name, args,
                                  shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); }));
      return answer.get();
    };
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&, i] {
        auto put = send("vault:save_record", {{"snapshotPath", f.snapshot()},
                                              {"client", "kestrova"},
                                              {"key", "record-" + std::to_string(i)},
                                              {"value", bytes_json("value-" + std::to_string(i))}});
        auto save = send("vault:save", {{"snapshotPath", f.snapshot()}});
        if (!put.ok || !save.ok) ++failures;
      });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
  }
  EXPECT_EQ(f.roaming_entries(), std::vector<std::string>{"github-token.stronghold"});
  AppRun later(f);
  open_vault(later, f, kPassword);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(get(later, f, "record-" + std::to_string(i)).value, bytes_json("value-" + std::to_string(i)));
  }
}

TEST(VaultPlugin, AFifoOrAFolderInTheFilesPlaceIsRefusedAtOnce) {
  // A FIFO would block a plain open() until someone writes to it, holding the
  // worker and, with it, the app's shutdown.
  struct Case {
    const char* what;
    bool salt;  // else the snapshot
    bool fifo;  // else a folder
  } cases[] = {{"snapshot fifo", false, true}, {"salt fifo", true, true}, {"snapshot folder", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f(std::string("fifo-") + std::to_string(&c - cases));
    fs::create_directories(f.local);
    fs::path target = c.salt ? f.salt() : fs::path(f.snapshot());
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    } else {
      fs::create_directories(target);
    }
    AppRun run(f);
    auto started = std::chrono::steady_clock::now();
    auto init = run.app.call("vault:initialize", {{"snapshotPath", f.snapshot()}, {"password", kPassword}},
                             shell::CallContext{"main", true}, std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_FALSE(init.ok);
    EXPECT_EQ(init.error.find("test timed out"), std::string::npos) << init.error;
    EXPECT_NE(init.error.find("is not a regular file"), std::string::npos) << init.error;
  }
}
