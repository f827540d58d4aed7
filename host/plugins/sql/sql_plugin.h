#pragma once
// The page's SQL plugin: databases named "sqlite:NAME" live in one directory
// (the application data directory). Each database has one connection and one
// serial queue, so its statements run one at a time, in arrival order, off the
// main thread; answers go back through the call's Reply.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "shell/core/args.h"
#include "shell/core/plugin.h"
#include "shell/core/registry.h"
#include "shell/core/tasks.h"

namespace kestrova::plugins::sql {

// "sqlite:NAME" -> the file in dir. NAME must be one plain file name, so no
// name can reach outside the directory.
Result<std::filesystem::path> resolve_database_file(const std::filesystem::path& dir, std::string_view db);

// The most databases the page may load (each has a worker thread of its own).
inline constexpr std::size_t kMaxDatabases = 8;

// The names listed under plugins.sql.preload of the application configuration.
std::vector<std::string> preload_from_config(const json& app_config);

class SqlPlugin : public shell::Plugin {
 public:
  // `guard` holds for every connection (see SqlGuard: where backups may go).
  SqlPlugin(std::filesystem::path data_dir, std::vector<std::string> preload = {}, SqlGuard guard = {});
  ~SqlPlugin() override;

  std::string name() const override { return "sql"; }
  // Registers sql:load, sql:execute, sql:select, sql:batch, sql:notice and sql:close, and starts
  // opening the preloaded databases. A preload that fails leaves the database
  // unloaded; the page's own load then tries again and reports why.
  Status init(shell::AppHandle& app) override;

 private:
  struct Database {
    std::string name;
    std::filesystem::path file;
    std::unique_ptr<SqlConnection> conn;  // touched on the queue's thread only
    // What the open did to a damaged file ({setAsideTo, cause, file, backup}),
    // or null; touched on the queue's thread only.
    json notice = nullptr;
    // A statement met SQLite's damage codes (and why): the next load keeps the
    // file aside and starts a new one. Queue thread only.
    bool damaged = false;
    std::string damage_cause;
    shell::SerialQueue queue;  // declared last: joins before conn closes
  };

  // SqlConnection::execute or SqlConnection::select.
  template <typename Value>
  using Statement = Result<Value> (SqlConnection::*)(std::string_view query, const json& values);

  // Each reads its call's arguments on the calling thread (an error answers at
  // once) and gives back the job that queues the work on the database's queue.
  Result<shell::Job> load(const shell::Args& a);
  template <typename Value>
  Result<shell::Job> run(const shell::Args& a, Statement<Value> statement);
  Result<shell::Job> batch(const shell::Args& a);
  Result<shell::Job> close(const shell::Args& a);
  Result<shell::Job> notice(const shell::Args& a);
  // Opens the connection unless it is open already, and answers the
  // database's name; queue thread only.
  Result<json> open(Database* db);
  // Moves the damaged file (and its journal files) aside and records the notice; queue thread only.
  Status keep_aside(Database* db, const std::string& cause);
  // A failed statement's text: marked when the file is damaged, the app's
  // sentence when its folder cannot be written; queue thread only.
  std::string failure_of(Database* db, const std::string& why);
  // The database of a name given to load before; nullptr when never loaded.
  Database* find(const std::string& name);
  // The same, failing with the page's sentence when it was never loaded.
  Result<Database*> loaded(const std::string& name);
  Result<Database*> find_or_add(const std::string& name);

  std::filesystem::path data_dir_;
  std::vector<std::string> preload_;
  SqlGuard guard_;
  std::mutex mutex_;
  // Entries stay for the life of the plugin (a closed database keeps its queue),
  // so no queue is ever destroyed from one of its own jobs.
  std::map<std::string, std::unique_ptr<Database>> databases_;
  std::size_t idle_release_ = 0;
};

}  // namespace kestrova::plugins::sql
