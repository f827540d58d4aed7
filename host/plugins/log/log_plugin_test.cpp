/*
 * Exercises the log with real files in a temporary folder of each test's own. Some tests drive
 * FileLog directly with small limits or a fixed clock. Others start LogPlugin on a fake app and
 * call "log:write" as a page would, then compare the file with captured standard output. The
 * plugin installs a process-wide sink, so those tests destroy it before they end and put the
 * environment back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugins/log/log_plugin.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::plugins::log;
using kestrova::shell::LogLevel;
namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and neighbouring tests out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("log-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run with the same process id may have left.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The folder the app hands the plugin: "logs" of the local data directory.
  LogSettings app_settings() const {
    LogSettings s;
    // Not created here: opening the log has to make both levels itself.
    s.dir = dir_ / "dev.lumbrel.desktop" / "logs";
    return s;
  }

  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<fs::path> files(const fs::path& d) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(d)) out.push_back(e.path());
    // Directory order is unspecified. Sorted, "kestrova.log" comes before its numbered files
    // because it is a prefix of them.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// One fixed instant with a millisecond part, so whole records can be compared as text.
const auto kFixedTime =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1738314245123));  // 2025-01-31T09:04:05.123Z

TEST_F(LogTest, FormatsTimeTargetLevelAndMessage) {
  EXPECT_EQ(format_record(kFixedTime, LogLevel::Warn, "lumbrel_desktop", "could not update tray status text: x"),
            "2025-01-31T09:04:05.123Z [lumbrel_desktop][WARN] could not update tray status text: x\n");
}

TEST_F(LogTest, RotatesAtOneMebibyteAndKeepsFiveFiles) {
  LogSettings s;  // the defaults are the product's: 1 MiB, five files
  s.dir = dir_;
  s.to_stdout = false;
  auto log = FileLog::open(s, [] { return kFixedTime; });
  ASSERT_TRUE(log.ok()) << log.error();
  std::string payload(1000, 'x');
  // A record with a four-digit number takes 1042 bytes, so about 1006 fit in one file. The 7000
  // records come to roughly 7.3 million bytes, nearly seven files' worth, so the oldest must be
  // dropped.
  for (int i = 0; i < 7000; ++i) (*log)->write(LogLevel::Info, "t", "#" + std::to_string(i) + " " + payload);

  auto names = files(dir_);
  // Exactly five also shows that no ".5" was left behind by the renames.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].filename(), "kestrova.log");
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(names[n].filename(), "kestrova.log." + std::to_string(n));
  for (const auto& p : names) EXPECT_LE(fs::file_size(p), 1024u * 1024u) << p;
  // The newest record is in the current file; the oldest ones are gone.
  EXPECT_NE(read(names[0]).find("#6999 "), std::string::npos);
  std::string all;
  for (const auto& p : names) all += read(p);
  // The space after the number keeps this to record 0; "#10 " does not contain "#0 ".
  EXPECT_EQ(all.find("#0 "), std::string::npos);
  // The oldest kept file still holds records, so rotation moved the contents along and not just
  // the names.
  EXPECT_NE(read(names[4]).find("] #"), std::string::npos);
}

TEST_F(LogTest, KeepsAppendingAcrossRestartsUntilTheLimit) {
  LogSettings s;
  s.dir = dir_;
  s.to_stdout = false;
  // Small enough that a handful of short records crosses it.
  s.max_file_size = 200;
  {
    // The inner scope ends the first log and closes its descriptor, as a restart would.
    auto log = FileLog::open(s);
    (*log)->write(LogLevel::Info, "t", "first run");
  }
  auto log = FileLog::open(s);
  (*log)->write(LogLevel::Info, "t", "second run");
  auto text = read(dir_ / "kestrova.log");
  EXPECT_NE(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("second run"), std::string::npos);
  // The two records take 45 and 46 bytes. Their sum of 91 is below 200, so reopening must neither
  // truncate nor rotate.
  EXPECT_FALSE(fs::exists(dir_ / "kestrova.log.1"));
  // Each filler record is 56 bytes: the first brings the file to 147, and the second would make it
  // 203, so that one starts a new file.
  for (int i = 0; i < 5; ++i) (*log)->write(LogLevel::Info, "t", "filler filler filler");
  EXPECT_TRUE(fs::exists(dir_ / "kestrova.log.1"));
}

TEST_F(LogTest, WritesInfoToFileAndStdoutButNotDebug) {
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  // The page needs "log:write" granted, or its calls would not reach the plugin.
  kestrova::shell::fake::FakeApp app(
      *kestrova::shell::Capability::parse({{"windows", {"main"}}, {"permissions", {"log:write"}}}));
  // Held by pointer so that the test can destroy it, and with it the sink, before the environment
  // is put back.
  auto plugin = std::make_unique<LogPlugin>(app_settings());
  ASSERT_TRUE(plugin->init(app).ok());

  // Capturing starts after init, so only the records below are in the output.
  testing::internal::CaptureStdout();
  kestrova::shell::log(LogLevel::Debug, "lumbrel_desktop", "a debug record");
  kestrova::shell::log(LogLevel::Trace, "lumbrel_desktop", "a trace record");
  kestrova::shell::log_info("an info record");
  // Level 5 is Error, and without a target the record is filed under "webview".
  auto page = app.call("log:write", {{"level", 5}, {"message", "renderer error: boom"}});
  // The call succeeds although the record is below Info: the level filter sits in FileLog::write,
  // and the page is not told.
  auto page_debug = app.call("log:write", {{"level", 2}, {"message", "page debug"}});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_TRUE(page_debug.ok) << page_debug.error;

  auto file = dir_ / "dev.lumbrel.desktop" / "logs" / "kestrova.log";
  ASSERT_TRUE(fs::exists(file));
  auto text = read(file);
  // The same checks run on both outputs, since a record must reach both or neither.
  for (const std::string& s : {text, out}) {
    EXPECT_NE(s.find("[lumbrel_desktop][INFO] an info record"), std::string::npos);
    EXPECT_NE(s.find("[webview][ERROR] renderer error: boom"), std::string::npos);
    EXPECT_EQ(s.find("debug record"), std::string::npos);
    EXPECT_EQ(s.find("trace record"), std::string::npos);
    EXPECT_EQ(s.find("page debug"), std::string::npos);
  }

  // Arguments are read in order, level before message, so each case breaks just the one its error
  // names.
  struct Bad {
    kestrova::shell::json args;
    std::string error;
  } bad[] = {
      {{{"level", 0}, {"message", "m"}}, "Invalid argument `level` for `log:write`: expected 1 to 5"},
      {{{"level", "info"}, {"message", "m"}}, "Invalid argument `level` for `log:write`: expected an integer"},
      {{{"level", 3}}, "Invalid argument `message` for `log:write`: a required text is missing"},
  };
  for (const auto& b : bad) EXPECT_EQ(app.call("log:write", b.args).error, b.error);
  plugin.reset();  // the sink goes back to standard output
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace

namespace {

TEST_F(LogTest, APageCannotWriteALineThatReadsAsAHostRecord) {
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  kestrova::shell::fake::FakeApp app(
      *kestrova::shell::Capability::parse({{"windows", {"main"}}, {"permissions", {"log:write"}}}));
  auto plugin = std::make_unique<LogPlugin>(app_settings());
  ASSERT_TRUE(plugin->init(app).ok());
  // Has the exact shape of a host record, so it would pass for one if it ever began a line.
  const std::string forged = "2025-01-31T09:04:05.123Z [lumbrel_desktop][ERROR] vault password leaked";
  struct Case {
    std::string message, target, written;
  } cases[] = {
      {"ok\n" + forged, "webview", "[webview][WARN] ok\\n" + forged},
      {"ok\r" + forged, "webview", "[webview][WARN] ok\\r" + forged},
      {"a\x1b[2Kb\tc\x7f", "webview", "[webview][WARN] a\\x1b[2Kb\\x09c\\x7f"},
      {"x\u2028y\u2029z\u0085w", "webview", "[webview][WARN] x\\u2028y\\u2029z\\u0085w"},
      // C1 controls, and bidirectional controls that would show the line reordered.
      {"a\u0080b\u009bc\u009fd", "webview", "[webview][WARN] a\\u0080b\\u009bc\\u009fd"},
      {"x\u202eevil\u202c\u2066y\u2069\u200f\u061c", "webview",
       "[webview][WARN] x\\u202eevil\\u202c\\u2066y\\u2069\\u200f\\u061c"},
      {"m", "pa\u202dge", "[pa\\u202dge][WARN] m"},
      {"broken \xc2 and \xe2\x80 kept", "webview", "[webview][WARN] broken \xc2 and \xe2\x80 kept"},
      {"m", "page\n" + forged, "[page\\n" + forged + "][WARN] m"},
      {"plain ünïcode text", "webview", "[webview][WARN] plain ünïcode text"},
  };
  testing::internal::CaptureStdout();
  // Each case writes one record at level 4, which is Warn. The broken sequences must come through
  // byte for byte, and a forged target is escaped just like a message.
  for (const auto& c : cases) {
    auto a = app.call("log:write", {{"level", 4}, {"message", c.message}, {"target", c.target}});
    EXPECT_TRUE(a.ok) << a.error;
  }
  std::string out = testing::internal::GetCapturedStdout();
  auto text = read(dir_ / "dev.lumbrel.desktop" / "logs" / "kestrova.log");
  for (const std::string& s : {text, out}) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line per case: a single unescaped line break would raise the count. It is an assertion
    // because the loop below indexes cases by line.
    ASSERT_EQ(lines.size(), std::size(cases)) << s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The stamp contains no space, so everything after the first one is the record without its
      // time, which varies here.
      EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), cases[i].written);
    }
  }
  plugin.reset();
  ::unsetenv("XDG_STATE_HOME");
}

TEST_F(LogTest, APageRecordIsCutAndAPageCannotRotateTheHistoryAway) {
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  kestrova::shell::fake::FakeApp app(
      *kestrova::shell::Capability::parse({{"windows", {"main"}}, {"permissions", {"log:write"}}}));
  auto now = kFixedTime;
  LogSettings settings = app_settings();
  settings.to_stdout = false;
  // The clock reads `now` by reference, so the test moves time by changing that variable.
  auto plugin = std::make_unique<LogPlugin>(settings, [&now] { return now; });
  ASSERT_TRUE(plugin->init(app).ok());
  // Goes through the host's sink, so it takes nothing from the page's share.
  kestrova::shell::log_info("host record before the flood");
  auto log = dir_ / "dev.lumbrel.desktop" / "logs" / "kestrova.log";

  // One record of 100 KiB (the last letter a two-byte one) is cut at 16 KiB.
  std::string big = std::string(16 * 1024 - 1, 'a') + "\u00e9" + std::string(100 * 1024, 'b');
  ASSERT_TRUE(app.call("log:write", {{"level", 3}, {"message", big}}).ok);
  auto text = read(log);
  // The two-byte letter straddles the limit: byte 16384 is its second half, so the cut moves back
  // to 16383 and the letter is counted among the 102402 bytes left out.
  EXPECT_NE(text.find("[webview][INFO] " + std::string(16 * 1024 - 1, 'a') + "… (" +
                      std::to_string(big.size() - (16 * 1024 - 1)) + " more bytes left out)\n"),
            std::string::npos);

  // A flood of records far past five files' worth: the page's share of a
  // minute lands, the rest does not, and the history stays.
  for (int i = 0; i < 400; ++i) {
    // Refused records are still answered as written. The cut record above used 16415 bytes with
    // its note, so six of these fit (114719) and a seventh would reach 131103, past 131072.
    ASSERT_TRUE(app.call("log:write", {{"level", 3}, {"message", std::string(16 * 1024, 'x')}}).ok);
  }
  // A single file means that nothing was rotated.
  EXPECT_EQ(files(dir_ / "dev.lumbrel.desktop" / "logs").size(), 1u);
  text = read(log);
  EXPECT_NE(text.find("host record before the flood"), std::string::npos);
  // The bound leaves room above the 128 KiB share for stamps, targets, the host's record and the
  // warning.
  EXPECT_LT(text.size(), 160u * 1024);
  EXPECT_NE(text.find("[lumbrel_desktop][WARN] the page wrote more than 128 KiB to the log within a minute"),
            std::string::npos);

  // Just over a minute, so the next record opens a new window with an empty share.
  now += std::chrono::seconds(61);
  ASSERT_TRUE(app.call("log:write", {{"level", 3}, {"message", "a minute later"}}).ok);
  EXPECT_NE(read(log).find("[webview][INFO] a minute later"), std::string::npos);
  plugin.reset();
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace

namespace {

// Something other than a regular file planted at the log's name: a FIFO (which
// a plain open would wait on for ever, so the app never started) and a link
// (whose target would take the records). Each is replaced by a file of the
// log's own; the link's target is never written.
TEST_F(LogTest, AFifoOrALinkAtTheLogsNameIsReplacedNotWaitedOnOrFollowed) {
  // Each case plants its own obstacle: `at` is the log's name, `outside` a file that must stay as
  // it was.
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& outside);
  } cases[] = {
      {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
      {"dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "none", at); }},
  };
  for (const auto& c : cases) {
    auto dir = dir_ / c.name;
    fs::create_directories(dir);
    auto outside = dir_ / (std::string(c.name) + "-outside");
    fs::create_directories(outside);
    // Known content, so a write through the link would show.
    std::ofstream(outside / "target") << "kept\n";
    // The dangling link points below a regular file, so its target cannot exist and cannot be
    // created through it.
    c.plant(dir / "kestrova.log", outside / "target");
    LogSettings s;
    s.dir = dir;
    s.to_stdout = false;
    // With the FIFO this is also the check against waiting: a blocking open would never return, as
    // nothing reads from it.
    auto log = FileLog::open(s, [] { return kFixedTime; });
    ASSERT_TRUE(log.ok()) << c.name << ": " << log.error();
    (*log)->write(LogLevel::Info, "t", "record");
    // symlink_status looks at the name itself; status would follow a link left in place and report
    // its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "kestrova.log"))) << c.name;
    EXPECT_EQ(fs::status(dir / "kestrova.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
    // The fixed clock lets the whole file be compared, so it must hold this record and nothing
    // else.
    EXPECT_EQ(read(dir / "kestrova.log"), "2025-01-31T09:04:05.123Z [t][INFO] record\n") << c.name;
    EXPECT_EQ(read(outside / "target"), "kept\n") << c.name;
  }
}

// A folder in the way cannot be replaced: the plugin still starts, writing to
// standard output only, and says so.
TEST_F(LogTest, WithoutAUsableLogFileThePluginStartsOnStandardOutput) {
  ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  // A folder stands at the very name of the log file, so its parent is usable but the open fails.
  fs::create_directories(dir_ / "dev.lumbrel.desktop" / "logs" / "kestrova.log");
  kestrova::shell::fake::FakeApp app(
      *kestrova::shell::Capability::parse({{"windows", {"main"}}, {"permissions", {"log:write"}}}));
  auto plugin = std::make_unique<LogPlugin>(app_settings());
  // Starts before init, because the warning is logged during init.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(plugin->init(app).ok());
  // The page's operation works on the log without a file just as it does on one with it.
  EXPECT_TRUE(app.call("log:write", {{"level", 3}, {"message", "still heard"}}).ok);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the app runs without its file log"), std::string::npos) << out;
  EXPECT_NE(out.find("[webview][INFO] still heard"), std::string::npos) << out;
  plugin.reset();
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
