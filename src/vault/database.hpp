#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/handle.hpp"
#include "result.hpp"

namespace hk::vault {

// Owns the one SQLite connection to "vault.db"; closes it on destruction.
class Connection {
  public:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}

    sqlite3* get() const noexcept { return db_.get(); }

  private:
    platform::Handle<sqlite3, sqlite3_close_v2> db_;
};

// Locates the data folder, creates it (mode 0700) and opens or creates "vault.db" in it
// (mode 0600), then makes the three tables exist. The folders HoardKit owns and the file are
// refused when they are symbolic links or belong to another user, the file also when it has
// other hard links or is no regular file, as are the journal, write-ahead log and shared-memory
// files beside it that are symbolic links, no regular files or have other hard links
// (platform::prepare_private_file). A vault whose meta version is above the one this build
// writes is refused before anything is written, with "База создана более новой версией HoardKit
// (версия формата N)"; one whose version is an integer below 1 with "Неизвестная версия формата
// базы: N"; one whose version is no integer with "Неизвестная версия формата базы: " + the value
// as SQLite quotes it, of a text only its first 64 characters and of a blob (or a text not in
// UTF-8, quoted as a blob) its first 64 bytes, followed by "…" when cut.
Result<Connection> open_vault_db();
// The same in a given data folder, of which only the last folder counts as HoardKit's own.
Result<Connection> open_vault_db_in(const std::filesystem::path& folder);

// Makes the tables meta, projects, items and key_check exist; existing tables stay unchanged.
Result<void> ensure_schema(Connection& conn);
// Whether the meta row exists.
Result<bool> is_initialized(Connection& conn);

}  // namespace hk::vault
