/*
 * Adds, changes, deletes and reads the items of a project on the shared vault connection. Secrets
 * are encrypted before they are stored and decrypted only on request. The JSON body is stored as
 * text, and its `type` is copied into its own column. Every method that handles a secret asks for
 * the key before it takes the connection lock, so when no key is available the call fails without
 * touching the database.
 */
#include <string>

#include "codec/stored_json.hpp"
#include "result.hpp"
#include "vault/sqlite_statement.hpp"
#include "vault/vault_state.hpp"

namespace hk::vault {
namespace {

// The item kind: the body's `type` when the body is an object and that member is text.
std::string item_type(const nlohmann::json& body) {
    // An array, a scalar, or an object without a text `type` all give the empty string, which is
    // stored in the NOT NULL `type` column.
    if (!body.is_object()) return {};
    const auto type = body.find("type");
    return type != body.end() && type->is_string() ? type->get<std::string>() : std::string();
}

}  // namespace

Result<std::int64_t> VaultState::add_item(const std::string& project_id, const nlohmann::json& data,
                                          const std::optional<std::string>& secret) {
    const auto key = copy_key();
    if (!key) return error_of(key);
    const std::string type = item_type(data);
    std::optional<std::string> secret_enc;
    // A missing secret and an empty one both leave `secret_enc` unset, so the column is stored as
    // NULL.
    if (secret && !secret->empty()) {
        auto encrypted = encrypt_secret(*key, *secret);
        if (!encrypted) return error_of(encrypted);
        secret_enc = std::move(*encrypted);
    }
    const std::string text = codec::to_stored_json(data);

    std::lock_guard lock(conn_mutex_);
    // A failing sort query is no failure: the item then gets sort 0.
    std::int64_t sort = 0;
    // The next sort value is one above the project's highest, so the first item of a project gets
    // 1 (COALESCE gives 0, plus 1).
    if (auto query = Statement::prepare(
            conn_, "SELECT COALESCE(MAX(sort), 0) + 1 FROM items WHERE project_id = ?1")) {
        query->bind_text(1, project_id);
        if (auto row = query->step(); row && *row) sort = query->column_int(0);
    }

    if (auto ran = run_sql(conn_,
                           "INSERT INTO items (project_id, type, data, secret_enc, sort) "
                           "VALUES (?1,?2,?3,?4,?5)",
                           project_id, type, text, secret_enc, sort);
        !ran) {
        return error_of(ran);
    }
    return sqlite3_last_insert_rowid(conn_.get());
}

Result<void> VaultState::update_item(std::int64_t id, const nlohmann::json& data,
                                     const std::optional<std::string>& secret) {
    const auto key = copy_key();
    if (!key) return error_of(key);
    const std::string type = item_type(data);
    const std::string text = codec::to_stored_json(data);

    std::lock_guard lock(conn_mutex_);
    // When no secret is passed, the stored `secret_enc` is left as it was. The key is still
    // required, because it is fetched before this branch.
    if (!secret) {
        auto ran =
            run_sql(conn_, "UPDATE items SET type = ?1, data = ?2 WHERE id = ?3", type, text, id);
        if (!ran) return error_of(ran);
        return {};
    }

    std::optional<std::string> secret_enc;
    // An empty secret clears the stored one by writing NULL, unlike an absent secret, which keeps
    // it.
    if (!secret->empty()) {
        auto encrypted = encrypt_secret(*key, *secret);
        if (!encrypted) return error_of(encrypted);
        secret_enc = std::move(*encrypted);
    }
    auto ran =
        run_sql(conn_, "UPDATE items SET type = ?1, data = ?2, secret_enc = ?3 WHERE id = ?4", type,
                text, secret_enc, id);
    if (!ran) return error_of(ran);
    return {};
}

Result<void> VaultState::delete_item(std::int64_t id) {
    std::lock_guard lock(conn_mutex_);
    // An id that matches no row deletes nothing, and this still returns success.
    auto ran = run_sql(conn_, "DELETE FROM items WHERE id = ?1", id);
    if (!ran) return error_of(ran);
    return {};
}

Result<std::string> VaultState::reveal_secret(std::int64_t id) {
    const auto key = copy_key();
    if (!key) return error_of(key);

    std::lock_guard lock(conn_mutex_);
    auto select = Statement::prepare(conn_, "SELECT secret_enc FROM items WHERE id = ?1");
    if (!select) return error_of(select);
    select->bind_int(1, id);
    auto row = select->step();
    if (!row) return error_of(row);
    if (!*row) return fail("У записи нет секрета");
    auto secret_enc = select->column_optional_text(0);
    if (!secret_enc) return error_of(secret_enc);
    // A missing row and a NULL secret give the same message, so the caller cannot tell the two
    // apart.
    if (!secret_enc->has_value()) return fail("У записи нет секрета");
    return decrypt_secret(*key, **secret_enc);
}

}  // namespace hk::vault
