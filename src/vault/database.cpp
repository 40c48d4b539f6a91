#include "vault/database.hpp"

#include <array>
#include <string>

#include "codec/utf8.hpp"
#include "platform/data_dirs.hpp"
#include "result.hpp"
#include "vault/sqlite_statement.hpp"

namespace hk::vault {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "dek_pw TEXT, "
    "pw_salt TEXT, "
    "version INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS projects ("
    "id TEXT PRIMARY KEY, "
    "data TEXT NOT NULL, "
    "sort INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS items ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "project_id TEXT NOT NULL, "
    "type TEXT NOT NULL, "
    "data TEXT NOT NULL, "
    "secret_enc TEXT, "
    "sort INTEGER NOT NULL DEFAULT 0);"
    // A known text encrypted under the vault's data key, written with the meta row, by which a key
    // is known to be this vault's own. A vault made before it existed gets it at its first
    // unlock, and a damaged one is written again; a build without it reads the file as before.
    "CREATE TABLE IF NOT EXISTS key_check ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "check_enc TEXT NOT NULL);";

// Without it, listing runs one full scan of `items` per project and adding an item one more:
// quadratic in the size of the register. Made after the tables, and only when `items` has the
// columns; its failure is ignored, since nothing but speed depends on it.
constexpr const char* kItemsIndex =
    "CREATE INDEX IF NOT EXISTS items_by_project ON items (project_id, sort)";

// The vault format this build writes into meta.version; no build wrote a lower one.
constexpr std::int64_t kFormatVersion = 1;

// How much of a version that is no integer its error text quotes: so many characters of a text,
// so many bytes of a blob or of a text that is not UTF-8.
constexpr std::int64_t kQuotedVersionLength = 64;

// Refuses a vault that a newer build wrote, whose format this one cannot know, and one whose
// version is below 1 or no integer. Reads only: a vault without the meta row or its version column
// passes.
Result<void> refuse_newer_format(Connection& conn) {
    auto has_version = Statement::prepare(
        conn, "SELECT COUNT(*) FROM pragma_table_info('meta') WHERE name = 'version'");
    if (!has_version) return error_of(has_version);
    if (auto row = has_version->step(); !row) return error_of(row);
    if (has_version->column_int(0) == 0) return {};

    // Besides the version, how SQLite quotes its start and whether that is cut off: the start of a
    // text or a blob, a real or NULL whole; and the same for its bytes as a blob, for a text that
    // is not UTF-8.
    auto stored = Statement::prepare(
        conn,
        "SELECT typeof(version), version, quote(head), head <> version, quote(bytes_head), "
        "bytes_head <> CAST(version AS BLOB) FROM (SELECT version, "
        "CASE WHEN typeof(version) IN ('text', 'blob') THEN substr(version, 1, ?1) "
        "ELSE version END AS head, substr(CAST(version AS BLOB), 1, ?1) AS bytes_head "
        "FROM meta WHERE id = 1)");
    if (!stored) return error_of(stored);
    stored->bind_int(1, kQuotedVersionLength);
    auto row = stored->step();
    if (!row) return error_of(row);
    if (!*row) return {};
    auto type = stored->column_text(0);
    if (!type) return error_of(type);
    if (*type == "integer") {
        const std::int64_t version = stored->column_int(1);
        if (version < 1) return fail("Неизвестная версия формата базы: " + std::to_string(version));
        if (version <= kFormatVersion) return {};
        return fail("База создана более новой версией HoardKit (версия формата " +
                    std::to_string(version) + ")");
    }
    int shown_column = 2;
    if (*type == "text") {
        auto text = stored->column_unchecked_text(1);
        if (!text) return error_of(text);
        if (!codec::check_utf8(*text)) shown_column = 4;
    }
    auto shown = stored->column_text(shown_column);
    if (!shown) return error_of(shown);
    if (stored->column_int(shown_column + 1) != 0) *shown += "…";
    return fail("Неизвестная версия формата базы: " + *shown);
}

Result<Connection> open_in(const std::filesystem::path& folder, int own_folders) {
    // What SQLite keeps beside the vault and writes into: the rollback journal and the write-ahead
    // log, both with the vault's pages, and the log's shared-memory index.
    const std::array<std::string, 3> side_files = {"vault.db-journal", "vault.db-wal",
                                                   "vault.db-shm"};
    auto file = platform::prepare_private_file(folder, own_folders, "vault.db", side_files);
    if (!file) return error_of(file);

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file->c_str(), &raw, kOpenFlags, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw != nullptr ? db_error(raw) : sqlite3_errstr(rc);
        if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + file->string();
        return fail(std::move(message));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);

    if (auto format = refuse_newer_format(conn); !format) return error_of(format);
    if (auto schema = ensure_schema(conn); !schema) return error_of(schema);
    return conn;
}

}  // namespace

Result<Connection> open_vault_db() {
    auto folder = platform::data_folder();
    if (!folder) return error_of(folder);
    return open_in(*folder, platform::kOwnDataFolders);
}

Result<Connection> open_vault_db_in(const std::filesystem::path& folder) {
    return open_in(folder, 1);
}

Result<void> ensure_schema(Connection& conn) {
    auto tables = exec(conn, kSchema);
    if (!tables) return tables;
    sqlite3_exec(conn.get(), kItemsIndex, nullptr, nullptr, nullptr);
    return {};
}

Result<bool> is_initialized(Connection& conn) {
    auto stmt = Statement::prepare(conn, "SELECT COUNT(*) FROM meta WHERE id = 1");
    if (!stmt) return error_of(stmt);
    auto row = stmt->step();
    if (!row) return error_of(row);
    if (!*row) return fail("Query returned no rows");
    return stmt->column_int(0) > 0;
}

}  // namespace hk::vault
