/*
 * Decodes a batch whose statements name their texts and values by index, without copying either.
 * plan_batch reads the entries in order through read_statement, which looks up indexes with
 * at_index, and stops at the first it cannot read. The resulting statements point into the JSON
 * they were read from, so that JSON must stay alive and unchanged while the plan is in use.
 */
#include "batch_wire.h"

#include "shell/core/result.h"

namespace kestrova::plugins::sql {

namespace {

using json = nlohmann::json;

// The entry at `index` of `list`, or nullptr when the index is not one of it.
const json* at_index(const json& list, const json& index) {
  if (!index.is_number_integer()) return nullptr;
  // An unsigned index too large for int64 turns negative here and is refused by the range check.
  auto at = index.get<std::int64_t>();
  if (at < 0 || static_cast<std::uint64_t>(at) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(at)];
}

Result<BatchStatement> read_statement(const json& entry, const json& queries, const json& table) {
  BatchStatement out;
  if (entry.is_array()) {
    // [query index, value index…]: each value is one of the batch's table.
    const json* text = entry.empty() ? nullptr : at_index(queries, entry[0]);
    if (text && text->is_string()) out.query = &text->get_ref<const std::string&>();
    if (out.query) out.values.reserve(entry.size() - 1);
    for (std::size_t k = 1; out.query && k < entry.size(); ++k) {
      const json* value = at_index(table, entry[k]);
      // A bad index clears the query, which ends the loop and leads to the error below; the null
      // pushed next is dropped with out. By contrast, [0, 2, 2] is valid and uses table entry 2
      // twice.
      if (!value) out.query = nullptr;
      out.values.push_back(value);
    }
    if (!out.query) return make_error("expected [query index, value index…] naming the batch's queries and values.");
    return out;
  }
  const json* values = nullptr;
  const json* or_fail = nullptr;
  if (entry.is_object()) {
    if (auto q = entry.find("query"); q != entry.end()) {
      const json* text = at_index(queries, *q);
      if (text && text->is_string()) out.query = &text->get_ref<const std::string&>();
    }
    auto v = entry.find("values");
    // A null counts as absent, for values and orFail alike.
    if (v != entry.end() && !v->is_null()) values = &*v;
    auto o = entry.find("orFail");
    if (o != entry.end() && !o->is_null()) or_fail = &*o;
  }
  if (!out.query) {
    return make_error("expected {query, values} with the query as the index of one of the batch's queries.");
  }
  if (values && !values->is_array()) return make_error("the values must be a list.");
  if (or_fail && !or_fail->is_string()) return make_error("orFail must be a text.");
  if (values) {
    // In this form the values stand in the entry itself, so these pointers lead into statements,
    // not the table.
    for (const auto& value : *values) out.values.push_back(&value);
  }
  if (or_fail) out.or_fail = &or_fail->get_ref<const std::string&>();
  return out;
}

}  // namespace

BatchPlan plan_batch(const json& statements, const json& queries, const json& table) {
  static const json none = json::array();
  const json& query_list = queries.is_array() ? queries : none;
  const json& value_list = table.is_array() ? table : none;
  BatchPlan plan;
  plan.statements.reserve(statements.size());
  for (const auto& entry : statements) {
    auto statement = read_statement(entry, query_list, value_list);
    if (!statement) {
      plan.unreadable = statement.error();
      break;
    }
    plan.statements.push_back(std::move(*statement));
  }
  return plan;
}

void append_counts(std::string& out, std::int64_t rows_affected, std::int64_t last_insert_id) {
  // A size of 1 is just the opening bracket, so no comma is due. Counts (1, 7) and then (0, 7)
  // give "[1,7,0,7"; the caller adds the closing bracket.
  if (out.size() > 1) out += ',';
  out += std::to_string(rows_affected);
  out += ',';
  out += std::to_string(last_insert_id);
}

}  // namespace kestrova::plugins::sql
