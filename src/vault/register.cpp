#include <string>
#include <utility>
#include <vector>

#include "codec/stored_json.hpp"
#include "vault/log.hpp"
#include "vault/sqlite_statement.hpp"
#include "vault/vault_state.hpp"

namespace hk::vault {
namespace {

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Reads the next (id, data) pair of the projects query; nullopt once the rows are done.
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> list_row_reader(
    Statement& stmt) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::pair<std::string, std::string>>();
    auto id = stmt.column_text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto data = stmt.column_text(1);
    if (!data) return std::unexpected(std::move(data.error()));
    return std::optional(std::pair(std::move(*id), std::move(*data)));
}

}  // namespace

std::expected<nlohmann::json, std::string> VaultState::list_projects() {
    std::lock_guard lock(conn_mutex_);
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto projects =
            Statement::prepare(conn_.get(), "SELECT id, data FROM projects ORDER BY sort, id");
        if (!projects) return std::unexpected(std::move(projects.error()));
        while (true) {
            auto next = list_row_reader(*projects);
            if (!next) return std::unexpected(std::move(next.error()));
            if (!*next) break;
            rows.push_back(std::move(**next));
        }
    }

    auto items = Statement::prepare(
        conn_.get(),
        "SELECT id, data, secret_enc FROM items WHERE project_id = ?1 ORDER BY sort, id");
    if (!items) return std::unexpected(std::move(items.error()));

    nlohmann::json answer = nlohmann::json::array();
    answer.get_ref<nlohmann::json::array_t&>().reserve(rows.size());
    for (const auto& [id, data] : rows) {
        auto project = parse_json(data);
        if (!project) return std::unexpected(std::move(project.error()));

        nlohmann::json listed_items = nlohmann::json::array();
        items->reset();
        items->bind_text(1, id);
        while (true) {
            auto row = items->step();
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) break;
            const std::int64_t item_id = items->column_int(0);
            auto item_text = items->column_text(1);
            if (!item_text) return std::unexpected(std::move(item_text.error()));
            auto has_secret = items->column_has_text(2);
            if (!has_secret) return std::unexpected(std::move(has_secret.error()));
            auto item = parse_json(*item_text);
            if (!item) return std::unexpected(std::move(item.error()));
            if (item->is_object()) {
                (*item)["id"] = item_id;
                (*item)["hasSecret"] = *has_secret;
            }
            listed_items.push_back(std::move(*item));
        }
        if (project->is_object()) (*project)["items"] = std::move(listed_items);
        answer.push_back(std::move(*project));
    }
    return answer;
}

std::expected<void, std::string> VaultState::seed(const nlohmann::json& projects) {
    const auto key = copy_key();
    if (!key) return std::unexpected(std::string("Хранилище заблокировано"));

    std::lock_guard lock(conn_mutex_);
    sqlite3* db = conn_.get();
    if (auto begun = exec(db, "BEGIN DEFERRED"); !begun) {
        return std::unexpected(std::move(begun.error()));
    }
    const auto fail = [db](std::string text) {
        rollback_if_active(db);
        return std::unexpected(std::move(text));
    };
    if (!projects.is_array()) return fail("projects must be array");
    log_line("seed: " + std::to_string(projects.size()) + " projects");

    auto insert_project = Statement::prepare(
        db, "INSERT OR REPLACE INTO projects (id, data, sort) VALUES (?1, ?2, ?3)");
    if (!insert_project) return fail(std::move(insert_project.error()));
    auto insert_item = Statement::prepare(
        db, "INSERT INTO items (project_id, type, data, secret_enc, sort) VALUES (?1,?2,?3,?4,?5)");
    if (!insert_item) return fail(std::move(insert_item.error()));

    std::int64_t position = 0;
    for (const auto& element : projects) {
        const auto id_member = element.is_object() ? element.find("id") : element.end();
        if (!element.is_object() || id_member == element.end() || !id_member->is_string()) {
            return fail("project.id required");
        }
        const std::string& id = id_member->get_ref<const std::string&>();

        nlohmann::json project = element;
        nlohmann::json item_list = nlohmann::json::array();
        if (const auto items = project.find("items"); items != project.end()) {
            item_list = std::move(*items);
            project.erase(items);
        }
        const std::string project_text = codec::to_stored_json(project);
        insert_project->reset();
        insert_project->bind_text(1, id);
        insert_project->bind_text(2, project_text);
        insert_project->bind_int(3, position++);
        if (auto ran = insert_project->run(); !ran) return fail(std::move(ran.error()));

        if (!item_list.is_array()) continue;
        std::int64_t item_position = 0;
        for (auto& item : item_list) {
            std::string type;
            std::optional<std::string> secret_enc;
            if (item.is_object()) {
                if (const auto t = item.find("type"); t != item.end() && t->is_string()) {
                    type = t->get<std::string>();
                }
                if (const auto secret = item.find("secret"); secret != item.end()) {
                    if (secret->is_string()) {
                        auto encrypted =
                            encrypt_secret(*key, secret->get_ref<const std::string&>());
                        if (!encrypted) return fail(std::move(encrypted.error()));
                        secret_enc = std::move(*encrypted);
                    }
                    item.erase(secret);
                }
            }
            const std::string item_text = codec::to_stored_json(item);
            insert_item->reset();
            insert_item->bind_text(1, id);
            insert_item->bind_text(2, type);
            insert_item->bind_text(3, item_text);
            insert_item->bind_optional_text(4, secret_enc);
            insert_item->bind_int(5, item_position++);
            if (auto ran = insert_item->run(); !ran) return fail(std::move(ran.error()));
        }
    }

    if (auto committed = commit(db); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    log_line("seed: committed");
    return {};
}

}  // namespace hk::vault
