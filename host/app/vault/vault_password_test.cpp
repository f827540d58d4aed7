/*
 * Runs read_or_create_stronghold_password against real directories under the system's temporary
 * folder. A table covers which source wins (the stored file, the legacy password or a random one)
 * and whether the file is rewritten, and each row calls the function twice to show that the answer
 * lasts. Separate tests check that fresh passwords differ and that failures come back as error
 * texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "app/vault/vault_password.h"

namespace fs = std::filesystem;
using namespace kestrova::app::vault;

namespace {

// A directory tree for one test, removed again at the end. Only root's path and dir's path are set
// up here; dir itself is not created, so a case without a file also checks that the function makes
// the missing folders.
struct LocalDir {
  fs::path root, dir;
  explicit LocalDir(const std::string& name) {
    // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
    // run may have left under the same name.
    root = fs::temp_directory_path() / ("kestrova-password-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dir = root / "state" / "dev.lumbrel.desktop";
  }
  ~LocalDir() { fs::remove_all(root); }
  fs::path file() const { return dir / kVaultPasswordFileName; }
  void write(const std::string& content) const {
    fs::create_directories(dir);
    // Binary mode keeps the bytes as given, which matters for the line ends and invalid bytes in
    // the cases.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << content;
    // Starts with wider permissions than the function should leave, so the 0600 check on a
    // replaced file cannot pass by accident.
    fs::permissions(file(), fs::perms(0644));
  }
  std::string read() const {
    // Reads every byte, blanks and line ends included, so an added newline would show up in the
    // comparison.
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  unsigned mode() const {
    struct stat st {};
    // Gives 0 when the file cannot be examined, which fails the comparison with 0600.
    return ::stat(file().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

bool is_generated(const std::string& p) {
  return p.size() == 64 && p.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A marker for the table, never an expected password: its angle brackets and spaces cannot occur
// in hex digits.
constexpr const char* kGenerated = "<64 random hex digits>";

}  // namespace

TEST(VaultPassword, ReadsOrCreatesThePasswordFile) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // content before the call; nothing = no file
    std::optional<std::string> legacy;
    std::string answer;  // kGenerated for a new random password
    bool file_rewritten;
  } cases[] = {
      {"fresh installation", std::nullopt, std::nullopt, kGenerated, true},
      {"legacy handed over", std::nullopt, "old-scheme-password", "old-scheme-password", true},
      {"empty legacy counts as none", std::nullopt, "", kGenerated, true},
      {"stored password", "c0ffee", std::nullopt, "c0ffee", false},
      {"line end trimmed", "c0ffee\n", std::nullopt, "c0ffee", false},
      {"both ends trimmed", " \t c0ffee\r\n", std::nullopt, "c0ffee", false},
      {"legacy ignored when a file exists", "c0ffee", "old-scheme-password", "c0ffee", false},
      {"empty file replaced", "", std::nullopt, kGenerated, true},
      {"blank file replaced", " \n\t ", std::nullopt, kGenerated, true},
      {"blank file replaced by the legacy", "\n", "old-scheme-password", "old-scheme-password", true},
      {"unicode blanks count as blank", "\xc2\xa0\xe3\x80\x80", std::nullopt, kGenerated, true},
      // Stored trimmed, as every later read would return it.
      {"padded legacy kept usable", std::nullopt, "  padded  ", "padded", true},
      {"blank legacy counts as none", std::nullopt, "   ", kGenerated, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's index names the directory, so no case sees another one's file.
    LocalDir local(std::to_string(&c - cases));
    if (c.file) local.write(*c.file);

    auto password = read_or_create_stronghold_password(local.dir, c.legacy);
    // Ends the test on an error, because the lines below dereference the result.
    ASSERT_TRUE(password.ok()) << password.error();
    if (c.answer == kGenerated) {
      EXPECT_TRUE(is_generated(*password)) << *password;
    } else {
      EXPECT_EQ(*password, c.answer);
    }
    if (c.file_rewritten) {
      EXPECT_EQ(local.read(), *password) << "stored with nothing added";
      EXPECT_EQ(local.mode(), 0600u);
    } else {
      // Compares with the untrimmed content: "c0ffee\n" is answered as "c0ffee", but the file
      // keeps its line end. Rows that expect no rewrite must therefore set file.
      EXPECT_EQ(local.read(), *c.file) << "left exactly as it was";
    }
    // Every later start answers the same password, whatever is handed over.
    auto again = read_or_create_stronghold_password(local.dir, std::string("another-legacy"));
    ASSERT_TRUE(again.ok());
    // The second call hands over a different legacy password, so equality here shows that the
    // stored file wins.
    EXPECT_EQ(*again, *password);
  }
}

TEST(VaultPassword, TwoFreshPasswordsDiffer) {
  // Two directories are needed: a second call in the same one would read back the first password.
  LocalDir a("a"), b("b");
  auto first = read_or_create_stronghold_password(a.dir, std::nullopt);
  auto second = read_or_create_stronghold_password(b.dir, std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

TEST(VaultPassword, FailuresAreTextsAndLeaveTheFileAlone) {
  {
    LocalDir local("utf8");
    // The text starts with valid characters, so the failure comes only when the check reaches
    // \xff, which cannot start a UTF-8 sequence. The legacy password handed over must not replace
    // such a file.
    local.write("c0ffee\xff\xfe");
    auto p = read_or_create_stronghold_password(local.dir, std::string("legacy"));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), "The vault password file " + local.file().string() + " is not valid UTF-8 text.");
    EXPECT_EQ(local.read(), "c0ffee\xff\xfe");
  }
  {
    LocalDir local("dir");
    // Puts a directory at the password file's own path, so reading it as a file fails.
    fs::create_directories(local.file());
    auto p = read_or_create_stronghold_password(local.dir, std::nullopt);
    ASSERT_FALSE(p.ok());
    // Checks only the start of the text, since the cause after it comes from the file layer.
    EXPECT_EQ(p.error().rfind("Could not read the vault password file: ", 0), 0u) << p.error();
    EXPECT_TRUE(fs::is_directory(local.file()));
  }
  {
    LocalDir local("blocked");
    fs::create_directories(local.root);
    // A regular file takes the place of the parent folder, so the data directory cannot be
    // created. The test does not fix which step reports this, only that the call fails and the
    // text leaves out the legacy password.
    std::ofstream(local.root / "state") << "a file where the folder should be";
    auto p = read_or_create_stronghold_password(local.dir, std::string("secret-legacy"));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().find("secret-legacy"), std::string::npos) << "no password in an error text";
  }
}
