#pragma once
// The answers of a select, written straight as JSON text row by row while the
// statement steps: a tree of values costs more to build, dump and free than
// the statement takes to run. A writer that is not finished wipes what it
// wrote (rows may hold what the page keeps private).
#include <cstddef>
#include <string>
#include <vector>

#include "shell/core/reply.h"
#include "shell/core/result.h"

struct sqlite3_stmt;

namespace kestrova::plugins::sql {

// The rows as objects keyed by column name, in the order the statement yields them.
class RowsAnswer {
 public:
  RowsAnswer(sqlite3_stmt* statement, std::size_t max_bytes);
  ~RowsAnswer();
  RowsAnswer(const RowsAnswer&) = delete;
  RowsAnswer& operator=(const RowsAnswer&) = delete;

  // Writes the statement's current row; fails when the answer would pass max_bytes.
  Status add_row();
  shell::JsonText finish();

 private:
  sqlite3_stmt* statement_;
  std::size_t max_bytes_;
  // Each column's key, written once: `"name":` with the comma before all but the first.
  std::vector<std::string> keys_;
  std::string out_ = "[";
};

// A select of one column whose every value is JSON text or null: the list of
// those values, written as they are, each checked to be JSON the page parses.
class JsonValuesAnswer {
 public:
  JsonValuesAnswer(sqlite3_stmt* statement, std::size_t max_bytes);
  ~JsonValuesAnswer();
  JsonValuesAnswer(const JsonValuesAnswer&) = delete;
  JsonValuesAnswer& operator=(const JsonValuesAnswer&) = delete;

  Status add_row();
  shell::JsonText finish();

 private:
  sqlite3_stmt* statement_;
  std::size_t max_bytes_;
  std::string out_ = "[";
};

}  // namespace kestrova::plugins::sql
