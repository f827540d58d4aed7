/*
 * Drives the SQL plugin through a fake application and compares its answers, its error sentences
 * and the files it leaves on disk. Calls enter as the page's do, as an operation name with JSON
 * arguments. They pass through the registry to the plugin, which runs them on the database's
 * queue; raw SQLite connections opened beside it plant content or check what was committed. The
 * fixture holds the folder, the fake application and the plugin, and a restart of the plugin keeps
 * the folder, so what one instance stored is there for the next. Several cases change limits,
 * capabilities or mounts, and where queue threads must inherit the change it has to come before
 * the plugin starts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <linux/capability.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "plugins/sql/sql_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"
#include "shell/core/utf8.h"

using namespace kestrova;
using namespace kestrova::plugins::sql;
using shell::json;

namespace {

// Shared state for the plugin's cases: a folder, the current database name, the fake application
// and the plugin. The helpers put the database name into their calls and check whether each
// succeeded, so a case needs to state only the statement and the expected answer.
class SqlPluginTest : public ::testing::Test {
 protected:
  // Starts with no preload and a default guard. A case that needs either calls start again, which
  // replaces this first instance.
  void SetUp() override { start({}); }

  // May be called many times in one case. The old plugin goes before the application it was
  // initialised with is replaced, and the data folder stays, so the new instance meets the files
  // the old one left. The assertion on init ends only this function, not the calling test.
  void start(std::vector<std::string> preload, SqlGuard guard = {}) {
    plugin.reset();
    app = std::make_unique<shell::fake::FakeApp>(shell::fake::config_capability());
    plugin = std::make_unique<SqlPlugin>(dir.path / "data", std::move(preload), std::move(guard));
    ASSERT_TRUE(plugin->init(*app).ok());
  }

  // Uses EXPECT, since a function that returns a value cannot use ASSERT. After a failure the case
  // therefore goes on with whatever value the answer holds, and the message carries the operation,
  // its arguments and the error.
  json ok(const std::string& op, const json& args) {
    auto a = app->call(op, args);
    EXPECT_TRUE(a.ok) << op << " " << args.dump() << ": " << a.error;
    return a.value;
  }
  // The mirror of ok: records a failure when the call succeeded, and hands back the error text so
  // that the caller can check the sentence, not merely that something went wrong.
  std::string fails(const std::string& op, const json& args) {
    auto a = app->call(op, args);
    EXPECT_FALSE(a.ok) << op << " " << args.dump() << " answered " << a.value.dump();
    return a.error;
  }
  // Reads the database name from the db member at each call, so assigning db points exec, select,
  // load and batch_args at another database together. The answer is the object with rowsAffected
  // and lastInsertId.
  json exec(const std::string& q, json values = json::array()) {
    return ok("sql:execute", {{"db", db}, {"query", q}, {"values", values}});
  }
  json select(const std::string& q, json values = json::array()) {
    return ok("sql:select", {{"db", db}, {"query", q}, {"values", values}});
  }
  // A load answers the name it was given. The opening runs on the database's queue, and waiting
  // for the answer here means the connection is open when the next line runs.
  void load() { EXPECT_EQ(ok("sql:load", {{"db", db}}), db); }
  // sql:batch's arguments for {query, values, orFail} statements, sent as the
  // page's driver sends them: each distinct text and value once, and each
  // statement as [query index, value index…], or, with a check, as an object
  // naming its query by index. A query that is not a text is sent as it is.
  json batch_args(const json& statements) {
    // Two inserts of one text with the values "a" and "b" become queries [Q], values ["a","b"] and
    // statements [[0,0],[0,1]]: the text is stored once, and each row starts with its query's
    // index.
    json queries = json::array();
    json table = json::array();
    // Finds an equal entry or appends one, and answers its index. Equality is the JSON library's,
    // in which 1 and 1.0 are equal, so such a pair would share the entry of whichever came first.
    auto index = [](json& list, const json& item) {
      auto at = std::find(list.begin(), list.end(), item);
      if (at != list.end()) return at - list.begin();
      list.push_back(item);
      return static_cast<std::ptrdiff_t>(list.size() - 1);
    };
    json sent = json::array();
    // Takes each statement by value, because the object is changed or moved into the outgoing list
    // while the caller's list is const.
    for (json statement : statements) {
      // Malformed statements go through untouched, so the plugin's own refusal of something like
      // {query: 7} can be tested. Without this check the helper would index a number as if it were
      // a query text.
      if (!statement.is_object() || !statement.contains("query") || !statement["query"].is_string()) {
        sent.push_back(std::move(statement));
        continue;
      }
      auto query = index(queries, statement["query"]);
      // A statement with a check keeps its object form: only the query text is swapped for its
      // index, while its values stay inline and do not enter the shared table.
      if (statement.contains("orFail")) {
        statement["query"] = query;
        sent.push_back(std::move(statement));
        continue;
      }
      // The braces make a one-element list holding the query's index; the value indexes follow in
      // placeholder order. A statement without values sends just [query index].
      json row = {query};
      for (const auto& value : statement.value("values", json::array())) row.push_back(index(table, value));
      sent.push_back(std::move(row));
    }
    return {{"db", db}, {"queries", queries}, {"values", table}, {"statements", sent}};
  }
  // Written into the file by a connection of its own, as something other than
  // the page could; the page's connection sees it at its next statement.
  void plant(const std::string& sql) {
    // Always opens test.sqlite, whatever db holds. This connection has none of the plugin's rules,
    // so it can create the triggers and views that the plugin refuses. The error text belongs to
    // SQLite and is released with sqlite3_free, which accepts null.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path / "data" / "test.sqlite").c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << sql;
    sqlite3_free(err);
    sqlite3_close(raw);
  }
  // What another connection reads: only what the page's writes committed.
  std::int64_t committed_count(const std::string& table) {
    // Opened separately because a connection sees its own uncommitted rows, while another one does
    // not. The answer -1 means the table could not be read, which no real count can equal;
    // finalizing a statement that was not prepared is harmless.
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((dir.path / "data" / "test.sqlite").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(raw, ("select count(*) from " + table).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return n;
  }

  // The order of these members matters: they are destroyed in reverse, so the plugin ends first,
  // then the application it answers through, and the folder holding the open files last.
  shell::fake::TempDir dir{"kestrova-sql"};
  // The name the helpers send. A case may assign another one, but plant and committed_count stay
  // with test.sqlite.
  std::string db = "sqlite:test.sqlite";
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<SqlPlugin> plugin;
};

TEST_F(SqlPluginTest, LoadCreatesTheFolderAndTheFileInsideIt) {
  // Starting the plugin without a preload must leave the disk alone; the folder is made by the
  // load. The table is created before the file is looked for, since SQLite writes nothing into a
  // new database until its first change.
  ASSERT_FALSE(std::filesystem::exists(dir.path / "data"));
  load();
  exec("create table t (x integer)");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path / "data" / "test.sqlite"));
}

TEST_F(SqlPluginTest, NamesThatLeaveTheFolderOrLackThePrefixAreRefused) {
  // The vault's snapshot beside the database must not become one.
  std::filesystem::create_directories(dir.path / "data");
  // A file with known content under one of the refused names. If the name were accepted, opening
  // or setting aside this file could change it, which the comparison after the loop would show.
  std::ofstream(dir.path / "data" / "github-token.stronghold") << "sealed";
  // The names break different rules: no prefix, another prefix, nothing after the prefix, a path
  // with a separator, the parent folder, a bare extension, and endings other than .sqlite, the
  // journal's -wal among them.
  for (std::string name : {"test.sqlite", "sqlite:", "sqlite:../up.sqlite", "sqlite:/tmp/abs.sqlite",
                           "sqlite:sub/inner.sqlite", "sqlite:..", "mysql:x", "sqlite:github-token.stronghold",
                           "sqlite:test.sqlite-wal", "sqlite:.sqlite", "sqlite:notes"}) {
    auto error = fails("sql:load", {{"db", name}});
    EXPECT_NE(error.find("Invalid argument `db` for `sql:load`"), std::string::npos) << name << ": " << error;
  }
  // An error sentence alone would not prove that nothing was touched. These checks show that the
  // refusal came before any file was created, inside the folder or out of it.
  std::ifstream sealed(dir.path / "data" / "github-token.stronghold");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sealed), {}), "sealed");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / "notes"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "up.sqlite"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/abs.sqlite"));
}

TEST_F(SqlPluginTest, BindsDollarPlaceholdersByNumberNotByPosition) {
  load();
  exec("create table pair (a text, b text)");
  // SQLite treats $2 and $1 as names and numbers them by first appearance, so here $2 is its
  // parameter 1. Binding by position would put "first" into b; binding by the number in the name
  // puts "second" into b and "first" into a.
  exec("insert into pair (b, a) values ($2, $1)", {"first", "second"});
  // One value serves both uses of $1, so the number of values follows the highest placeholder
  // number, not how often placeholders appear.
  exec("insert into pair (a, b) values ($1, $1)", {"same"});
  auto rows = select("select a, b from pair where a = $1 or b = $2 order by rowid", {"first", "same"});
  EXPECT_EQ(rows, json::parse(R"([{"a":"first","b":"second"},{"a":"same","b":"same"}])"));
}

TEST_F(SqlPluginTest, ValuesKeepTheirTypesBothWays) {
  load();
  // Column n has no declared type, so SQLite applies no conversion there and typeof() reports the
  // type that was bound. The typed columns are for the second half, where conversion is what is
  // being looked at.
  exec("create table v (t text, i integer, r real, n, blob_col blob)");
  struct Case {
    const char* label;
    json value;
    const char* stored_type;  // typeof() in the untyped column n
    json read_back;
  } cases[] = {
      {"whole number", 123, "integer", 123},
      {"large whole number", std::int64_t{4611686018427387904}, "integer", std::int64_t{4611686018427387904}},
      {"negative", -7, "integer", -7},
      {"fraction", 1.5, "real", 1.5},
      {"true", true, "integer", 1},
      {"false", false, "integer", 0},
      {"null", nullptr, "null", nullptr},
      {"text", "héllo", "text", "héllo"},
      {"object as JSON text", json{{"k", 1}}, "text", R"({"k":1})"},
  };
  for (const auto& c : cases) {
    exec("delete from v");
    // The list is spelled out with json::array because the value is JSON itself: bare braces
    // around a single JSON value may be read as a copy of it instead of a list of one.
    exec("insert into v (n) values ($1)", json::array({c.value}));
    auto row = select("select n, typeof(n) as kind from v");
    ASSERT_EQ(row.size(), 1u) << c.label;
    // The stored type needs its own check. The JSON library finds 123 and 123.0 equal, so
    // comparing the value read back would not notice a whole number stored as a real.
    EXPECT_EQ(row[0]["kind"], c.stored_type) << c.label;
    EXPECT_EQ(row[0]["n"], c.read_back) << c.label;
  }
  // A whole number into a text column is the text "123", not "123.0".
  exec("delete from v");
  // Blob bytes are written as a literal and come back as a list of numbers, x'00ff10' as
  // [0,255,16]. The column n is left out on purpose and must read back as null.
  exec("insert into v (t, i, r, blob_col) values ($1, $2, $3, x'00ff10')", {123, 42, 2.25});
  auto row = select("select * from v")[0];
  EXPECT_EQ(row["t"], "123");
  // Asked separately, since comparing with 42 would also pass for 42.0.
  EXPECT_TRUE(row["i"].is_number_integer());
  EXPECT_EQ(row["i"], 42);
  EXPECT_EQ(row["r"], 2.25);
  EXPECT_EQ(row["n"], nullptr);
  EXPECT_EQ(row["blob_col"], json::array({0, 255, 16}));
}

TEST_F(SqlPluginTest, SelectKeysRowsByColumnNameOrAliasInRowOrder) {
  load();
  exec("create table t (id integer primary key, name text)");
  // The id is the row's own key, so a plain scan would give 1, 2, 3. The expected 3, 2, 1
  // therefore shows that the answer keeps the order the query asked for.
  for (int i = 3; i >= 1; --i) exec("insert into t (id, name) values ($1, $2)", {i, "n" + std::to_string(i)});
  auto rows = select("select id, name as label from t order by id desc");
  EXPECT_EQ(rows, json::parse(R"([{"id":3,"label":"n3"},{"id":2,"label":"n2"},{"id":1,"label":"n1"}])"));
  // A query without rows answers an empty list, not null, so the page can loop over the answer
  // without a check.
  EXPECT_EQ(select("select * from t where id > $1", {10}), json::array());
  // Text that is not UTF-8 still reaches the page, with the bad bytes replaced.
  EXPECT_EQ(select("select cast(x'41ff42' as text) as s")[0]["s"],
            "A\xEF\xBF\xBD"
            "B");
}

// Rows reach the page as JSON text written by the plugin itself: every value
// must come out as valid JSON that reads back as the stored value.
TEST_F(SqlPluginTest, SelectWritesEveryKindOfValueAsJsonThatReadsBack) {
  load();
  struct Case {
    const char* label;
    const char* expression;
    json expected;
  };
  // The control characters are built with an explicit length of 10, because the first is a NUL and
  // would end a plain literal. The broken sequences hold 1 + 2 + 3 + 1 bad bytes, so seven
  // replacement marks are expected before the A. Infinity has no form in JSON and comes out as
  // null.
  const std::vector<Case> cases = {
      {"quote and backslash", R"('say "hi" \ there')", R"(say "hi" \ there)"},
      {"control characters", "char(0, 1, 8, 9, 10, 12, 13, 27, 31, 127)",
       std::string("\0\x01\b\t\n\f\r\x1b\x1f\x7f", 10)},
      {"line and paragraph separators", "char(8232, 8233)", "\u2028\u2029"},
      {"four-byte character", "char(128512)", "\U0001F600"},
      {"broken sequences", "cast(x'c3' || x'e282' || x'eda080' || x'f8' || x'41' as text)",
       "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
      {"largest integer", "9223372036854775807", json(std::int64_t{9223372036854775807})},
      {"smallest integer", "-9223372036854775807 - 1", json(std::numeric_limits<std::int64_t>::min())},
      {"fraction", "0.1", 0.1},
      {"large real", "1.5e300", 1.5e300},
      {"negative real", "-2.5e-8", -2.5e-8},
      {"infinity", "9e999", nullptr},
      {"null", "null", nullptr},
      {"empty blob", "x''", json::array()},
      {"empty text", "''", ""},
  };
  for (const auto& c : cases) {
    // The second column follows the value under test, so a value that was closed or escaped badly
    // would spoil it too, even if the first column happened to read well.
    auto rows = select(std::string("select ") + c.expression + " as v, 1 as after");
    ASSERT_EQ(rows.size(), 1u) << c.label;
    EXPECT_EQ(rows[0]["v"], c.expected) << c.label;
    EXPECT_EQ(rows[0]["after"], 1) << c.label;
  }
  // Odd column names, a repeated name (the last wins, as in the page) and no columns at all.
  EXPECT_EQ(select(R"(select 1 as "a""b\", 2 as "x", 3 as "x")"), json::parse(R"([{"a\"b\\":1,"x":3}])"));
  exec("create table e (x integer)");
  exec("insert into e values (1), (2)");
  EXPECT_EQ(select("select count(*) as n from e where x > $1", {0}), json::parse(R"([{"n":2}])"));
}

// A JSON select hands the page SQLite's own JSON as it is: the list of the
// column's values, nested values intact, in row order.
TEST_F(SqlPluginTest, AJsonSelectAnswersTheListOfItsJsonValues) {
  load();
  exec("create table t (id integer primary key, name text)");
  // Each name holds a quote, such as n"3, which SQLite escapes when it builds the JSON. Escaping
  // it a second time, or not at all, would change or break the answer.
  for (int i = 1; i <= 3; ++i) exec("insert into t (id, name) values ($1, $2)", {i, "n\"" + std::to_string(i)});
  auto json_select = [&](const std::string& q, json values = json::array()) {
    return ok("sql:select", {{"db", db}, {"query", q}, {"values", values}, {"json", true}});
  };
  // Rows 3 and 2 match, and each value stands in the answer as a list with its inner list intact.
  // Had the plugin treated the column as ordinary text, the answer would hold two strings instead.
  EXPECT_EQ(json_select("select json_array(id, name, json_array(id * 2)) from t where id >= $1 order by id desc", {2}),
            json::parse(R"([[3,"n\"3",[6]],[2,"n\"2",[4]]])"));
  // json_group_array gives one row holding [1,2,3], and the answer is the list of rows, hence the
  // two levels of brackets.
  EXPECT_EQ(json_select("select json_group_array(id) from t"), json::parse("[[1,2,3]]"));
  // SQL null becomes JSON null and still takes its place in the list; a query with no rows gives
  // an empty one.
  EXPECT_EQ(json_select("select null"), json::parse("[null]"));
  EXPECT_EQ(json_select("select 1 from t where id > 10"), json::array());
}

TEST_F(SqlPluginTest, AJsonSelectRefusesWhatIsNotOneColumnOfJsonText) {
  load();
  struct Case {
    const char* query;
    const char* error;
  };
  // Values are joined into one list as they stand, so the text 1,2 would turn one row into two
  // values, [1,2], and 1],[2 would close the list early. That is why each value must be complete
  // JSON on its own.
  for (const Case& c : {
           Case{"select 1, 2", "A JSON select must answer exactly one column."},
           // Texts that would change the answer's shape if they were written as they are.
           Case{"select '1],[2'", "A value of this JSON select is not JSON text."},
           Case{"select '1,2'", "A value of this JSON select is not JSON text."},
           Case{"select 'plain'", "A value of this JSON select is not JSON text."},
           Case{"select cast(x'22ff22' as text)", "A value of this JSON select is not JSON text."},
           Case{"select x'5b5d'", "A value of this JSON select is not JSON text."},
           // Texts json_valid passes that the page's parser would refuse, failing the whole answer.
           Case{"select cast(x'5b315d00' as text)",
                "A value of this JSON select holds a NUL byte, which JSON text cannot hold."},
           Case{"select cast(x'5b315d002c7b' as text)",
                "A value of this JSON select holds a NUL byte, which JSON text cannot hold."},
           Case{"select cast(x'efbbbf5b315d' as text)",
                "A value of this JSON select starts with a byte-order mark, which JSON text may not carry."},
       }) {
    EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", c.query}, {"json", true}}), c.error) << c.query;
  }
  // The json flag must be a boolean; a text is refused as an argument, not read as true. Sending
  // false is the same as leaving the flag out.
  EXPECT_NE(fails("sql:select", {{"db", db}, {"query", "select 1"}, {"json", "yes"}}).find("Invalid argument `json`"),
            std::string::npos);
  // The plain form is unchanged beside it.
  EXPECT_EQ(ok("sql:select", {{"db", db}, {"query", "select 1 as one"}, {"json", false}}),
            json::parse(R"([{"one":1}])"));
}

TEST_F(SqlPluginTest, ExecuteReportsRowsAffectedAndLastInsertId) {
  load();
  EXPECT_EQ(exec("create table t (id integer primary key, x integer)"),
            json::parse(R"({"rowsAffected":0,"lastInsertId":0})"));
  // The explicit ids that follow show that lastInsertId is the row's key and not a count: a single
  // insert of ids 41 and 42 reports 2 rows and the last id, 42.
  EXPECT_EQ(exec("insert into t (x) values ($1)", {10}), json::parse(R"({"rowsAffected":1,"lastInsertId":1})"));
  EXPECT_EQ(exec("insert into t (id, x) values (41, 1), (42, 2)"),
            json::parse(R"({"rowsAffected":2,"lastInsertId":42})"));
  // The table now holds x = 10, 1 and 2. The condition x < 5 matches the last two, so two changes
  // are reported, not three.
  EXPECT_EQ(exec("update t set x = x + 1 where x < $1", {5})["rowsAffected"], 2);
  EXPECT_EQ(exec("update t set x = 0 where id = -1")["rowsAffected"], 0);
  // A statement that changes no rows does not repeat the previous count.
  EXPECT_EQ(exec("create index t_x on t (x)")["rowsAffected"], 0);
  // All three rows count even though the statement has no condition, which SQLite handles with a
  // faster path of its own.
  EXPECT_EQ(exec("delete from t")["rowsAffected"], 3);
  // A pragma that yields rows is stepped through.
  EXPECT_EQ(exec("pragma journal_mode = wal")["rowsAffected"], 0);
  EXPECT_EQ(select("pragma journal_mode")[0]["journal_mode"], "wal");
}

TEST_F(SqlPluginTest, EveryConnectionHasForeignKeysABusyTimeoutAndNormalSync) {
  load();
  struct Case {
    const char* pragma;
    const char* column;
    int expected;
  } cases[] = {
      {"pragma foreign_keys", "foreign_keys", 1},
      {"pragma busy_timeout", "timeout", kBusyTimeoutMs},
      {"pragma synchronous", "synchronous", 1},
      {"pragma cache_size", "cache_size", -16384},
  };
  // These are settings of a connection, so they have to be read through the plugin's own; a raw
  // connection would show SQLite's defaults. Synchronous 1 is NORMAL, and a negative cache size is
  // in KiB, so -16384 means 16 MiB.
  for (const auto& c : cases) EXPECT_EQ(select(c.pragma)[0][c.column], c.expected) << c.pragma;

  exec("create table parent (id integer primary key)");
  exec(
      "create table child (id integer primary key, parent_id integer not null references parent(id) on delete "
      "cascade)");
  exec("insert into parent (id) values (1), (2)");
  exec("insert into child (parent_id) values (1), (1), (2)");
  // Deleting parent 1 also removes its two children through the cascade, but SQLite's change count
  // leaves out rows removed by foreign key actions, so 1 is reported. The one child left belongs
  // to parent 2.
  EXPECT_EQ(exec("delete from parent where id = $1", {1})["rowsAffected"], 1);
  EXPECT_EQ(select("select count(*) as n from child")[0]["n"], 1);
  // Parent 99 does not exist, so the insert passes only if foreign keys are off, which is SQLite's
  // usual default for a new connection.
  auto error = fails("sql:execute", {{"db", db}, {"query", "insert into child (parent_id) values (99)"}});
  EXPECT_NE(error.find("FOREIGN KEY constraint failed"), std::string::npos) << error;
}

TEST_F(SqlPluginTest, TextsWithoutExactlyOneStatementFailBeforeAnythingRuns) {
  load();
  exec("create table t (x integer)");
  struct Case {
    const char* query;
    const char* error;  // empty: accepted
  } cases[] = {
      {"", "holds no statement"},
      {"   \n\t", "holds no statement"},
      {"-- only a comment", "holds no statement"},
      {"/* only a block */", "holds no statement"},
      {"/* unterminated", "holds no statement"},
      {";;", "holds no statement"},
      {"insert into t values (1); insert into t values (2)", "more than one statement"},
      {"insert into t values (1); garbage", "more than one statement"},
      {"insert into t values (1);;\n  select 1", "more than one statement"},
      {"insert into t values (1) /* note */ ; -- done\n", ""},
      {";  insert into t values (1);", ""},
  };
  // Each text goes through both operations, since both must apply the one-statement rule. The
  // refused texts with two statements begin with a valid insert, so a plugin that ran statements
  // as it found them would leave extra rows for the final count.
  for (const auto& c : cases) {
    for (const char* op : {"sql:execute", "sql:select"}) {
      auto a = app->call(op, {{"db", db}, {"query", c.query}});
      // An empty error marks a text that must be accepted. Comments, blanks and stray semicolons
      // around one statement do not count as a second one.
      if (*c.error == '\0') {
        EXPECT_TRUE(a.ok) << op << " " << c.query << ": " << a.error;
      } else {
        ASSERT_FALSE(a.ok) << op << " " << c.query;
        EXPECT_NE(a.error.find(c.error), std::string::npos) << c.query << ": " << a.error;
      }
    }
  }
  // Only the accepted texts ran (two of them, each through execute and select).
  EXPECT_EQ(select("select count(*) as n from t")[0]["n"], 4);
}

TEST_F(SqlPluginTest, BadPlaceholdersAndDatabaseErrorsAreClearFailures) {
  load();
  exec("create table t (x)");
  struct Case {
    const char* query;
    json values;
    const char* error;
  } cases[] = {
      {"insert into t values ($1)", json::array(), "The placeholder $1 has no value: 0 values were given."},
      {"insert into t values ($2)", json::array({1}), "The placeholder $2 has no value: 1 value was given."},
      {"insert into t values (?)", json::array({1}), "The placeholder ? is not supported"},
      {"insert into t values (:x)", json::array({1}), "The placeholder :x is not supported"},
      {"insert into t values ($0)", json::array({1}), "The placeholder $0 is not supported"},
      {"select * from missing", json::array(), "no such table: missing"},
      {"selec 1", json::array(), "syntax error"},
  };
  // The first cases differ in how the placeholder fails: a number beyond the values given, a form
  // without a number, and $0, since numbering starts at 1. The last two show SQLite's own messages
  // reaching the page.
  for (const auto& c : cases) {
    auto error = fails("sql:execute", {{"db", db}, {"query", c.query}, {"values", c.values}});
    EXPECT_NE(error.find(c.error), std::string::npos) << c.query << ": " << error;
  }
  // Had a missing value been bound as null, the first insert would have left a row. The empty
  // table shows that each case failed before it wrote.
  EXPECT_EQ(select("select count(*) as n from t")[0]["n"], 0);
  // Extra values beyond the placeholders are ignored.
  exec("insert into t values ($1)", {1, 2});
  EXPECT_EQ(select("select x from t"), json::parse(R"([{"x":1}])"));

  // These cases send the whole argument object, because exec and select fill in the database and
  // the values themselves and so could not leave one out or send the wrong kind.
  struct ArgCase {
    json args;
    const char* error;
  } arg_cases[] = {
      {{{"query", "select 1"}}, "Invalid argument `db` for `sql:execute`"},
      {{{"db", db}}, "Invalid argument `query` for `sql:execute`"},
      {{{"db", db}, {"query", "select 1"}, {"values", "1"}}, "Invalid argument `values` for `sql:execute`"},
      {{{"db", "sqlite:never.sqlite"}, {"query", "select 1"}}, "The database sqlite:never.sqlite is not loaded."},
  };
  for (const auto& c : arg_cases) {
    auto error = fails("sql:execute", c.args);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.args.dump() << ": " << error;
  }
}

// Each database keeps a worker thread and a file: a page cannot load without end.
TEST_F(SqlPluginTest, LoadsStopAtTheCapAndTheLoadedOnesStayUsable) {
  // With a cap of 8 this loads n0 to n7, which is exactly the cap; the next new name is the first
  // to be refused.
  for (std::size_t i = 0; i < kMaxDatabases; ++i) {
    std::string name = "sqlite:n" + std::to_string(i) + ".sqlite";
    EXPECT_EQ(ok("sql:load", {{"db", name}}), name);
  }
  EXPECT_EQ(
      fails("sql:load", {{"db", "sqlite:one-more.sqlite"}}),
      "Invalid argument `db` for `sql:load`: the app keeps at most 8 databases, and sqlite:one-more.sqlite would be "
      "one more");
  // The refusal has to come before the file is opened, or every refused name would leave an empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / "one-more.sqlite"));
  EXPECT_EQ(ok("sql:load", {{"db", "sqlite:n0.sqlite"}}), "sqlite:n0.sqlite") << "a loaded name loads again";
  // Closing frees the connections but keeps the entries and their queues, so the closed names
  // still hold their places. That is why n7 can open again with the cap reached: it takes its old
  // entry and needs no new one.
  EXPECT_EQ(ok("sql:close", json::object()), true);
  EXPECT_EQ(ok("sql:load", {{"db", "sqlite:n7.sqlite"}}), "sqlite:n7.sqlite") << "a closed name opens again";
  EXPECT_EQ(ok("sql:select", {{"db", "sqlite:n7.sqlite"}, {"query", "select 1 as one"}}),
            json::parse(R"([{"one":1}])"));
}

TEST_F(SqlPluginTest, ASecondLoadReturnsTheOpenConnection) {
  load();
  // A temporary table lives only in its own connection.
  exec("create temp table scratch (x)");
  // If the second load opened a fresh connection, this table would be gone and the select after it
  // would fail with "no such table".
  exec("insert into scratch values (1)");
  load();
  EXPECT_EQ(select("select x from scratch"), json::parse(R"([{"x":1}])"));
}

TEST_F(SqlPluginTest, CloseEndsTheConnectionAndALaterLoadOpensANewOne) {
  load();
  exec("create temp table scratch (x)");
  exec("create table kept (x)");
  // After a close, a statement meets the same sentence as for a database that was not loaded at
  // all, so the page has one case to handle. The temporary table ends with the connection, while
  // the ordinary one is in the file and comes back.
  EXPECT_EQ(ok("sql:close", {{"db", db}}), true);
  EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", "select 1"}}), "The database sqlite:test.sqlite is not loaded.");
  load();
  EXPECT_NE(fails("sql:select", {{"db", db}, {"query", "select * from scratch"}}).find("no such table"),
            std::string::npos);
  EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 0);
  // Without a name every database closes.
  EXPECT_EQ(ok("sql:load", {{"db", "sqlite:other.sqlite"}}), "sqlite:other.sqlite");
  // Arguments without a db mean every database, so the two loaded ones are checked in turn.
  EXPECT_EQ(ok("sql:close", json::object()), true);
  EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", "select 1"}}), "The database sqlite:test.sqlite is not loaded.");
  EXPECT_EQ(fails("sql:select", {{"db", "sqlite:other.sqlite"}, {"query", "select 1"}}),
            "The database sqlite:other.sqlite is not loaded.");
}

TEST_F(SqlPluginTest, StatementsOfOneDatabaseRunInArrivalOrderOffTheMainThread) {
  load();
  exec("create table log (seq integer)");
  // Dispatch everything before running any answer, as the page does with
  // un-awaited calls.
  constexpr int kCalls = 200;
  // Guards what the answer callbacks write, since they run on the queue's thread. The flags need
  // it as well: vector<bool> packs several of them into one word.
  std::mutex m;
  std::vector<bool> done(kCalls, false);
  int failures = 0;
  int on_main = 0;
  const auto main_thread = std::this_thread::get_id();
  for (int i = 0; i < kCalls; ++i) {
    // The locals are captured by reference, so they must outlive all the answers, while i is
    // copied, as it changes with the loop.
    shell::Reply reply([&, i](shell::Answer a) {
      std::lock_guard lock(m);
      done[i] = true;
      if (!a.ok) ++failures;
      if (std::this_thread::get_id() == main_thread) ++on_main;
    });
    app->registry().dispatch({"main", true}, "sql:execute",
                             {{"db", db}, {"query", "insert into log (seq) values ($1)"}, {"values", {i}}}, reply);
  }
  // Queued behind the 200 inserts, this select is answered only after they have run, so it serves
  // as the wait for all of them. Rows are read by rowid, the order they were written in, which
  // must match the order of dispatch.
  auto rows = select("select seq from log order by rowid");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(rows[i]["seq"], i);
  // Taken although the inserts are over, so that the counters written on the queue's thread are
  // read under the same lock.
  std::lock_guard lock(m);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(on_main, 0);
}

TEST_F(SqlPluginTest, PreloadedDatabasesAreOpenAtStart) {
  // Replaces the instance from SetUp with one that has a preload. The statement below is queued
  // behind the opening that init started, so it needs no load and no wait.
  start({"sqlite:lumbrel.sqlite"});
  db = "sqlite:lumbrel.sqlite";
  // No load call: the preload opened it.
  exec("create table t (x)");
  EXPECT_TRUE(std::filesystem::exists(dir.path / "data" / "lumbrel.sqlite"));
  // Loading a database that the preload already opened must succeed and leave its contents as they
  // are.
  load();
  EXPECT_EQ(select("select count(*) as n from t")[0]["n"], 0);

  // A preload name that is not allowed fails init itself. That differs from an allowed name whose
  // file cannot be opened, which leaves the database unloaded until the page loads it.
  auto bad = std::make_unique<SqlPlugin>(dir.path, std::vector<std::string>{"sqlite:../x"});
  shell::fake::FakeApp other(shell::fake::config_capability());
  EXPECT_FALSE(bad->init(other).ok());
}

std::string file_bytes(const std::filesystem::path& file) {
  // Binary mode and raw stream iterators keep each byte, line ends and NULs included. A file that
  // cannot be opened gives an empty string rather than an error.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real database of some pages, so half of it is a real cut-off file.
std::string a_database_of_pages(const std::filesystem::path& file) {
  // Stores 400 rows of 500 characters, about 200,000 bytes, which at SQLite's default page size of
  // 4096 takes some 50 pages. The connection is closed before the bytes are read, so everything
  // has reached the file.
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "create table t (x text); with recursive n(i) as (select 1 union all select i + 1 from n "
                         "where i < 400) insert into t select printf('%0500d', i) from n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  return file_bytes(file);
}

// Three pages halfway into the file, the header untouched.
void overwrite_middle_pages(const std::filesystem::path& file) {
  // Rounds the middle down to a page boundary. For 49 pages, 200,704 bytes, the half is 100,352,
  // and 100,352 / 4096 rounds down to 24, so writing starts at byte 98,304 and covers 12,288
  // bytes.
  auto size = std::filesystem::file_size(file);
  // Opened for both reading and writing, because opening for writing alone would empty the file
  // first.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>((size / 2 / 4096) * 4096));
  out << std::string(3 * 4096, '\xa5');
}

// One way to damage a file. The bytes that make answers are the state the plugin finds, later
// compared with the file it kept aside.
struct DamagedFile {
  const char* what;
  std::function<std::string(const std::filesystem::path&)> make;  // writes the file, answers its bytes
};

TEST_F(SqlPluginTest, ADamagedFileIsKeptAsideAndANewDatabaseOpens) {
  const DamagedFile cases[] = {
      {"not a database",
       [](const std::filesystem::path& file) {
         std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
         return file_bytes(file);
       }},
      {"half a database",
       [](const std::filesystem::path& file) {
         std::string whole = a_database_of_pages(file);
         std::filesystem::resize_file(file, whole.size() / 2);
         return file_bytes(file);
       }},
      {"pages in the middle overwritten, the header intact",
       [](const std::filesystem::path& file) {
         a_database_of_pages(file);
         overwrite_middle_pages(file);
         return file_bytes(file);
       }},
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.what);
    // Two backups with different times in their names wait in the folder, and the notice must
    // offer the one with the later time. A fresh folder for each case keeps the cases apart.
    shell::fake::TempDir downloads{"kestrova-downloads"};
    std::ofstream(downloads.path / "kestrova-sqlite-backup-20240501123456789.sqlite") << "older";
    std::ofstream(downloads.path / "kestrova-sqlite-backup-20250101000000000.sqlite") << "newer";
    // The previous instance may still have the file open. On Linux a removed file stays usable
    // through its open handles, and start then replaces that instance.
    std::filesystem::remove_all(dir.path / "data");
    std::filesystem::create_directories(dir.path / "data");
    auto file = dir.path / "data" / "test.sqlite";
    std::string bytes = damaged.make(file);
    start({}, SqlGuard{downloads.path});
    // The load succeeds although the file is damaged: the page gets a working store, and what
    // happened to the old file is told only by the notice.
    load();
    json notice = ok("sql:notice", {{"db", db}});
    ASSERT_TRUE(notice.is_object()) << notice.dump();
    std::filesystem::path aside = notice["setAsideTo"].get<std::string>();
    EXPECT_EQ(aside.parent_path(), file.parent_path());
    EXPECT_TRUE(aside.filename().string().starts_with("test-damaged-")) << aside;
    // The damaged file may be the only copy of the user's data, so it has to be moved and not
    // repaired, shortened or rewritten on the way.
    EXPECT_EQ(file_bytes(aside), bytes) << "the old file was not kept as it was";
    EXPECT_EQ(notice["file"], file.string());
    EXPECT_NE(notice["cause"].get<std::string>(), "");
    EXPECT_EQ(notice["backup"], (downloads.path / "kestrova-sqlite-backup-20250101000000000.sqlite").string());
    // The new store is a working, empty database.
    exec("create table fresh (x)");
    // The table t of the old file must be absent, which shows that the open store is a new one and
    // not the damaged file under its old name.
    EXPECT_EQ(select("select count(*) as n from sqlite_master where name = 't'"), json::parse(R"([{"n":0}])"));
  }
}

TEST_F(SqlPluginTest, AStatementThatMeetsDamageIsMarkedAndTheNextLoadKeepsTheFileAside) {
  std::filesystem::create_directories(dir.path / "data");
  auto file = dir.path / "data" / "test.sqlite";
  a_database_of_pages(file);
  start({});
  load();
  EXPECT_EQ(ok("sql:notice", {{"db", db}}), nullptr);
  // The damage is done while the plugin has the database open, after a clean load, so the check
  // made at opening cannot be what finds it.
  overwrite_middle_pages(file);
  // Another writer: the plugin's connection reads the pages from the file again.
  sqlite3* other = nullptr;
  // A committed change by another connection makes the plugin's connection drop the pages it holds
  // in memory. Without it the select could be answered from those and miss the damage. The new
  // table touches the front of the file, not the overwritten middle.
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "create table other_writer (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // There is no index on x, so max(x) has to read every row and is sure to reach the overwritten
  // pages.
  std::string why = fails("sql:select", {{"db", db}, {"query", "select count(*) as n, max(x) from t"}});
  EXPECT_TRUE(why.starts_with("The database file is damaged: ")) << why;
  // The page goes on with what it holds until it loads the store again.
  EXPECT_EQ(ok("sql:notice", {{"db", db}}), nullptr);
  // The failed select only marked the database. Moving the file under a page that still works with
  // it would swap its data unasked, so the move waits for this load, and the notice is null until
  // then.
  load();
  json notice = ok("sql:notice", {{"db", db}});
  ASSERT_TRUE(notice.is_object()) << notice.dump();
  EXPECT_TRUE(std::filesystem::exists(notice["setAsideTo"].get<std::string>()));
  EXPECT_EQ(select("select count(*) as n from sqlite_master where name = 't'"), json::parse(R"([{"n":0}])"));
}

TEST_F(SqlPluginTest, AJournalNameTakenByAnotherKindOfFileIsNamed) {
  // Each case puts something other than a regular file at a journal name. A FIFO is a telling
  // choice, as opening one can wait for a partner at its other end; the plugin has to look at the
  // name before SQLite opens it.
  struct Case {
    const char* suffix;
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  } cases[] = {
      {"-shm", "a named pipe (FIFO)",
       [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"-wal", "a symbolic link",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("/tmp/elsewhere.sqlite-wal", at); }},
  };
  for (const auto& planted : cases) {
    SCOPED_TRACE(planted.suffix);
    std::filesystem::remove_all(dir.path / "data");
    std::filesystem::create_directories(dir.path / "data");
    auto file = dir.path / "data" / "test.sqlite";
    a_database_of_pages(file);
    // SQLite builds its journal names by adding the suffix to the full file name, giving
    // test.sqlite-shm and test.sqlite-wal.
    auto journal = std::filesystem::path(file.string() + planted.suffix);
    planted.plant(journal);
    start({});
    std::string why = fails("sql:load", {{"db", db}});
    EXPECT_NE(why.find(journal.string() + " is " + planted.what), std::string::npos) << why;
    EXPECT_NE(why.find("Try again"), std::string::npos) << why;
    // The way out: the file removed, the next load opens the store as it was.
    std::filesystem::remove(journal);
    load();
    EXPECT_EQ(select("select count(*) as n from t"), json::parse(R"([{"n":400}])"));
  }
}

TEST_F(SqlPluginTest, AHealthyFileIsOpenedAsItIsWithNoNotice) {
  std::filesystem::create_directories(dir.path / "data");
  a_database_of_pages(dir.path / "data" / "test.sqlite");
  start({});
  load();
  EXPECT_EQ(ok("sql:notice", {{"db", db}}), nullptr);
  EXPECT_EQ(select("select count(*) as n from t"), json::parse(R"([{"n":400}])"));
  // A file set aside has "damaged" in its name, so this catches a copy made without a notice.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path / "data")) {
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
  }
}

TEST_F(SqlPluginTest, AFolderThatCannotBeMadeIsNamedWithWhatToChange) {
  // An ordinary file has the folder's name, so creating the folder fails for every user, root
  // included, without changing any permissions. The file must still hold its text afterwards.
  std::ofstream(dir.path / "data") << "a file where the folder goes";
  start({});
  std::string why = fails("sql:load", {{"db", db}});
  EXPECT_TRUE(why.starts_with("Kestrova cannot write to its data folder " + (dir.path / "data").string())) << why;
  EXPECT_NE(why.find("make that folder writable"), std::string::npos) << why;
  EXPECT_EQ(file_bytes(dir.path / "data"), "a file where the folder goes");
}

// Root writes a file whatever its mode. Capabilities belong to a thread and
// the threads it starts, so this is made before the plugin starts its queues;
// with it the mode bits count, as they do for any user.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    // Version 3 of the interface splits the capability sets over two 32-bit words, hence the
    // arrays of two. The pid 0 in the header means the calling thread.
    if (::syscall(SYS_capget, &header_, before_) != 0) return;
    // A thread without the capability is already bound by the mode bits, so there is nothing to
    // drop or to restore.
    if ((before_[0].effective & (1u << CAP_DAC_OVERRIDE)) == 0) return;
    __user_cap_data_struct less[2] = {before_[0], before_[1]};
    // Only the effective set loses the bit. It stays in the permitted set, which is what allows
    // the destructor to raise it again.
    less[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
  }
  ~WithoutDacOverride() {
    // Restores the sets only when the drop succeeded, and on the calling thread, so the object has
    // to be destroyed on the thread that made it.
    if (dropped_) ::syscall(SYS_capset, &header_, before_);
  }
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct before_[2]{};
  bool dropped_ = false;
};

TEST_F(SqlPluginTest, AStoreThatTurnedReadOnlyIsRefusedAtItsNextLoadWithTheFolderAndTheWayOut) {
  struct Case {
    const char* what;
    std::filesystem::perms perms;
    std::function<std::filesystem::path(const std::filesystem::path& file)> target;
    std::string reason;  // what the sentence gives as the cause, with the file's path for "%"
  } cases[] = {
      {"the file", std::filesystem::perms::owner_read | std::filesystem::perms::group_read,
       [](const std::filesystem::path& file) { return file; }, "the file % can only be read"},
      {"the folder",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec | std::filesystem::perms::group_read |
           std::filesystem::perms::group_exec,
       [](const std::filesystem::path& file) { return file.parent_path(); }, "Permission denied"},
  };
  for (const auto& made : cases) {
    SCOPED_TRACE(made.what);
    // Made before start in each round, since the queue's thread takes its capabilities from the
    // thread that creates it. Threads that already ran would keep the right to write anywhere.
    WithoutDacOverride as_a_user;
    start({});
    // Clears what the previous round left, after the old plugin has gone and before the load makes
    // the folder again.
    std::filesystem::remove_all(dir.path / "data");
    load();
    auto file = dir.path / "data" / "test.sqlite";
    exec("pragma journal_mode = wal");
    exec("create table kept (x)");
    exec("insert into kept values (42)");
    // Read-only while the app ran: the page loads the store again (a new window, Try again).
    EXPECT_EQ(ok("sql:close", {{"db", db}}), true);
    auto target = made.target(file);
    auto writable = std::filesystem::status(target).permissions();
    std::filesystem::permissions(target, made.perms);
    std::string reason = made.reason;
    // Puts the real path in for the mark. The folder's case has no mark and keeps its text as it
    // is.
    if (auto at = reason.find('%'); at != std::string::npos) reason.replace(at, 1, file.string());
    std::string why = fails("sql:load", {{"db", db}});
    EXPECT_EQ(why, "Kestrova cannot write to its data folder " + file.parent_path().string() + " (" + reason +
                       "): make that folder writable for your user (and check that its disk is not full or "
                       "read-only), then choose Try again.");
    // The way out: writable again, Try again opens the store with its rows.
    std::filesystem::permissions(target, writable);
    load();
    exec("insert into kept values (43)");
    EXPECT_EQ(select("select x from kept order by x"), json::parse(R"([{"x":42},{"x":43}])"));
  }
}

// Writes past the limit fail as they do on a full disk, for root too: the
// write that crosses it is cut short, which SQLite reads as a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &before_), 0);
    // By default SIGXFSZ ends the process. Ignoring it turns an oversized write into an error code
    // that SQLite can report, so this has to come before the limit.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before_;
    // Lowers the soft limit only. The hard limit stays, because an unprivileged process could not
    // raise it again afterwards.
    small.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    // The limit goes first and the handler second. The other way round, a write on another thread
    // could meet the limit with the signal's default action in force and end the test process.
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

// A disk of a few pages over the folder, in a mount namespace of this
// thread's own (the threads it starts later share it): writes fail with
// ENOSPC as on a full disk. Nothing when mounts are not allowed here.
class SmallDisk {
 public:
  // Has to run before the plugin starts, so that its threads share the new namespace. Returns null
  // and fills why when a step is not permitted; the caller can then go on without the small disk.
  static std::unique_ptr<SmallDisk> over(const std::filesystem::path& folder, std::string* why) {
    std::filesystem::create_directories(folder);
    // The order counts: first a namespace of its own, then all mounts made private so that nothing
    // spreads back to the system, then the disk. The chain stops at the first failure, which
    // leaves that step's errno for the message.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=160k") != 0) {
      *why = std::strerror(errno);
      return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it; the object exists only once
    // the mount has succeeded.
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
  }
  // A remount changes the size and keeps the files, which stands in for a user freeing space while
  // the program runs.
  bool grow() { return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, "size=8m") == 0; }
  // Detaching works even while files are open. That is needed here, because the plugin is a member
  // of the fixture and outlives this local object with its connection still open.
  ~SmallDisk() { ::umount2(folder_.c_str(), MNT_DETACH); }

 private:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

TEST_F(SqlPluginTest, AWriteTheFullDiskStopsNamesTheFolderAndKeepsWhatWasStored) {
  // Writes 200 rows of 1000 random bytes, 200,000 in all: more than the 160 KiB disk and more than
  // the file size limit below can take.
  const std::string many =
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200) insert into kept select "
      "randomblob(1000) from n";
  const std::string folder = (dir.path / "data").string();
  std::string no_mount;
  // The result may be null. The part with the file size limit runs either way, and only the
  // full-disk part is skipped.
  auto disk = SmallDisk::over(dir.path / "data", &no_mount);
  start({});
  load();
  exec("pragma journal_mode = wal");
  exec("create table kept (x)");
  exec("insert into kept values (42)");
  {
    // A file size limit fails the same writes with EFBIG, which SQLite takes
    // for an input/output error; past the files' sizes now.
    FileSizeLimit limited(64 * 1024 + 1000);
    // This sentence differs from the one for a full disk: after an input/output error it asks for
    // a restart, while a full disk only needs space and another try.
    EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", many}}),
              "Kestrova cannot write to its data folder " + folder +
                  " (disk I/O error): make that folder and its files writable for your user (and check that its "
                  "disk is not full or read-only), then quit Kestrova and start it again.");
    // The insert is one statement, so the rows it wrote before the failure are undone and the
    // first row stands alone.
    EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 1);
  }
  if (!disk) GTEST_SKIP() << "no mount for a full disk here: " << no_mount;
  EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", many}}),
            "Kestrova cannot write to its data folder " + folder +
                " (database or disk is full): free space on the disk that holds it, then try again.");
  // The store stays readable, and with space freed the same write goes through.
  EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 1);
  ASSERT_TRUE(disk->grow());
  exec(many);
  // The row from before and the 200 new ones. A remainder of either failed attempt would push the
  // count above 201.
  EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 201);
}

TEST_F(SqlPluginTest, TheTokenizerInterfaceIsRefusedAndTheHostLivesOn) {
  load();
  // With the pointer registered, the virtual table below would call 0x4141414141414141.
  struct Case {
    const char* query;
    json values;
  } cases[] = {
      {"select fts3_tokenizer('x', $1)", {"AAAAAAAA"}},
      {"select fts3_tokenizer('x', x'4141414141414141')", json::array()},
      {"select hex(fts3_tokenizer('simple')) as leak", json::array()},
      {"select hex(FTS3_Tokenizer('porter')) as leak", json::array()},
  };
  // Both operations are tried with each text: setting a tokenizer through a bound value or a
  // literal, and reading one, also with other capitals in the name.
  for (const auto& c : cases) {
    for (const char* op : {"sql:select", "sql:execute"}) {
      EXPECT_EQ(fails(op, {{"db", db}, {"query", c.query}, {"values", c.values}}),
                "The SQL function fts3_tokenizer is not allowed.")
          << c.query;
    }
  }
  // Shows from the other side that the refused calls registered nothing, since x is still an
  // unknown tokenizer.
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "create virtual table t using fts3(x, tokenize=x)"}})
                .find("unknown tokenizer: x"),
            std::string::npos);
  // Full-text search itself still works, with the built-in tokenizers.
  exec("create virtual table docs using fts4(body, tokenize=porter)");
  // The porter tokenizer reduces both words to the stem "review", so the search matches only if
  // the tokenizer really ran.
  exec("insert into docs values ($1)", {"reviewers reviewing"});
  EXPECT_EQ(select("select count(*) as n from docs where docs match 'review'")[0]["n"], 1);
}

TEST_F(SqlPluginTest, OtherDatabasesCannotBeAttachedOrDetached) {
  load();
  exec("create table kept (x)");
  // Lies beside the data folder. SQLite would create this file when attaching it, so its absence
  // shows that the statement was refused before it ran.
  auto elsewhere = dir.path / "elsewhere.db";
  struct Case {
    std::string query;
    json values;
    std::string error;
  } cases[] = {
      {"attach database '" + elsewhere.string() + "' as z", json::array(),
       "ATTACH is not allowed: the page works on its own database only."},
      {"attach $1 as z", {elsewhere.string()}, "ATTACH is not allowed: the page works on its own database only."},
      {"attach ':memory:' as z", json::array(), "ATTACH is not allowed: the page works on its own database only."},
      {"detach main", json::array(), "DETACH is not allowed: the page works on its own database only."},
  };
  // The rule is about the statement, not about the target: a path, a bound value and an in-memory
  // database are refused alike.
  for (const auto& c : cases) {
    EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", c.query}, {"values", c.values}}), c.error) << c.query;
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 0);
}

// The one value of the table "kept" in a backup, read straight through SQLite; -1 when it cannot be read.
int kept_in(const std::filesystem::path& backup) {
  // Opened read-only, so a missing backup is an error and not a new empty file. SQLite usually
  // hands out a handle even when opening fails, so the close stands outside the check.
  sqlite3* copy = nullptr;
  int value = -1;
  if (sqlite3_open_v2(backup.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(copy, "select x from kept", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(copy);
  return value;
}

TEST_F(SqlPluginTest, VacuumIntoWritesOnlyANewBackupInTheDownloadsFolder) {
  // The quote in the folder's name tests the path on its way through SQL and back: written into a
  // statement, Down'loads becomes 'Down''loads'.
  auto downloads = dir.path / "Down'loads";
  std::filesystem::create_directories(downloads);
  start({}, SqlGuard{downloads});
  load();
  exec("create table kept (x)");
  exec("insert into kept values (42)");
  // Writes a path as an SQL text, doubling each quote inside it as SQL requires.
  auto quoted = [](const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  auto backup = downloads / "kestrova-sqlite-backup-20240501123456789.sqlite";
  exec("vacuum main into " + quoted(backup));
  EXPECT_EQ(kept_in(backup), 42);
  // An existing file is never overwritten.
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "vacuum into " + quoted(backup)}}).find("already exists"),
            std::string::npos);

  // Links that lead out of the folder: through a folder link and "..", and in the file's own place.
  auto outside = dir.path / "outside" / "deep";
  // The link leads to outside/deep, so link/.. is the folder outside and not downloads. A check
  // that only shortened the text of the path would take it for a file directly in downloads.
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, downloads / "link");
  // Points to a file that does not exist yet. Written through the link, the backup would appear
  // outside the folder although its own name and place look right.
  std::filesystem::create_symlink(dir.path / "outside" / "kestrova-sqlite-backup-7.sqlite",
                                  downloads / "kestrova-sqlite-backup-7.sqlite");
  // Each target breaks the rule in its own way: links, a dot segment, a wrong name, a name without
  // digits, another folder, a subfolder, a relative path and a file: address.
  std::filesystem::path refused[] = {
      downloads.string() + "/link/../kestrova-sqlite-backup-6.sqlite",
      downloads / "kestrova-sqlite-backup-7.sqlite",
      downloads.string() + "/./kestrova-sqlite-backup-8.sqlite",
      downloads / "notes.sqlite",
      downloads / "kestrova-sqlite-backup-.sqlite",
      dir.path / "data" / "kestrova-sqlite-backup-1.sqlite",
      downloads / ".." / "kestrova-sqlite-backup-2.sqlite",
      downloads / "sub" / "kestrova-sqlite-backup-3.sqlite",
      "kestrova-sqlite-backup-4.sqlite",
      "file:" + (downloads / "kestrova-sqlite-backup-5.sqlite").string(),
  };
  for (const auto& target : refused) {
    auto error = fails("sql:execute", {{"db", db}, {"query", "vacuum into " + quoted(target)}});
    EXPECT_EQ(error, "vacuum into writes only a new kestrova-sqlite-backup-….sqlite file in the downloads folder: " +
                         target.string() + " is refused.");
  }
  // Checks the places where the refused targets would have landed, since a file could have been
  // written before the error was given.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "kestrova-sqlite-backup-2.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "data" / "kestrova-sqlite-backup-1.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(downloads / "notes.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "outside" / "kestrova-sqlite-backup-6.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "outside" / "kestrova-sqlite-backup-7.sqlite"));
  // A plain vacuum rewrites the database in place and keeps its rows.
  exec("vacuum");
  EXPECT_EQ(select("select x from kept")[0]["x"], 42);
}

// What a folder holds beside the database's own files, by name.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  // Directory iteration has no defined order, so the names are sorted to make a plain comparison
  // of lists possible.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SqlPluginTest, ABoundBackupIsWrittenWholeUnderItsNameAndNothingElseIsLeft) {
  auto downloads = dir.path / "Downloads";
  std::filesystem::create_directories(downloads);
  start({}, SqlGuard{downloads});
  load();
  exec("create table kept (x)");
  exec("insert into kept values (42)");
  // A copy an earlier, stopped run left half written.
  std::ofstream(downloads / ".kestrova-sqlite-backup-20240430101010101.sqlite.partial") << "SQLite format 3";
  std::ofstream(downloads / ".kestrova-sqlite-backup-20240430101010101.sqlite.partial-journal") << "x";
  std::ofstream(downloads / ".kestrova-sqlite-backup-20240501123456789.sqlite.partial") << "SQLite format 3";
  auto backup = downloads / "kestrova-sqlite-backup-20240501123456789.sqlite";
  exec("vacuum main into $1", json::array({backup.string()}));
  // The exact list is compared, so a partial file or journal left beside the finished backup fails
  // the case, not only a missing backup.
  EXPECT_EQ(entries_of(downloads), std::vector<std::string>{backup.filename()});
  EXPECT_EQ(kept_in(backup), 42);
  // An existing backup is never replaced, and the refused copy is not left beside it.
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "vacuum main into $1"}, {"values", {backup.string()}}})
                .find("already exists"),
            std::string::npos);
  EXPECT_EQ(entries_of(downloads), std::vector<std::string>{backup.filename()});
  // The hidden name is the host's own: the page cannot write there.
  auto partial = downloads / ".kestrova-sqlite-backup-1.sqlite.partial";
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "vacuum main into $1"}, {"values", {partial.string()}}})
                .find("is refused"),
            std::string::npos);
}

TEST_F(SqlPluginTest, ABackupTheDiskCannotHoldLeavesNoFileUnderTheBackupsName) {
  auto downloads = dir.path / "Downloads";
  std::filesystem::create_directories(downloads);
  start({}, SqlGuard{downloads});
  load();
  exec("create table kept (x)");
  // About 2,000,000 bytes of random content, stored before the limit is set. The backup of it
  // cannot fit into 256 KiB.
  exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) insert into kept select "
      "randomblob(1000) from n");
  // Writes past 256 KiB fail as they do on a full disk (EFBIG instead of ENOSPC).
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // The signal is ignored before the limit is set, since its default action would end the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto backup = downloads / "kestrova-sqlite-backup-20240501123456789.sqlite";
  auto error = fails("sql:execute", {{"db", db}, {"query", "vacuum main into $1"}, {"values", {backup.string()}}});
  // Limit and handler are put back before the checks, so that the second backup has room and no
  // later case runs under the limit.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(error.empty());
  // Neither the backup's own name nor a partial file may remain, as a truncated backup could be
  // mistaken for a good one.
  EXPECT_EQ(entries_of(downloads), std::vector<std::string>{});
  // With room again the same backup is written whole.
  exec("vacuum main into $1", json::array({backup.string()}));
  EXPECT_EQ(select("select count(*) as n from kept")[0]["n"], 2000);
  EXPECT_EQ(entries_of(downloads), std::vector<std::string>{backup.filename()});
}

TEST_F(SqlPluginTest, WithoutADownloadsFolderNoVacuumIntoIsAllowed) {
  load();
  // The file name has the accepted form, so what refuses it is the missing folder. A guard without
  // a downloads folder allows no target at all.
  auto target = dir.path / "kestrova-sqlite-backup-1.sqlite";
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "vacuum into '" + target.string() + "'"}}).find("is refused"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(SqlPluginTest, TheSchemaCannotBeMadeToRunCodeOrBeRewritten) {
  load();
  EXPECT_EQ(select("select trusted_schema as t from pragma_trusted_schema")[0]["t"], 0);
  EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", "pragma trusted_schema = on"}}),
            "pragma trusted_schema cannot be changed.");
  // Process-wide settings: one connection would move every connection's temporary files.
  for (const char* pragma : {"pragma temp_store_directory = '/tmp/elsewhere'", "PRAGMA TEMP_STORE_DIRECTORY = ''",
                             "pragma data_store_directory = '/tmp/elsewhere'"}) {
    EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", pragma}}).find("_store_directory is not allowed"),
              std::string::npos)
        << pragma;
  }
  // Written in capitals on purpose. SQLite keeps the text of a CREATE statement, so the last check
  // can compare it letter by letter.
  exec("CREATE TABLE t (x)");
  exec("pragma writable_schema = on");
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", "update sqlite_master set sql = 'create table t (y)'"}})
                .find("may not be modified"),
            std::string::npos);
  EXPECT_EQ(select("select sql from sqlite_master where name = 't'")[0]["sql"], "CREATE TABLE t (x)");
}

TEST_F(SqlPluginTest, AnAnswerBeyondTheLimitFailsWithASentence) {
  // The guard's second value is the limit on an answer, here 1 MiB or 1,048,576 bytes.
  start({}, SqlGuard{std::nullopt, 1 << 20});
  load();
  const char* rows =
      "with recursive n(i) as (select 1 union all select i + 1 from n limit $1) "
      "select printf('%.1000c', 'x') as line, zeroblob(100) as raw from n";
  // A row comes to roughly 1.2 KB, with 1000 letters and 100 blob bytes written as numbers. A
  // hundred rows stay near 120 KB, while 100,000 would need some 120 MB.
  EXPECT_EQ(ok("sql:select", {{"db", db}, {"query", rows}, {"values", {100}}}).size(), 100u);
  EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", rows}, {"values", {100000}}}),
            "The rows of this query come to more than 1 MiB: select fewer rows or columns.");
  // Counted as written: 200,000 control characters are 200 KB stored but
  // 1.2 MB escaped; as many plain letters fit.
  const char* controls = "select replace(printf('%.200000c', 'x'), 'x', char(1)) as t";
  EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", controls}}),
            "The rows of this query come to more than 1 MiB: select fewer rows or columns.");
  EXPECT_EQ(ok("sql:select", {{"db", db}, {"query", "select printf('%.200000c', 'x') as t"}})[0]["t"]
                .get<std::string>()
                .size(),
            200000u);
  // The connection must still work after a select that was broken off.
  EXPECT_EQ(select("select 1 as one")[0]["one"], 1);
}

// A page that replaced a table by a view that never ends, and a trigger that
// never ends: each call is stopped at the limit with its sentence, a batch
// keeps nothing, and the calls queued behind it are answered.
TEST_F(SqlPluginTest, AStatementThatNeverEndsIsStoppedAndTheQueueGoesOn) {
  // Short enough to keep the case quick. It stands as the guard's third value, and its number
  // appears in the expected sentence.
  const std::chrono::milliseconds limit{300};
  start({}, SqlGuard{std::nullopt, kMaxAnswerBytes, limit});
  load();
  const std::string endless = "with recursive r(n) as (select 1 union all select n + 1 from r) ";
  // The page can create neither; a file may already hold them.
  plant("create view app_settings as " + endless + "select 'k' || n as key, '{}' as value_json from r");
  exec("create table t (x)");
  exec("create table sink (x)");
  // Planted after sink exists, since a trigger needs its table. An insert into sink then runs
  // without end although its own text looks harmless.
  plant("create trigger never_done after insert on sink begin select count(*) from (" + endless +
        "select n from r); end");
  const std::string stopped =
      "The database stopped a statement that ran for more than 300 ms: no statement of the app takes that long.";
  const std::string read = "select value_json from app_settings where key = 'github-settings'";
  // Both forms of select, an execute that reads, one that writes through the trigger, and a batch
  // whose first statement succeeds before its second gets stuck.
  const std::pair<std::string, json> calls[] = {
      {"sql:select", {{"query", read}}},
      {"sql:select", {{"query", read}, {"json", true}}},
      {"sql:execute", {{"query", read}}},
      {"sql:execute", {{"query", "insert into sink values (1)"}}},
      {"sql:batch", batch_args({{{"query", "insert into t values (1)"}}, {{"query", "insert into sink values (2)"}}})},
  };
  for (const auto& [op, args] : calls) {
    json call = args;
    call["db"] = db;
    // The answer arrives on the queue's thread. Dispatching by hand leaves this thread free to
    // queue the next read while the stuck statement is still running.
    std::promise<shell::Answer> stopped_answer;
    auto answered = stopped_answer.get_future();
    auto started = std::chrono::steady_clock::now();
    app->registry().dispatch({"main", true}, op, call,
                             shell::Reply([&](shell::Answer a) { stopped_answer.set_value(std::move(a)); }));
    // The page's next read, queued behind the statement that never ends.
    EXPECT_EQ(select("select 1 as one")[0]["one"], 1) << op;
    // The select above was queued later and has been answered, so this answer must be there
    // already; a wait of zero checks that without hiding a delay.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready) << op;
    auto answer = answered.get();
    // Shows that the statement really ran until the limit and did not fail early for another
    // reason.
    EXPECT_GE(std::chrono::steady_clock::now() - started, limit) << op << " " << args.dump();
    EXPECT_FALSE(answer.ok) << op << " " << args.dump();
    // Searched for instead of compared, because a batch puts its own sentence with the statement's
    // number in front.
    EXPECT_NE(answer.error.find(stopped), std::string::npos) << op << " " << args.dump() << ": " << answer.error;
    // The batch's insert into t had succeeded before the trigger ran on, so a count of 0 shows
    // that it was rolled back.
    EXPECT_EQ(select("select count(*) as n from t")[0]["n"], 0) << op;
  }
  EXPECT_EQ(select("select count(*) as n from sink")[0]["n"], 0);
  // The way out stays open: the view can be dropped and the table made again.
  exec("drop view app_settings");
  exec("create table app_settings (key text primary key, value_json text not null)");
  EXPECT_EQ(select("select count(*) as n from app_settings")[0]["n"], 0);
}

// A call's arguments are read where it is made: a wrong one is answered
// before the call returns, even while the database's queue is held by a
// statement that runs until its limit.
TEST_F(SqlPluginTest, WrongArgumentsAreAnsweredAtOnceWhileTheQueueIsBusy) {
  // The limit of two seconds is how long the queue stays busy, which leaves time to send all the
  // wrong calls while it is held.
  start({}, SqlGuard{std::nullopt, kMaxAnswerBytes, std::chrono::milliseconds{2000}});
  load();
  std::promise<shell::Answer> endless_answer;
  auto endless = endless_answer.get_future();
  app->registry().dispatch(
      {"main", true}, "sql:select",
      json{{"db", db},
           {"query", "with recursive r(n) as (select 1 union all select n + 1 from r) select count(*) from r"}},
      shell::Reply([&](shell::Answer a) { endless_answer.set_value(std::move(a)); }));
  const std::string other = "sqlite:other.sqlite";
  // Each call is paired with its full sentence. The database named other was not loaded, so the
  // lookup of a name also has to be answered without the queue.
  const std::tuple<std::string, json, std::string> calls[] = {
      {"sql:load", json::object(), "Invalid argument `db` for `sql:load`: a required text is missing"},
      {"sql:load",
       {{"db", "other.sqlite"}},
       "Invalid argument `db` for `sql:load`: The database name must start with \"sqlite:\"."},
      {"sql:execute", {{"db", db}}, "Invalid argument `query` for `sql:execute`: a required text is missing"},
      {"sql:execute",
       {{"db", db}, {"query", "select 1"}, {"values", "x"}},
       "Invalid argument `values` for `sql:execute`: expected a list of values"},
      {"sql:execute", {{"db", other}, {"query", "select 1"}}, "The database sqlite:other.sqlite is not loaded."},
      {"sql:select",
       {{"db", db}, {"query", "select 1"}, {"json", 1}},
       "Invalid argument `json` for `sql:select`: expected true or false"},
      {"sql:batch",
       {{"db", db}, {"statements", json::object()}},
       "Invalid argument `statements` for `sql:batch`: expected a list of {query, values}"},
      {"sql:batch",
       {{"db", db}, {"statements", json::array()}, {"queries", {1}}},
       "Invalid argument `queries` for `sql:batch`: expected a list of texts"},
      {"sql:batch",
       {{"db", db}, {"statements", json::array()}, {"values", 1}},
       "Invalid argument `values` for `sql:batch`: expected a list of values"},
      {"sql:notice", {{"db", other}}, "The database sqlite:other.sqlite is not loaded."},
      {"sql:close", {{"db", 5}}, "Invalid argument `db` for `sql:close`: expected a text"},
  };
  for (const auto& [op, args, why] : calls) {
    // Filled by the reply while dispatch is still running. The check right after it has no wait,
    // so an answer that came through the queue would be too late.
    std::optional<shell::Answer> answer;
    app->registry().dispatch({"main", true}, op, args, shell::Reply([&](shell::Answer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer.has_value()) << op << " " << args.dump();
    EXPECT_FALSE(answer->ok) << op << " " << args.dump();
    EXPECT_EQ(answer->error, why) << op << " " << args.dump();
  }
  // Confirms that the queue was still held when the last wrong call had been answered; otherwise
  // the loop would have proved nothing.
  EXPECT_EQ(endless.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Waits until the limit stops the statement. The callback refers to the local promise, so the
  // case must not end before that answer has come.
  EXPECT_FALSE(endless.get().ok);
}

TEST_F(SqlPluginTest, TheTimeLimitSparesStatementsWithinItAndVacuum) {
  auto downloads = dir.path / "downloads";
  std::filesystem::create_directories(downloads);
  load();
  exec("create table big (x)");
  // Fills about 20 MB, 200,000 rows of a little over 100 characters, under the default limit, so
  // that the later scan takes measurably longer than a millisecond.
  exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n limit 200000) "
      "insert into big select printf('%.100c', 'x') || i from n");
  // A scan of the table takes longer than 1 ms; a vacuum of it far longer, and is not stopped.
  start({}, SqlGuard{downloads, kMaxAnswerBytes, std::chrono::milliseconds{1}});
  load();
  EXPECT_NE(fails("sql:select", {{"db", db}, {"query", "select sum(length(x)) as n from big"}})
                .find("ran for more than 1 ms"),
            std::string::npos);
  // Copying the whole table takes longer than the scan that was just stopped, so this passes only
  // if a vacuum is exempt from the limit.
  exec("vacuum into '" + (downloads / "kestrova-sqlite-backup-1.sqlite").string() + "'");
  // The file as a bound value, in both forms of the statement.
  exec("vacuum into $1", {(downloads / "kestrova-sqlite-backup-2.sqlite").string()});
  // Recognising the statement must not depend on how it starts: a comment, capitals, the schema's
  // name and a closing semicolon are all in the way here.
  exec(" /* backup */ VACUUM main INTO $1;", {(downloads / "kestrova-sqlite-backup-3.sqlite").string()});
  for (const char* name : {"1", "2", "3"}) {
    EXPECT_TRUE(std::filesystem::exists(downloads / ("kestrova-sqlite-backup-" + std::string(name) + ".sqlite")));
  }
  exec("vacuum");
  // With a limit of a minute the same table can be counted, so the earlier failure came from the
  // limit and not from the data.
  start({}, SqlGuard{downloads, kMaxAnswerBytes, std::chrono::milliseconds{60'000}});
  load();
  EXPECT_EQ(select("select count(*) as n from big")[0]["n"], 200000);
}

// The vacuum is spared the limit, not what it computes: "into" takes a file
// only as a bound value or a quoted text, so no expression runs unlimited.
TEST_F(SqlPluginTest, VacuumIntoTakesNoComputedFile) {
  auto downloads = dir.path / "downloads";
  std::filesystem::create_directories(downloads);
  start({}, SqlGuard{downloads, kMaxAnswerBytes, std::chrono::milliseconds{1}});
  load();
  exec("create table kept (x)");
  // Begins a name that the count below completes: 300000 and the ending would give a backup called
  // 9300000.sqlite, whose form is allowed. The refusal must therefore come from the computation
  // and not from the name.
  const std::string folder = "'" + downloads.string() + "/kestrova-sqlite-backup-9'";
  // Far more than the limit, but it ends: a name that would pass once computed.
  const std::string slow =
      "(with recursive r(n) as (select 1 union all select n + 1 from r limit 300000) select count(*) from r)";
  const std::string refused =
      "vacuum into takes its file only as a bound value ($1) or a quoted text, nothing it computes.";
  // The variants compute the file by joining, in parentheses, from a bound value, through a
  // function and behind a comment. In the last one, a reading that stopped at the comment would
  // see only $1.
  for (const std::string& query : std::vector<std::string>{
           "vacuum into " + folder + " || " + slow + " || '.sqlite'",
           "vacuum main into " + folder + " || " + slow + " || '.sqlite'",
           "VACUUM \"main\" INTO (" + folder + " || '.sqlite')",
           "vacuum into $1 || " + slow,
           "vacuum into printf('%s', $1)",
           "vacuum into $1 -- a comment\n || ''",
       }) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", query}, {"values", {downloads.string() + "/x"}}}), refused)
        << query;
    // Bounds the time as well as the sentence: an expression that was first computed, free of the
    // limit, and then refused would show here on a slow enough run.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << query;
  }
  EXPECT_TRUE(std::filesystem::is_empty(downloads));
  // Through sql:select the limit holds for all of it, as for any statement.
  EXPECT_NE(fails("sql:select", {{"db", db}, {"query", "vacuum into " + folder + " || " + slow + " || '.sqlite'"}})
                .find("ran for more than 1 ms"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(downloads));
}

// The app's schema has no trigger and no view. One planted on an app table
// would run with each of its writes; the page may only drop them, and
// indexes stay the page's to make and drop.
TEST_F(SqlPluginTest, TriggersAndViewsCannotBeCreatedButCanBeDropped) {
  load();
  exec("create table t (x)");
  const std::string trigger = "CREATE TRIGGER is not allowed: the app's schema has no triggers.";
  const std::string view = "CREATE VIEW is not allowed: the app's schema has no views.";
  const std::pair<std::string, std::string> creates[] = {
      {"create trigger slow after insert on t begin select 1; end", trigger},
      {"CREATE TRIGGER IF NOT EXISTS slow BEFORE UPDATE ON t BEGIN SELECT 1; END", trigger},
      {"create temp trigger slow after insert on t begin select 1; end", trigger},
      {"create temporary trigger slow after update of x on t begin select 1; end", trigger},
      {"/* x */ create trigger main.slow after delete on t begin delete from t; end", trigger},
      {"create view v as select x from t", view},
      {"create temp view v as select x from t", view},
      {"CREATE TEMPORARY VIEW IF NOT EXISTS v (y) AS SELECT 1", view},
  };
  for (const auto& [query, why] : creates) {
    // The same refusal is expected from all three operations. The batch adds its own opening, with
    // statement 0 as the only one it holds.
    EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", query}}), why) << query;
    EXPECT_EQ(fails("sql:batch", batch_args({{{"query", query}}})),
              "Statement 0 of the batch failed, so none of the batch was kept: " + why)
        << query;
    EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", query}}), why) << query;
  }
  EXPECT_EQ(select("select count(*) as n from sqlite_master where type in ('trigger', 'view')")[0]["n"], 0);
  // Temporary triggers and views are kept in a schema table of their own, which the count before
  // this one does not see.
  EXPECT_EQ(select("select count(*) as n from sqlite_temp_master")[0]["n"], 0);
  exec("insert into t values (1)");
  // What a file already holds, the page can take away.
  plant("create trigger planted after insert on t begin select 1; end");
  plant("create view planted_view as select x from t");
  plant("create index planted_index on t (x)");
  exec("drop trigger planted");
  exec("drop view planted_view");
  exec("drop index planted_index");
  exec("create index t_x on t (x)");
  exec("drop index t_x");
  // With t left out, nothing may remain, neither what was planted nor the index that the page made
  // and dropped.
  EXPECT_EQ(select("select count(*) as n from sqlite_master where name <> 't'")[0]["n"], 0);
}

TEST_F(SqlPluginTest, KeptStatementsFollowTheSchemaAndLeaveNothingInProgress) {
  start({}, SqlGuard{std::nullopt, 1 << 20});
  load();
  exec("create table k (a)");
  const std::string insert = "insert into k values ($1)";
  // Runs the text once, so that a prepared statement for it may be kept when the table changes
  // beneath it.
  exec(insert, {1});
  EXPECT_EQ(select("select * from k"), json::parse(R"([{"a":1}])"));
  // The same texts after the table changed: prepared anew, not run as before.
  exec("drop table k");
  // The table now has two columns, so the same insert no longer fits. It must fail with the column
  // count, which shows that the text was checked against the new table.
  exec("create table k (a, b default 'x')");
  EXPECT_NE(fails("sql:execute", {{"db", db}, {"query", insert}, {"values", {2}}}).find("2 columns but 1 values"),
            std::string::npos);
  exec("insert into k (a) values ($1)", {2});
  EXPECT_EQ(select("select * from k"), json::parse(R"([{"a":2,"b":"x"}])"));

  // More texts than the connection keeps, then the first ones again.
  exec("create table many (n)");
  // Twice as many texts as are kept, so by the second round the first ones have had to make room
  // and must be prepared again.
  const std::size_t texts = 2 * SqlConnection::kCachedStatements;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts; ++i) exec("insert into many values ($1 + " + std::to_string(i) + ")", {round});
  }
  // Every i from 0 to texts - 1 is added twice, which makes texts * (texts - 1), and round 1 adds
  // one more for each text. With 4 texts that is 12 + 4 = 16 over 8 rows; a mixed-up statement or
  // a stale value would change the sum.
  EXPECT_EQ(select("select count(*) as c, sum(n) as s from many"),
            (json{{{"c", 2 * texts}, {"s", texts * (texts - 1) + texts}}}));

  // A select stopped part-way by the answer limit and a batch stopped by a
  // failure leave no statement in progress, which a vacuum would refuse.
  const char* rows =
      "with recursive n(i) as (select 1 union all select i + 1 from n limit 100000) "
      "select printf('%.1000c', 'x') as line from n";
  EXPECT_NE(fails("sql:select", {{"db", db}, {"query", rows}}).find("more than 1 MiB"), std::string::npos);
  // The first statement is a select that yields a row and the second an insert that succeeds. The
  // third fails, so the batch ends with both already used and a row to be undone.
  EXPECT_NE(fails("sql:batch", batch_args({{{"query", "select * from k"}},
                                           {{"query", "insert into k (a) values ($1)"}, {"values", {3}}},
                                           {{"query", "insert into nowhere values (1)"}}}))
                .find("Statement 2 of the batch failed"),
            std::string::npos);
  // SQLite refuses a vacuum while the connection has a statement in progress or a transaction
  // open, so its success covers both endings above.
  exec("vacuum");
  EXPECT_EQ(select("select a from k"), json::parse(R"([{"a":2}])"));
}

TEST(SqlConfig, PreloadListComesFromThePluginSettings) {
  EXPECT_EQ(preload_from_config(json::parse(R"({"plugins":{"sql":{"preload":["sqlite:a","sqlite:b"]}}})")),
            (std::vector<std::string>{"sqlite:a", "sqlite:b"}));
  // Missing settings mean no preload, not an error.
  EXPECT_TRUE(preload_from_config(json::parse(R"({"plugins":{}})")).empty());
  // Reads the application's own configuration, whose folder comes from the build, so a change of
  // the preload list there has to be made here too.
  std::ifstream in(std::string(KESTROVA_CONFIG_DIR) + "/app.json");
  EXPECT_EQ(preload_from_config(json::parse(in)), (std::vector<std::string>{"sqlite:lumbrel.sqlite"}));
}

TEST_F(SqlPluginTest, OnlyTheMainWindowsOwnContentReachesTheDatabase) {
  // Two things decide, the window's label and whether its content is the app's own. Each refused
  // case has just one of them wrong.
  struct Case {
    shell::CallContext ctx;
    bool granted;
  } cases[] = {{{"main", true}, true}, {{"main", false}, false}, {{"settings", true}, false}};
  for (const auto& c : cases) {
    // The context is passed explicitly; the other helpers leave it to the fake application's
    // default.
    auto a = app->call("sql:load", {{"db", db}}, c.ctx);
    EXPECT_EQ(a.ok, c.granted) << c.ctx.window_label << " " << c.ctx.local_content;
    if (!c.granted) {
      EXPECT_EQ(a.error, "Not allowed: sql:load is not granted to this page.");
    }
  }
}

// A batch of statements: a table of three rows, then a failing statement at
// each position in turn. Nothing of a failed batch may stay.
class SqlBatchTest : public SqlPluginTest {
 protected:
  // Both helpers pass the statements through batch_args, so these cases use the indexed form that
  // the page's driver sends.
  json batch(const json& statements) { return ok("sql:batch", batch_args(statements)); }
  std::string batch_fails(const json& statements) { return fails("sql:batch", batch_args(statements)); }
  // Answers the number of rows and their texts in one object, so one comparison covers both.
  // group_concat gives null for an empty table, which coalesce turns into an empty text.
  json count() { return select("select count(*) as n, coalesce(group_concat(x, ','), '') as xs from t")[0]; }
  static json insert(json value) { return {{"query", "insert into t (x) values ($1)"}, {"values", {value}}}; }
};

TEST_F(SqlBatchTest, AppliesEveryStatementInOrderAndAnswersEachResult) {
  load();
  exec("create table t (x text not null unique)");
  // The answer is a flat list with two numbers per statement. The inserts give 1,1 and 1,2; the
  // update changes one row and leaves the last id at 2; the delete finds nothing and gives 0,2.
  auto results = batch({insert("a"),
                        insert("b"),
                        {{"query", "update t set x = x || $2 where x = $1"}, {"values", {"a", "!"}}},
                        {{"query", "delete from t where x = 'nothing'"}}});
  // Each statement's rowsAffected and lastInsertId in turn.
  EXPECT_EQ(results, (json{1, 1, 1, 2, 1, 2, 0, 2}));
  // A check that finds its row lets the batch go on.
  batch({{{"query", "select 1 from t where x = $1"}, {"values", {"b"}}, {"orFail", "b is gone."}}});
  // Two rows are left, as the delete matched none and the check only read. The text a! shows that
  // the update ran after the insert it depends on.
  EXPECT_EQ(count(), (json{{"n", 3 - 1}, {"xs", "a!,b"}}));
  // Values bind as in the single statements: by number, with their types.
  batch({{{"query", "insert into t (x) values ($2 || '/' || typeof($1))"}, {"values", {42, "n"}}}});
  // The number 42 arrives as an integer and "n" as the second value although it is used first,
  // giving n/integer.
  EXPECT_EQ(select("select x from t where x like 'n/%'"), (json{{{"x", "n/integer"}}}));
}

TEST_F(SqlBatchTest, AFailureAtAnyPositionKeepsNothingAndNamesTheStatement) {
  load();
  exec("create table t (x text not null unique)");
  exec("insert into t (x) values ('kept')");
  // One bad statement and a part of the sentence it must cause. The kinds fail at different
  // stages: reading the statement, preparing it, binding its values, running it, or finding no row
  // for its check.
  struct Case {
    json bad;
    std::string why;
  } kinds[] = {
      {insert("kept"), "UNIQUE constraint failed: t.x"},
      {{{"query", "insert into nowhere values (1)"}}, "no such table: nowhere"},
      {{{"query", "insert into t (x) values ($3)"}, {"values", {"a"}}}, "The placeholder $3 has no value"},
      {{{"query", "insert into t (x) values ('p'); insert into t (x) values ('q')"}}, "more than one statement"},
      {{{"query", "commit"}}, "cannot hold transaction statements"},
      {{{"query", "  /* c */ ROLLBACK"}}, "cannot hold transaction statements"},
      {{{"query", 7}}, "expected {query, values}"},
      // The authorizer's rules hold for every statement of a batch.
      {{{"query", "attach database ':memory:' as other"}}, "ATTACH is not allowed"},
      {{{"query", "select fts3_tokenizer('simple')"}}, "fts3_tokenizer is not allowed"},
      {{{"query", "select 1 from t where x = 'absent'"}, {"orFail", "Nothing was found."}}, ": Nothing was found."},
  };
  for (const auto& kind : kinds) {
    // The bad statement takes each of the four places in turn. At position 0 nothing has run yet,
    // and at position 3 three inserts have to be undone. The other rows have distinct texts, so
    // only the bad one can fail.
    for (std::size_t position = 0; position < 4; ++position) {
      json statements = json::array();
      for (std::size_t i = 0; i < 4; ++i) {
        statements.push_back(i == position ? kind.bad : insert("row" + std::to_string(i)));
      }
      auto error = batch_fails(statements);
      EXPECT_NE(error.find("Statement " + std::to_string(position) + " of the batch failed"), std::string::npos)
          << error;
      EXPECT_NE(error.find(kind.why), std::string::npos) << error;
      // The row stored beforehand must be the only one left. For the commit case this also shows
      // that the statement did not end the transaction early and keep the rows before it.
      EXPECT_EQ(count(), (json{{"n", 1}, {"xs", "kept"}})) << kind.bad.dump() << " at " << position;
    }
  }
  // The connection is usable afterwards, outside any transaction.
  exec("insert into t (x) values ('after')");
  EXPECT_EQ(count()["n"], 2);
}

// A statement with a check names its query by its index in the batch's queries.
TEST_F(SqlBatchTest, StatementsNameTheirQueryByItsIndexInTheBatchsQueries) {
  load();
  exec("create table t (x text not null unique)");
  // Two texts serve three statements. The statements below are objects that name them as 0 and 1
  // and carry their values inline.
  json queries = {"insert into t (x) values ($1)", "update t set x = x || $2 where x = $1"};
  auto results = ok("sql:batch", {{"db", db},
                                  {"queries", queries},
                                  {"statements",
                                   {{{"query", 0}, {"values", {"a"}}},
                                    {{"query", 0}, {"values", {"b"}}},
                                    {{"query", 1}, {"values", {"a", "!"}}}}}});
  EXPECT_EQ(results, (json{1, 1, 1, 2, 1, 2}));
  EXPECT_EQ(count(), (json{{"n", 2}, {"xs", "a!,b"}}));
  // Valid indexes are 0 and 1, so 2 is just past the end; the others are negative, fractional, a
  // text in place of an index, and lists that are missing or malformed.
  struct Case {
    json queries;
    json query;
    std::string why;
  } bad[] = {
      {queries, 2, "Statement 1 of the batch failed, so none of the batch was kept: expected {query, values}"},
      {queries, -1, "Statement 1 of the batch failed"},
      {queries, 0.5, "Statement 1 of the batch failed"},
      {queries, "insert into t (x) values ($1)", "Statement 1 of the batch failed"},
      {nullptr, 0, "Statement 0 of the batch failed"},
      {{"insert into t (x) values ($1)", 5}, 0, "Invalid argument `queries` for `sql:batch`"},
      {"insert", 0, "Invalid argument `queries` for `sql:batch`"},
  };
  for (const auto& c : bad) {
    // The first statement is valid whenever the queries are, so a bad second one is reported as
    // statement 1. Without queries even the first has nothing to refer to, and statement 0 is
    // named.
    json args = {{"db", db},
                 {"statements", {{{"query", 0}, {"values", {"d"}}}, {{"query", c.query}, {"values", {"e"}}}}}};
    if (!c.queries.is_null()) args["queries"] = c.queries;
    auto error = fails("sql:batch", args);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    // The value "d" of the valid first statement must not stay, so the count remains at the two
    // rows from before.
    EXPECT_EQ(count()["n"], 2) << args.dump();
  }
}

// A statement may be [query index, value index…], each value one of the
// batch's table; the answer is each statement's two counts in turn.
TEST_F(SqlBatchTest, StatementsMayNameTheirValuesByIndexInTheBatchsTable) {
  load();
  exec("create table t (x text not null unique, n)");
  json queries = {"insert into t (x, n) values ($1, $2)", "update t set x = x || $2 where x = $1",
                  "select 1 from t where x = $1", "delete from t where x = 'nothing'"};
  // Positions matter here: [0,0,1] is query 0 with "a" and 42, [0,2,3] is query 0 with "b" and
  // null, and [1,0,4] appends "!" to "a".
  json table = {"a", 42, "b", nullptr, "!", "c"};
  auto results = ok("sql:batch", {{"db", db},
                                  {"queries", queries},
                                  {"values", table},
                                  {"statements",
                                   {json::array({0, 0, 1}),
                                    json::array({0, 2, 3}),
                                    json::array({1, 0, 4}),
                                    // The object form works beside it, a check included.
                                    {{"query", 2}, {"values", {"b"}}, {"orFail", "b is gone."}},
                                    json::array({3})}}});
  // Five statements give ten numbers. The check and the delete change nothing, so each adds 0 and
  // the last id, still 2.
  EXPECT_EQ(results, (json{1, 1, 1, 2, 1, 2, 0, 2, 0, 2}));
  EXPECT_EQ(select("select x, n, typeof(n) as type from t order by x"),
            (json{{{"x", "a!"}, {"n", 42}, {"type", "integer"}}, {{"x", "b"}, {"n", nullptr}, {"type", "null"}}}));
  // The table has the indexes 0 to 5 and the queries 0 to 3, so 6 and 4 are the first ones past
  // the end. The list [0,0] is well formed but gives one value to a text that needs two.
  struct Case {
    json statement;
    json table;
    std::string why;
  } bad[] = {
      {json::array({0, 6, 1}), table, "expected [query index, value index…]"},
      {json::array({4, 0, 1}), table, "expected [query index, value index…]"},
      {json::array({0, -1, 1}), table, "expected [query index, value index…]"},
      {json::array({0, 0.5, 1}), table, "expected [query index, value index…]"},
      {json::array({0, "a", 1}), table, "expected [query index, value index…]"},
      {json::array(), table, "expected [query index, value index…]"},
      {json::array({0, 0}), table, "The placeholder $2 has no value: 1 value was given."},
      {json::array({0, 2, 1}), table, "UNIQUE constraint failed: t.x"},
      // Without a table a list names no value.
      {json::array({0, 5, 1}), nullptr, "expected [query index, value index…]"},
      {json::array({0, 5, 1}), "b", "Invalid argument `values` for `sql:batch`"},
  };
  for (const auto& c : bad) {
    // The first statement inserts "c" and is valid as long as the table is sent, so the failure
    // belongs to statement 1 and there is a row to undo.
    json args = {{"db", db}, {"queries", queries}, {"statements", {json::array({0, 5, 1}), c.statement}}};
    if (!c.table.is_null()) args["values"] = c.table;
    auto error = fails("sql:batch", args);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    // Without a table the first statement already fails, and with a malformed one the whole call
    // is refused, so the number is checked only when a real table was sent.
    if (c.table.is_array()) {
      EXPECT_NE(error.find("Statement 1 of the batch failed"), std::string::npos) << error;
    }
    EXPECT_EQ(count()["n"], 2) << args.dump();
  }
}

// A transaction the page opened would take in the app's next writes, which
// answer "saved" and are lost when it is never committed; one a batch then
// rolls back ends it under the page. Only a batch holds statements together.
TEST_F(SqlBatchTest, OutsideABatchNoTransactionCanBeOpenedOrEnded) {
  load();
  exec("create table t (x text not null unique)");
  const std::string refused =
      "Transaction statements (begin, commit, end, rollback, savepoint, release) are not allowed: each call is kept on "
      "its own, and statements that belong together go in one sql:batch.";
  // Covers each of the transaction words, with capitals, added words and a leading comment, so the
  // refusal follows what the statement does and not its first letters.
  for (const char* query :
       {"begin", "BEGIN IMMEDIATE", "begin exclusive transaction", " -- c\n begin deferred", "commit", "end",
        "END TRANSACTION", "rollback", "savepoint s", "release s", "rollback to s"}) {
    EXPECT_EQ(fails("sql:execute", {{"db", db}, {"query", query}}), refused) << query;
    EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", query}}), refused) << query;
    // The JSON form is tried too, as it takes a path of its own through select and must apply the
    // same rule.
    EXPECT_EQ(fails("sql:select", {{"db", db}, {"query", query}, {"json", true}}), refused) << query;
  }
  // Each write is committed as it answers, a batch's as a whole.
  exec("insert into t (x) values ('saved')");
  // Counted through a second connection, which sees the row only if it was committed when the call
  // answered.
  EXPECT_EQ(committed_count("t"), 1);
  // "saved" is already stored, so the second insert breaks the unique rule and "inner" has to go
  // with it.
  batch_fails({insert("inner"), insert("saved")});
  // A one-element list is spelled out, since bare braces around a single JSON value may be taken
  // for a copy of that value.
  batch(json::array({insert("second")}));
  EXPECT_EQ(committed_count("t"), 2);
  EXPECT_EQ(count(), (json{{"n", 2}, {"xs", "saved,second"}}));
}

TEST_F(SqlBatchTest, ABatchTakesItsPlaceInTheDatabasesQueueAsOneCall) {
  load();
  exec("create table t (x text not null unique)");
  json statements = json::array();
  // Many statements make the batch take a while, so the select sent after it would have a good
  // chance to see a part of it if the two could mix.
  for (int i = 0; i < 2000; ++i) statements.push_back(insert("r" + std::to_string(i)));
  // Written on the queue's thread and read on this one, hence atomic. The answer to the select
  // comes after the batch has run, so no other wait is needed.
  std::atomic<bool> batch_ok{false};
  app->registry().dispatch({"main", true}, "sql:batch", batch_args(statements),
                           shell::Reply([&](shell::Answer a) { batch_ok = a.ok; }));
  // Sent after the batch, without waiting for it: it sees the whole batch.
  EXPECT_EQ(select("select count(*) as n from t")[0]["n"], 2000);
  EXPECT_TRUE(batch_ok);
}

TEST_F(SqlBatchTest, MalformedArgumentsAndUnknownDatabasesFailBeforeAnythingRuns) {
  // The arguments are in order here, so the sentence has to be about the database. Once it is
  // loaded, the same empty list is a valid batch.
  EXPECT_EQ(fails("sql:batch", {{"db", db}, {"statements", json::array()}}),
            "The database sqlite:test.sqlite is not loaded.");
  load();
  EXPECT_NE(
      fails("sql:batch", {{"db", db}, {"statements", "insert"}}).find("Invalid argument `statements` for `sql:batch`"),
      std::string::npos);
  EXPECT_NE(fails("sql:batch", {{"db", db}}).find("`statements`"), std::string::npos);
  // An empty batch succeeds and answers an empty list, so the page need not treat the case of
  // nothing to do apart.
  EXPECT_EQ(batch(json::array()), json::array());
}

TEST(SqlUtf8, InvalidSequencesAreReplacedOneBytePerMark) {
  // Each byte that belongs to no valid sequence gives one mark of its own: the two bytes of an
  // overlong form give two, and a four-byte sequence cut after three gives three.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      // Past the runs of plain text checked eight bytes at a time.
      {std::string(21, 'a') + "\xC3\xA9" + std::string(9, 'b') + "\xFF" + std::string(3, 'c'),
       std::string(21, 'a') + "\xC3\xA9" + std::string(9, 'b') + "\xEF\xBF\xBD" + std::string(3, 'c')},
      {std::string(16, 'a') + "\xF0\x9F\x98", std::string(16, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // The lengths 21 and 16 put the special bytes inside a group of eight and exactly at the start
  // of one, so both ways out of the fast run are used.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::to_valid_utf8(c.in), c.out) << c.in;
    // Ties the two functions together: a text is valid exactly when the conversion leaves it
    // unchanged. Changing the rules of one without the other would fail here.
    EXPECT_EQ(shell::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
