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

// The queue's part of a call: `work` gives the answer. Nothing may escape a
// queue's thread: an unexpected failure (out of memory while the rows are
// built) still answers the call.
template <typename Work>
std::function<void()> answering(shell::Reply reply, Work work) {
  return [reply = std::move(reply), work = std::move(work)]() mutable {
    try {
      reply.finish(work());
    } catch (const std::exception& e) {
      reply.fail(std::string("The database call failed: ") + e.what());
    } catch (...) {
      reply.fail("The database call failed unexpectedly.");
    }
  };
}

// The job of a call whose arguments are read: `work` on the database's queue.
template <typename Work>
shell::Job on_queue(shell::SerialQueue* queue, Work work) {
  return [queue, work = std::move(work)](shell::Reply reply) mutable {
    queue->post(answering(std::move(reply), std::move(work)));
  };
}

// The list under `key`, taken for the job; an empty one when it is absent.
Result<json> taken_list(const shell::Args& a, std::string_view key, std::string_view why) {
  const json* list = a.find(key);
  if (!list) return json::array();
  if (!list->is_array()) return a.invalid(key, why);
  return a.take(key);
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
    shell::Reply logged([name](shell::Answer answer) {
      if (!answer.ok) shell::log_warn("The database " + name + " was not opened at start: " + answer.error);
    });
    Database* d = *db;
    d->queue.post(answering(std::move(logged), [this, d] { return open(d); }));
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
  reg.add_operation("sql:load", [this](const shell::Args& a) { return load(a); });
  reg.add_operation("sql:execute", [this](const shell::Args& a) { return run(a, &SqlConnection::execute); });
  reg.add_operation("sql:select", [this](const shell::Args& a) -> Result<shell::Job> {
    // "json": true answers a one-column select of JSON texts as the list of those values.
    const json* as_json = a.find("json");
    if (as_json && !as_json->is_boolean()) return a.invalid("json", "expected true or false");
    return run(a, as_json && as_json->get<bool>() ? &SqlConnection::select_json : &SqlConnection::select);
  });
  reg.add_operation("sql:batch", [this](const shell::Args& a) { return batch(a); });
  reg.add_operation("sql:notice", [this](const shell::Args& a) { return notice(a); });
  reg.add_operation("sql:close", [this](const shell::Args& a) { return close(a); });
  return {};
}

Result<shell::Job> SqlPlugin::load(const shell::Args& a) {
  auto name = KESTROVA_TRY(a.required_string("db"));
  auto found = find_or_add(name);
  if (!found) return a.invalid("db", found.error());
  Database* db = *found;
  return on_queue(&db->queue, [this, db] { return open(db); });
}

Result<SqlPlugin::Database*> SqlPlugin::loaded(const std::string& name) {
  Database* db = find(name);
  if (!db) return make_error(not_loaded_text(name));
  return db;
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

Result<json> SqlPlugin::open(Database* db) {
  const auto folder = db->file.parent_path();
  if (db->conn && db->damaged) {
    // A statement met damage after the open: the same road as damage found at it.
    db->conn.reset();
    db->damaged = false;
    KESTROVA_TRY(keep_aside(db, db->damage_cause));
  }
  if (!db->conn) {
    // SQLite creates the file but not its parent directories.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return make_error(unwritable_folder_text(folder, ec.message()));
    // A folder that cannot be written fails every write later, with texts
    // that name neither the folder nor what to do.
    if (auto writable = check_writable(folder); !writable) {
      return make_error(unwritable_folder_text(folder, writable.error()));
    }
    // SQLite would block on a pipe there, or write through a link.
    if (auto in_the_way = journal_in_the_way(db->file)) {
      shell::log_warn("The database " + db->name + " is not opened: " + *in_the_way);
      return make_error(*in_the_way);
    }
    if (auto read_only = read_only_file(db->file)) {
      return make_error(unwritable_folder_text(folder, "the file " + read_only->string() + " can only be read"));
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
      KESTROVA_TRY(keep_aside(db, *damage));
      conn = SqlConnection::open(db->file, guard_, &code);
    }
    if (!conn) return make_error("Could not open the database " + db->name + ": " + conn.error());
    // SQLite opens a file it may not write for reading only, and every write then fails.
    if ((*conn)->read_only()) {
      return make_error(unwritable_folder_text(folder, "the file " + db->file.string() + " can only be read"));
    }
    db->conn = std::move(*conn);
  }
  return json(db->name);
}

Result<shell::Job> SqlPlugin::notice(const shell::Args& a) {
  auto name = KESTROVA_TRY(a.required_string("db"));
  Database* db = KESTROVA_TRY(loaded(name));
  return on_queue(&db->queue, [db]() -> Result<json> { return db->notice; });
}

template <typename Value>
Result<shell::Job> SqlPlugin::run(const shell::Args& a, Statement<Value> statement) {
  auto name = KESTROVA_TRY(a.required_string("db"));
  auto query = KESTROVA_TRY(a.required_string("query"));
  auto values = KESTROVA_TRY(taken_list(a, "values", "expected a list of values"));
  Database* db = KESTROVA_TRY(loaded(name));
  auto work = [this, db, statement, query = std::move(query), values = std::move(values)]() -> Result<Value> {
    if (!db->conn) return make_error(not_loaded_text(db->name));
    auto result = ((*db->conn).*statement)(query, values);
    if (!result) return make_error(failure_of(db, result.error()));
    return result;
  };
  return on_queue(&db->queue, std::move(work));
}

Result<shell::Job> SqlPlugin::batch(const shell::Args& a) {
  auto name = KESTROVA_TRY(a.required_string("db"));
  const json* statements = KESTROVA_TRY(a.required("statements"));
  if (!statements->is_array()) return a.invalid("statements", "expected a list of {query, values}");
  if (const json* q = a.find("queries")) {
    if (!q->is_array() || !std::all_of(q->begin(), q->end(), [](const json& text) { return text.is_string(); })) {
      return a.invalid("queries", "expected a list of texts");
    }
  }
  auto queries = a.take("queries");
  auto table = KESTROVA_TRY(taken_list(a, "values", "expected a list of values"));
  Database* db = KESTROVA_TRY(loaded(name));
  // One job on the database's queue: no other statement runs inside the batch.
  // The list is taken, not copied: a batch of a sync is a megabyte.
  auto work = [this, db, statements = a.take("statements"), queries = std::move(queries),
               table = std::move(table)]() -> Result<shell::JsonText> {
    if (!db->conn) return make_error(not_loaded_text(db->name));
    auto result = db->conn->execute_batch(statements, queries, table);
    if (!result) return make_error(failure_of(db, result.error()));
    return result;
  };
  return on_queue(&db->queue, std::move(work));
}

Result<shell::Job> SqlPlugin::close(const shell::Args& a) {
  auto name = KESTROVA_TRY(a.optional_string("db"));
  std::vector<Database*> targets;
  if (name) {
    targets.push_back(KESTROVA_TRY(loaded(*name)));
  } else {
    std::lock_guard lock(mutex_);
    for (auto& [_, db] : databases_) targets.push_back(db.get());
  }
  return shell::Job([targets = std::move(targets)](shell::Reply reply) {
    if (targets.empty()) return reply.ok(true);
    // Statements queued before the close still run; the answer comes when
    // every targeted connection has closed.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(targets.size());
    for (Database* db : targets) {
      db->queue.post([db, remaining, reply] {
        db->conn.reset();
        if (remaining->fetch_sub(1) == 1) reply.ok(true);
      });
    }
  });
}

}  // namespace kestrova::plugins::sql
