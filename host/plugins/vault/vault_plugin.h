#pragma once
// The vault plugin: the page's "vault:*" operations over one Vault. Every
// operation runs on the task pool, since opening a snapshot derives a key
// with Argon2 (tens of milliseconds), and answers through its Reply.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/core/plugin.h"
#include "shell/core/tasks.h"
#include "vault.h"

namespace kestrova::plugins::vault {

class VaultPlugin final : public shell::Plugin {
 public:
  // The salt file and snapshot folder paths must be absolute. `pool` defaults to the shared pool.
  static Result<std::unique_ptr<VaultPlugin>> create(VaultConfig config, shell::TaskPool* pool = nullptr);

  std::string name() const override { return "vault"; }
  Status init(shell::AppHandle& app) override;

 private:
  VaultPlugin(std::shared_ptr<Vault> vault, shell::TaskPool* pool, std::filesystem::path snapshot_dir)
      : vault_(std::move(vault)), pool_(pool), snapshot_dir_(std::move(snapshot_dir)) {}
  std::shared_ptr<Vault> vault_;
  shell::TaskPool* pool_;
  std::filesystem::path snapshot_dir_;
};

inline constexpr const char* kNoProceduresText = "The vault has no procedures to execute.";

}  // namespace kestrova::plugins::vault
