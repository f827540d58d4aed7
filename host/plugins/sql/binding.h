#pragma once
// The page's values bound to a statement's placeholders: "$k" takes the k-th
// value, whatever the order in which the placeholders appear in the text.
#include <span>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::plugins::sql {

// `values` is a list (anything else binds as none). Strings are bound
// without a copy: they must outlive the statement's run.
Status bind_values(sqlite3* db, sqlite3_stmt* statement, const nlohmann::json& values);
// The same with the values as pointers, the k-th for "$k".
Status bind_values(sqlite3* db, sqlite3_stmt* statement, std::span<const nlohmann::json* const> values);

}  // namespace kestrova::plugins::sql
