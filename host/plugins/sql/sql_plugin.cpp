#include "sql_plugin.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <system_error>

#include "damage.h"
#include "shell/core/args.h"
#include "shell/core/log.h"
#include "shell/core/memory.h"

namespace kestrova::plugins::sql {

namespace {

constexpr std::string_view kPrefix = "sqlite:";

std::string not_loaded_text(const std::string& db) { return "The database " + db + " is not loaded."; }

// Nothing may escape a queue's thread: an unexpected failure (out of memory
// while the rows are built) still answers the call.
template <typename Job>
std::function<void()> guarded(shell::Reply reply, Job job) {
  return [reply = std::move(reply), job = std::move(job)]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      reply.fail(std::string("The database call failed: ") + e.what());
    } catch (...) {
      reply.fail("The database call failed unexpectedly.");
    }
  };
}

}  // namespace

Result<std::filesystem::path> resolve_database_file(const std::filesystem::path& dir, std::string_view db) {
  if (db.substr(0, kPrefix.size()) != kPrefix) {
    return make_error("The database name must start with \"sqlite:\".");
  }
  std::string_view name = db.substr(kPrefix.size());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return make_error("The database name after \"sqlite:\" must be a plain file name.");
  }
  // Only the app's databases: any other file in the folder (the vault's
  // snapshot, a database's journal) would be opened as one.
  constexpr std::string_view ending = ".sqlite";
  if (name.size() <= ending.size() || name.front() == '.' || name.substr(name.size() - ending.size()) != ending) {
    return make_error("The database name after \"sqlite:\" must be a file name ending in \".sqlite\".");
  }
  return dir / std::string(name);
}

std::vector<std::string> preload_from_config(const json& app_config) {
  std::vector<std::string> out;
  if (!app_config.is_object()) return out;
  auto plugins = app_config.find("plugins");
  if (plugins == app_config.end() || !plugins->is_object()) return out;
  auto sql = plugins->find("sql");
  if (sql == plugins->end() || !sql->is_object()) return out;
  auto preload = sql->find("preload");
  if (preload == sql->end() || !preload->is_array()) return out;
  for (const auto& p : *preload) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

SqlPlugin::SqlPlugin(std::filesystem::path data_dir, std::vector<std::string> preload, SqlGuard guard)
    : data_dir_(std::move(data_dir)), preload_(std::move(preload)), guard_(std::move(guard)) {}

SqlPlugin::~SqlPlugin() {
  if (idle_release_) shell::remove_idle_release(idle_release_);
}

SqlPlugin::Database* SqlPlugin::find(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = databases_.find(name);
  return it == databases_.end() ? nullptr : it->second.get();
}

Result<SqlPlugin::Database*> SqlPlugin::find_or_add(const std::string& name) {
  auto file = KESTROVA_TRY(resolve_database_file(data_dir_, name));
  std::lock_guard lock(mutex_);
  // Each database keeps a thread and a file for the app's life: a page that
  // loads name after name would otherwise run the host out of both.
  if (!databases_.contains(name) && databases_.size() >= kMaxDatabases) {
    return make_error("the app keeps at most " + std::to_string(kMaxDatabases) + " databases, and " + name +
                      " would be one more");
  }
  auto& slot = databases_[name];
  if (!slot) {
    slot = std::make_unique<Database>();
    slot->name = name;
    slot->file = std::move(file);
  }
  return slot.get();
}

Status SqlPlugin::init(shell::AppHandle& app) {
  for (const auto& name : preload_) {
    auto db = find_or_add(name);
    if (!db) return make_error("The SQL preload " + name + " is not valid: " + db.error());
    // Nobody waits for the preload: its failure goes to the log, and the page's own load says it again.
    open(*db, shell::Reply([name](shell::Answer answer) {
      if (!answer.ok) shell::log_warn("The database " + name + " was not opened at start: " + answer.error);
    }));
  }
  // A board read fills up to 16 MiB of page cache per connection; once the
  // app is quiet it goes back, then the heap is trimmed again.
  idle_release_ = shell::add_idle_release([this] {
    std::lock_guard lock(mutex_);
    for (auto& [_, db] : databases_) {
      Database* d = db.get();
      d->queue.post([d] {
        if (!d->conn) return;
        d->conn->release_memory();
        shell::trim_malloc();
      });
    }
  });
  auto& reg = app.registry();
  reg.add_operation("sql:load", [this](const shell::Args& a, shell::Reply r) { load(a, std::move(r)); });
  reg.add_operation("sql:execute",
                    [this](const shell::Args& a, shell::Reply r) { run(a, std::move(r), &SqlConnection::execute); });
  reg.add_operation("sql:select", [this](const shell::Args& a, shell::Reply r) {
    // "json": true answers a one-column select of JSON texts as the list of those values.
    const json* as_json = a.find("json");
    if (as_json && !as_json->is_boolean()) return r.fail(a.invalid("json", "expected true or false").message);
    run(a, std::move(r), as_json && as_json->get<bool>() ? &SqlConnection::select_json : &SqlConnection::select);
  });
  reg.add_operation("sql:batch", [this](const shell::Args& a, shell::Reply r) { batch(a, std::move(r)); });
  reg.add_operation("sql:notice", [this](const shell::Args& a, shell::Reply r) { notice(a, std::move(r)); });
  reg.add_operation("sql:close", [this](const shell::Args& a, shell::Reply r) { close(a, std::move(r)); });
  return {};
}

void SqlPlugin::load(const shell::Args& a, shell::Reply reply) {
  auto name = a.required_string("db");
  if (!name) return reply.fail(name.error());
  auto found = find_or_add(*name);
  if (!found) return reply.fail(a.invalid("db", found.error()).message);
  open(*found, std::move(reply));
}

Status SqlPlugin::keep_aside(Database* db, const std::string& cause) {
  // Kept, never deleted: what in it is still readable can be recovered.
  auto moved = set_aside(db->file, std::chrono::system_clock::now());
  if (!moved) return make_error(unwritable_folder_text(db->file.parent_path(), moved.error()));
  json backup = nullptr;
  if (guard_.backup_dir) {
    if (auto found = newest_backup(*guard_.backup_dir)) backup = found->string();
  }
  db->notice = {{"setAsideTo", moved->string()}, {"cause", cause}, {"file", db->file.string()}, {"backup", backup}};
  shell::log_warn("The database " + db->name + " could not be read (" + cause + "); it was moved to " +
                  moved->string() + " and a new one was started.");
  return {};
}

std::string SqlPlugin::failure_of(Database* db, const std::string& why) {
  int code = db->conn ? db->conn->failure_code() : 0;
  if (is_damage_code(code)) {
    // The next load (a new page, after the open sequence's road) keeps the
    // file aside; this page goes on with what it holds.
    if (!db->damaged) {
      db->damaged = true;
      db->damage_cause = why;
      shell::log_warn("The database " + db->name + " is damaged (" + why +
                      "); it is kept aside when the page loads it again.");
    }
    return std::string(kDamagedFileText) + why;
  }
  if (is_storage_code(code)) return storage_failure_text(db->file.parent_path(), code, why);
  return why;
}

void SqlPlugin::open(Database* db, shell::Reply reply) {
  db->queue.post(guarded(reply, [this, db, reply] {
    const auto folder = db->file.parent_path();
    if (db->conn && db->damaged) {
      // A statement met damage after the open: the same road as damage found at it.
      db->conn.reset();
      db->damaged = false;
      if (auto kept = keep_aside(db, db->damage_cause); !kept) return reply.fail(kept.error());
    }
    if (!db->conn) {
      // SQLite creates the file but not its parent directories.
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return reply.fail(unwritable_folder_text(folder, ec.message()));
      // A folder that cannot be written fails every write later, with texts
      // that name neither the folder nor what to do.
      if (auto writable = check_writable(folder); !writable) {
        return reply.fail(unwritable_folder_text(folder, writable.error()));
      }
      // SQLite would block on a pipe there, or write through a link.
      if (auto in_the_way = journal_in_the_way(db->file)) {
        shell::log_warn("The database " + db->name + " is not opened: " + *in_the_way);
        return reply.fail(*in_the_way);
      }
      if (auto read_only = read_only_file(db->file)) {
        return reply.fail(unwritable_folder_text(folder, "the file " + read_only->string() + " can only be read"));
      }
      int code = 0;
      auto cut_off = cut_off_reason(db->file);
      auto conn = cut_off ? Result<std::unique_ptr<SqlConnection>>(make_error(*cut_off))
                          : SqlConnection::open(db->file, guard_, &code);
      std::optional<std::string> damage;
      if (!conn && (cut_off || is_damage_code(code))) damage = conn.error();
      if (conn) {
        // A header can be sound over damaged pages: every page is looked at once per start.
        auto checked = (*conn)->quick_check();
        if (!checked && is_damage_code((*conn)->failure_code())) {
          damage = checked.error();
        } else if (!checked) {
          conn = Result<std::unique_ptr<SqlConnection>>(make_error(checked.error()));
        } else if (*checked) {
          // The check's own line is for the log; the user is told what it means.
          shell::log_warn("SQLite's check of the database " + db->name + " found: " + **checked);
          damage = "its pages are damaged";
        }
        if (damage) conn = Result<std::unique_ptr<SqlConnection>>(make_error(*damage));
      }
      if (damage) {
        if (auto kept = keep_aside(db, *damage); !kept) return reply.fail(kept.error());
        conn = SqlConnection::open(db->file, guard_, &code);
      }
      if (!conn) return reply.fail("Could not open the database " + db->name + ": " + conn.error());
      // SQLite opens a file it may not write for reading only, and every write then fails.
      if ((*conn)->read_only()) {
        return reply.fail(unwritable_folder_text(folder, "the file " + db->file.string() + " can only be read"));
      }
      db->conn = std::move(*conn);
    }
    reply.ok(db->name);
  }));
}

void SqlPlugin::notice(const shell::Args& a, shell::Reply reply) {
  auto name = a.required_string("db");
  if (!name) return reply.fail(name.error());
  Database* db = find(*name);
  if (!db) return reply.fail(not_loaded_text(*name));
  db->queue.post([db, reply] { reply.ok(db->notice); });
}

template <typename Value>
void SqlPlugin::run(const shell::Args& a, shell::Reply reply, Statement<Value> statement) {
  auto name = a.required_string("db");
  if (!name) return reply.fail(name.error());
  auto query = a.required_string("query");
  if (!query) return reply.fail(query.error());
  json values = json::array();
  if (const json* v = a.find("values")) {
    if (!v->is_array()) return reply.fail(a.invalid("values", "expected a list of values").message);
    values = a.take("values");
  }
  Database* db = find(*name);
  if (!db) return reply.fail(not_loaded_text(*name));
  db->queue.post(guarded(reply, [this, db, statement, query = std::move(*query), values = std::move(values), reply] {
    if (!db->conn) return reply.fail(not_loaded_text(db->name));
    auto result = ((*db->conn).*statement)(query, values);
    if (!result) return reply.fail(failure_of(db, result.error()));
    reply.finish(std::move(result));
  }));
}

void SqlPlugin::batch(const shell::Args& a, shell::Reply reply) {
  auto name = a.required_string("db");
  if (!name) return reply.fail(name.error());
  auto list = a.required("statements");
  if (!list) return reply.fail(list.error());
  if (!(*list)->is_array()) return reply.fail(a.invalid("statements", "expected a list of {query, values}").message);
  json queries;
  if (const json* q = a.find("queries")) {
    if (!q->is_array() || !std::all_of(q->begin(), q->end(), [](const json& text) { return text.is_string(); })) {
      return reply.fail(a.invalid("queries", "expected a list of texts").message);
    }
    queries = a.take("queries");
  }
  json table;
  if (const json* v = a.find("values")) {
    if (!v->is_array()) return reply.fail(a.invalid("values", "expected a list of values").message);
    table = a.take("values");
  }
  Database* db = find(*name);
  if (!db) return reply.fail(not_loaded_text(*name));
  // One job on the database's queue: no other statement runs inside the batch.
  // The list is taken, not copied: a batch of a sync is a megabyte.
  db->queue.post(guarded(reply, [this, db, statements = a.take("statements"), queries = std::move(queries),
                                 table = std::move(table), reply] {
    if (!db->conn) return reply.fail(not_loaded_text(db->name));
    auto result = db->conn->execute_batch(statements, queries, table);
    if (!result) return reply.fail(failure_of(db, result.error()));
    reply.finish(std::move(result));
  }));
}

void SqlPlugin::close(const shell::Args& a, shell::Reply reply) {
  auto name = a.optional_string("db");
  if (!name) return reply.fail(name.error());
  std::vector<Database*> targets;
  if (*name) {
    Database* db = find(**name);
    if (!db) return reply.fail(not_loaded_text(**name));
    targets.push_back(db);
  } else {
    std::lock_guard lock(mutex_);
    for (auto& [_, db] : databases_) targets.push_back(db.get());
  }
  if (targets.empty()) return reply.ok(true);
  // Statements queued before the close still run; the answer comes when every
  // targeted connection has closed.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(targets.size());
  for (Database* db : targets) {
    db->queue.post([db, remaining, reply] {
      db->conn.reset();
      if (remaining->fetch_sub(1) == 1) reply.ok(true);
    });
  }
}

}  // namespace kestrova::plugins::sql
