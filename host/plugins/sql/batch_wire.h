#pragma once
// sql:batch as it crosses the bridge. The page's driver sends each distinct
// text once in `queries` and each distinct value once in `values` (the table),
// and each statement as [query index, value index…], or, for a statement
// with a check, as {query: index, values, orFail}. The answer is flat: each
// statement's rowsAffected and lastInsertId in turn.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::plugins::sql {

// One statement as read from the lists, pointing into them: its text, its
// values in $k order and the sentence its check fails with.
struct BatchStatement {
  const std::string* query = nullptr;
  std::vector<const nlohmann::json*> values;
  const std::string* or_fail = nullptr;
};

// The statements read in order. One that cannot be read ends the list, with
// the reason: the ones before it still run first, so the batch reports the
// first failure in order, as running statement by statement would.
struct BatchPlan {
  std::vector<BatchStatement> statements;
  std::string unreadable;
};

// `queries` and `table` are lists; null stands for an empty one.
BatchPlan plan_batch(const nlohmann::json& statements, const nlohmann::json& queries, const nlohmann::json& table);

// Adds one statement's counts to the answer being written, which starts "[".
void append_counts(std::string& out, std::int64_t rows_affected, std::int64_t last_insert_id);

}  // namespace kestrova::plugins::sql
