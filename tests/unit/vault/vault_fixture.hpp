#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/handle.hpp"
#include "result.hpp"
#include "temp_dir.hpp"
#include "vault/database.hpp"
#include "vault/vault_state.hpp"

namespace hk::test_support {

// A second, independent connection to the vault file for looking at and tampering with it.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& file) {
        sqlite3* db = nullptr;
        const int opened = sqlite3_open(file.c_str(), &db);
        db_.reset(db);
        if (opened != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_busy_timeout(db, 5000);
    }

    void exec(const std::string& sql) {
        if (auto error = refusal(sql)) ADD_FAILURE() << sql << ": " << *error;
    }
    // SQLite's error text for `sql`, or nothing when it runs.
    std::optional<std::string> refusal(const std::string& sql) {
        char* raw_error = nullptr;
        const int ran = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &raw_error);
        platform::Handle<char, sqlite3_free> error(raw_error);
        if (ran == SQLITE_OK) return std::nullopt;
        return error ? error.get() : "?";
    }
    // The first column of every row as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* raw_stmt = nullptr;
        const int prepared = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw_stmt, nullptr);
        platform::Handle<sqlite3_stmt, sqlite3_finalize> stmt(raw_stmt);
        if (prepared != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
            return values;
        }
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt.get(), 0);
            values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        return values;
    }
    std::string value(const std::string& sql) {
        auto values = column(sql);
        return values.empty() ? "<no row>" : values.front();
    }

  private:
    platform::Handle<sqlite3, sqlite3_close> db_;
};

// A vault in a temporary folder with an in-memory credential store that the test can inspect.
class VaultTest : public ::testing::Test {
  protected:
    void SetUp() override { reopen(platform::make_memory_store()); }

    // A new VaultState (locked, as after a restart) over the same file.
    void reopen(std::unique_ptr<platform::CredentialStore> store) {
        vault.reset();
        store_ = store.get();
        auto conn = vault::open_vault_db_in(dir.path());
        ASSERT_TRUE(conn) << conn.error();
        vault = std::make_unique<vault::VaultState>(std::move(*conn), std::move(store));
    }

    void init() {
        auto status = vault->init_vault();
        ASSERT_TRUE(status) << status.error();
        ASSERT_TRUE(status->unlocked);
    }

    std::filesystem::path db_file() const { return dir.path() / "vault.db"; }
    platform::CredentialStore& store() { return *store_; }
    // The text of the store's entry; "<no entry>" or "<the error text>" when there is none.
    std::string entry() {
        auto read = store().read();
        if (!read) return "<" + read.error() + ">";
        return read->value_or("<no entry>");
    }

    nlohmann::json listing() {
        auto listed = vault->list_projects();
        EXPECT_TRUE(listed) << listed.error();
        return listed ? nlohmann::json::parse(listed->json_text) : nlohmann::json();
    }

    TempDir dir;
    std::unique_ptr<vault::VaultState> vault;

  private:
    platform::CredentialStore* store_ = nullptr;
};

// `text` with the character at `at` replaced by another of the Base64 alphabet: one byte of what
// it encodes changed, as a bad sector or an interrupted copy leaves it.
inline std::string damaged(std::string text, std::size_t at = 20) {
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

// The error text of a result, "<success>" when it has none.
template <typename T>
std::string error_text(const Result<T>& result) {
    return result ? std::string("<success>") : result.error();
}

}  // namespace hk::test_support
