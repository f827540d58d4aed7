// The page's calls on a connection: one statement prepared, bound and
// stepped, a select's rows written as its answer, a batch in one transaction.
#include <sqlite3.h>

#include <span>

#include "batch_wire.h"
#include "binding.h"
#include "connection.h"
#include "select_answer.h"
#include "shell/core/utf8.h"
#include "statement_text.h"

namespace kestrova::plugins::sql {

namespace {

constexpr const char* kTransactionRefused =
    "Transaction statements (begin, commit, end, rollback, savepoint, release) are not allowed: each call is kept on "
    "its own, and statements that belong together go in one sql:batch.";

Status exec_plain(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return make_error(why);
  }
  return {};
}

}  // namespace

Result<json> SqlConnection::execute(std::string_view query, const json& values) {
  begin_call();
  auto stmt = KESTROVA_TRY(prepare_cached(query));
  // A transaction the page left open would take in the app's own writes and
  // lose them with it.
  if (controls_transactions(sqlite3_sql(stmt.get()))) return make_error(kTransactionRefused);
  if (is_backup(stmt.get(), values)) return write_backup(stmt.get(), values[0].get<std::string>());
  auto counts = KESTROVA_TRY(run_prepared(stmt.get(), values, nullptr));
  return json{{"rowsAffected", counts.rows_affected}, {"lastInsertId", counts.last_insert_id}};
}

Result<SqlConnection::Counts> SqlConnection::run_prepared(sqlite3_stmt* statement, const json& values,
                                                          std::int64_t* rows_seen) {
  KESTROVA_TRY(bind_values(db_, statement, values));
  return step_bound(statement, rows_seen);
}

Result<SqlConnection::Counts> SqlConnection::step_bound(sqlite3_stmt* statement, std::int64_t* rows_seen) {
  auto before = sqlite3_total_changes64(db_);
  int rc;
  std::int64_t seen = 0;
  // A vacuum's work ends with the file and is not limited; what it computes is.
  VacuumForm vacuum = vacuum_form(sqlite3_sql(statement));
  if (vacuum == VacuumForm::computed) {
    return make_error("vacuum into takes its file only as a bound value ($1) or a quoted text, nothing it computes.");
  }
  {
    Stepping stepping(*this, vacuum == VacuumForm::none);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      ++seen;
    }
  }
  if (rows_seen) *rows_seen = seen;
  if (rc != SQLITE_DONE) return make_error(failure_text());
  // sqlite3_changes keeps the count of the last insert, update or delete, so a
  // statement that changed nothing (DDL, a pragma) would report an old count.
  std::int64_t rows = sqlite3_total_changes64(db_) != before ? sqlite3_changes64(db_) : 0;
  return Counts{rows, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))};
}

Result<SqlConnection::Counts> SqlConnection::run_batch_statement(const std::string& query,
                                                                 const std::vector<const json*>& values,
                                                                 const std::string* or_fail) {
  // Every statement of a batch meets the same authorizer as a single one.
  refusal_.clear();
  std::int64_t rows = 0;
  Result<Counts> counts = [&]() -> Result<Counts> {
    // The lease ends (the statement reset) before a failure rolls back.
    auto stmt = KESTROVA_TRY(prepare_cached(query));
    if (controls_transactions(sqlite3_sql(stmt.get()))) {
      return make_error("a batch runs in a transaction of its own and cannot hold transaction statements.");
    }
    KESTROVA_TRY(bind_values(db_, stmt.get(), std::span<const json* const>(values)));
    return step_bound(stmt.get(), &rows);
  }();
  // A check of the caller's: the statement had to find something.
  if (counts && or_fail && rows == 0) return make_error(shell::to_valid_utf8(*or_fail));
  return counts;
}

Result<shell::JsonText> SqlConnection::execute_batch(const json& statements, const json& queries, const json& table) {
  if (!statements.is_array()) return make_error("The batch must be a list of statements.");
  if (!queries.is_null() && !queries.is_array()) return make_error("The batch's queries must be a list of texts.");
  if (!table.is_null() && !table.is_array()) return make_error("The batch's values must be a list.");
  BatchPlan plan = plan_batch(statements, queries, table);
  failure_code_ = 0;

  // Inside a transaction the page opened itself, a savepoint keeps the batch
  // whole without ending that transaction.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (Status begun = exec_plain(db_, own_transaction ? "begin immediate" : "savepoint kestrova_batch"); !begun) {
    note_code();
    return begun.take_error();
  }
  auto undo = [&] {
    if (own_transaction) {
      (void)exec_plain(db_, "rollback");
    } else {
      (void)exec_plain(db_, "rollback to kestrova_batch");
      (void)exec_plain(db_, "release kestrova_batch");
    }
  };
  auto fail = [&](std::size_t i, const std::string& why) -> Result<shell::JsonText> {
    undo();
    return make_error("Statement " + std::to_string(i) + " of the batch failed, so none of the batch was kept: " + why);
  };
  std::string results = "[";
  results.reserve(statements.size() * 6 + 2);
  for (std::size_t i = 0; i < plan.statements.size(); ++i) {
    const auto& statement = plan.statements[i];
    auto counts = run_batch_statement(*statement.query, statement.values, statement.or_fail);
    if (!counts) return fail(i, counts.error());
    append_counts(results, counts->rows_affected, counts->last_insert_id);
  }
  if (!plan.unreadable.empty()) return fail(plan.statements.size(), plan.unreadable);
  results += ']';
  Status done = exec_plain(db_, own_transaction ? "commit" : "release kestrova_batch");
  if (!done) {
    note_code();
    undo();
    return make_error("The batch could not be committed, so none of it was kept: " + done.error());
  }
  return shell::JsonText{std::move(results)};
}

Result<shell::JsonText> SqlConnection::select(std::string_view query, const json& values) {
  begin_call();
  // Not kept: a kept "select *" would name the columns it had before the
  // table changed, and one select's rows cost far more than its prepare.
  auto stmt = KESTROVA_TRY(prepare_once(query));
  sqlite3_stmt* s = stmt.get();
  if (controls_transactions(sqlite3_sql(s))) return make_error(kTransactionRefused);
  KESTROVA_TRY(bind_values(db_, s, values));
  RowsAnswer rows(s, guard_.max_answer_bytes);
  int rc;
  Stepping stepping(*this);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) KESTROVA_TRY(rows.add_row());
  if (rc != SQLITE_DONE) return make_error(failure_text());
  return rows.finish();
}

Result<shell::JsonText> SqlConnection::select_json(std::string_view query, const json& values) {
  begin_call();
  auto stmt = KESTROVA_TRY(prepare_once(query));
  sqlite3_stmt* s = stmt.get();
  if (controls_transactions(sqlite3_sql(s))) return make_error(kTransactionRefused);
  KESTROVA_TRY(bind_values(db_, s, values));
  if (sqlite3_column_count(s) != 1) return make_error("A JSON select must answer exactly one column.");
  JsonValuesAnswer list(s, guard_.max_answer_bytes);
  int rc;
  Stepping stepping(*this);
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) KESTROVA_TRY(list.add_row());
  if (rc != SQLITE_DONE) return make_error(failure_text());
  return list.finish();
}

}  // namespace kestrova::plugins::sql
