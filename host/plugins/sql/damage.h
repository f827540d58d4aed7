#pragma once
// What the plugin does with a database file it cannot use: a damaged one is
// kept under a new name beside it (never deleted) so a new one can start, and
// a folder it cannot write to is named to the user.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/core/result.h"

namespace kestrova::plugins::sql {

// True for SQLite's "not a database" and "malformed" results.
bool is_damage_code(int code);

// Why the file cannot be the database its header describes (it is shorter
// than the pages the header counts: cut off), or nothing.
std::optional<std::string> cut_off_reason(const std::filesystem::path& file);

// Moves the file and its journal files to "<stem>-damaged-<UTC stamp>.sqlite"
// (with "-wal" and "-shm") in the same folder; answers the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// The newest "kestrova-sqlite-backup-….sqlite" in the folder, or nothing.
std::optional<std::filesystem::path> newest_backup(const std::filesystem::path& dir);

// Fails with the reason when no file can be made in the folder.
Status check_writable(const std::filesystem::path& dir);

// True for the results of a file that cannot be written: read-only, full,
// an input/output error, or a journal file that cannot be opened.
bool is_storage_code(int code);

// Why the database cannot use its journal files: something other than a
// plain file ("-wal" or "-shm" a named pipe, a link, a folder) is in the way
// at that name, or nothing.
std::optional<std::string> journal_in_the_way(const std::filesystem::path& file);

// Which of the database's files exists but cannot be opened for writing, or
// nothing. SQLite would open such a file for reading only, and make its
// journal files read-only too, so they stayed in the way once the file was
// writable again.
std::optional<std::filesystem::path> read_only_file(const std::filesystem::path& file);

// The stable start of the text of a statement that met a damaged file; the
// page tells this damage by it.
inline constexpr std::string_view kDamagedFileText = "The database file is damaged: ";

// The sentence for a statement that could not write to the database's folder.
std::string storage_failure_text(const std::filesystem::path& dir, int code, const std::string& why);

// The sentence for a data folder that cannot be written.
std::string unwritable_folder_text(const std::filesystem::path& dir, const std::string& why);

}  // namespace kestrova::plugins::sql
