#include "vault_plugin.h"

#include <filesystem>

#include "secure_buffer.h"
#include "shell/core/args.h"

namespace kestrova::plugins::vault {

namespace {

using shell::Args;
using shell::json;
using shell::Reply;

constexpr std::string_view kSnapshotEnding = ".stronghold";

// Only a snapshot file of the app's own: a page that could name any path
// could create files wherever none is (a missing authorized_keys) or turn
// the database into a snapshot.
Result<std::string> snapshot_path(const Args& args, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  auto path = args.required_path("snapshotPath");
  if (!path) return path;
  fs::path given(*path);
  if (!given.is_absolute()) return args.invalid("snapshotPath", "expected an absolute path");
  std::string name = given.filename().string();
  std::error_code ec;
  bool inside = !dir.empty() && given == given.lexically_normal() &&
                fs::weakly_canonical(given.parent_path(), ec) == fs::weakly_canonical(dir, ec) && !ec;
  if (!inside || name.size() <= kSnapshotEnding.size() || name.front() == '.' ||
      name.compare(name.size() - kSnapshotEnding.size(), kSnapshotEnding.size(), kSnapshotEnding) != 0) {
    return args.invalid("snapshotPath", "expected a *.stronghold file in the app's data folder");
  }
  return path;
}

Result<std::vector<unsigned char>> byte_values(const Args& args, std::string_view key) {
  auto value = KESTROVA_TRY(args.required(key));
  const json& list = *value;
  const char* why = "expected a list of byte values (whole numbers 0 to 255)";
  if (!list.is_array()) return args.invalid(key, why);
  std::vector<unsigned char> out;
  out.reserve(list.size());
  for (const auto& v : list) {
    if (!v.is_number_integer() && !v.is_number_unsigned()) return args.invalid(key, why);
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return args.invalid(key, why);
    out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

// Where a record lives: the snapshot, its client and the record key.
struct RecordAddress {
  std::string path;
  std::string client;
  std::string key;
};

Result<RecordAddress> record_address(const Args& args, const std::filesystem::path& dir) {
  auto path = KESTROVA_TRY(snapshot_path(args, dir));
  auto client = KESTROVA_TRY(args.required_string("client"));
  auto key = KESTROVA_TRY(args.required_string("key"));
  return RecordAddress{std::move(path), std::move(client), std::move(key)};
}

json bytes_json(const std::vector<unsigned char>& bytes) {
  json list = json::array();
  for (unsigned char b : bytes) list.push_back(static_cast<int>(b));
  return list;
}

// The job that runs `body` on the pool; the arguments were decoded before, on
// the calling thread (cheap, and their errors answer at once).
template <typename Body>
shell::Job on_pool(shell::TaskPool* pool, Body body) {
  return [pool, body = std::move(body)](Reply reply) mutable {
    pool->post([reply = std::move(reply), body = std::move(body)]() mutable {
      // Nothing may escape a pool thread; an unexpected failure still answers.
      try {
        reply.finish(body());
      } catch (const std::exception& e) {
        reply.fail(std::string("The vault failed unexpectedly: ") + e.what());
      } catch (...) {
        reply.fail("The vault failed unexpectedly.");
      }
    });
  };
}

Result<json> done(Status s) {
  KESTROVA_TRY(std::move(s));
  return json(nullptr);
}

}  // namespace

Result<std::unique_ptr<VaultPlugin>> VaultPlugin::create(VaultConfig config, shell::TaskPool* pool) {
  if (!config.salt_file.is_absolute()) return make_error("The vault plugin needs an absolute path for its salt file.");
  if (!config.snapshot_dir.is_absolute()) {
    return make_error("The vault plugin needs an absolute path for its snapshot folder.");
  }
  if (!ensure_sodium()) return make_error("The vault's cryptography library could not start.");
  auto dir = config.snapshot_dir;
  auto vault = std::make_shared<Vault>(std::move(config));
  return std::unique_ptr<VaultPlugin>(
      new VaultPlugin(std::move(vault), pool ? pool : &shell::TaskPool::shared(), std::move(dir)));
}

Status VaultPlugin::init(shell::AppHandle& app) {
  auto& registry = app.registry();
  auto vault = vault_;
  auto* pool = pool_;
  auto dir = snapshot_dir_;

  registry.add_operation("vault:initialize", [vault, pool, dir](const Args& args) -> Result<shell::Job> {
    auto path = KESTROVA_TRY(snapshot_path(args, dir));
    auto password = KESTROVA_TRY(args.required_string("password"));
    return on_pool(pool, [vault, path = std::move(path), password = std::move(password)]() mutable {
      return done(vault->initialize(path, std::move(password)));
    });
  });

  registry.add_operation("vault:replace_unreadable", [vault, pool, dir](const Args& args) -> Result<shell::Job> {
    auto path = KESTROVA_TRY(snapshot_path(args, dir));
    // Decided with the host's own password: a caller's wrong one would make a
    // good vault look unreadable.
    return on_pool(pool, [vault, path = std::move(path)]() -> Result<json> {
      return json(KESTROVA_TRY(vault->replace_unreadable(path)));
    });
  });

  auto client_op = [vault, pool, dir](Status (Vault::*op)(const std::string&, const std::string&)) {
    return [vault, pool, dir, op](const Args& args) -> Result<shell::Job> {
      auto path = KESTROVA_TRY(snapshot_path(args, dir));
      auto client = KESTROVA_TRY(args.required_string("client"));
      return on_pool(pool, [vault, op, path = std::move(path), client = std::move(client)]() {
        return done(((*vault).*op)(path, client));
      });
    };
  };
  registry.add_operation("vault:load_client", client_op(&Vault::load_client));
  registry.add_operation("vault:create_client", client_op(&Vault::create_client));

  registry.add_operation("vault:save", [vault, pool, dir](const Args& args) -> Result<shell::Job> {
    auto path = KESTROVA_TRY(snapshot_path(args, dir));
    return on_pool(pool, [vault, path = std::move(path)]() { return done(vault->save(path)); });
  });

  registry.add_operation("vault:get_record", [vault, pool, dir](const Args& args) -> Result<shell::Job> {
    auto at = KESTROVA_TRY(record_address(args, dir));
    return on_pool(pool, [vault, at = std::move(at)]() -> Result<json> {
      auto record = KESTROVA_TRY(vault->get_record(at.path, at.client, at.key));
      if (!record.has_value()) return json(nullptr);
      return bytes_json(*record);
    });
  });

  auto write_op = [vault, pool, dir](Status (Vault::*op)(const std::string&, const std::string&, const std::string&,
                                                         std::vector<unsigned char>)) {
    return [vault, pool, dir, op](const Args& args) -> Result<shell::Job> {
      auto at = KESTROVA_TRY(record_address(args, dir));
      auto value = KESTROVA_TRY(byte_values(args, "value"));
      return on_pool(pool, [vault, op, at = std::move(at), value = std::move(value)]() mutable {
        return done(((*vault).*op)(at.path, at.client, at.key, std::move(value)));
      });
    };
  };
  registry.add_operation("vault:save_record", write_op(&Vault::save_record));
  registry.add_operation("vault:save_secret", write_op(&Vault::save_secret));

  registry.add_operation("vault:remove_record", [vault, pool, dir](const Args& args) -> Result<shell::Job> {
    auto at = KESTROVA_TRY(record_address(args, dir));
    return on_pool(pool,
                   [vault, at = std::move(at)]() { return done(vault->remove_record(at.path, at.client, at.key)); });
  });

  registry.add_operation("vault:execute_procedure",
                         [](const Args&) -> Result<json> { return make_error(kNoProceduresText); });
  return {};
}

}  // namespace kestrova::plugins::vault
