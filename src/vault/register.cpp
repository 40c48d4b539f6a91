/*
 * Builds the JSON listing of every project with its items from the database, and seeds projects
 * and items from a JSON array inside one transaction. list_projects takes the connection mutex,
 * reads all project rows into memory, then reruns one prepared item query per project. A
 * ListingWriter appends each stored text with extra members: hasSecret and id for each item, and
 * the finished items array for each project. seed copies the data key before it takes the mutex,
 * stores each project without its items, and stores each item with its secret encrypted into a
 * separate column.
 */
#include <string>
#include <utility>
#include <vector>

#include "codec/stored_json.hpp"
#include "result.hpp"
#include "vault/listing_json.hpp"
#include "vault/log.hpp"
#include "vault/sqlite_statement.hpp"
#include "vault/vault_state.hpp"

namespace hk::vault {
namespace {

// Reads the next (id, data) pair of the projects query; nullopt once the rows are done.
Result<std::optional<std::pair<std::string, std::string>>> list_row_reader(Statement& stmt) {
    // A failed step is passed on as an error; false means the query has no more rows.
    auto row = stmt.step();
    if (!row) return error_of(row);
    // An empty optional inside a successful result is what ends the caller's loop.
    if (!*row) return std::optional<std::pair<std::string, std::string>>();
    // column_text copies the text and checks that it is UTF-8, so the pair owns its strings after
    // the next step.
    auto id = stmt.column_text(0);
    if (!id) return error_of(id);
    auto data = stmt.column_text(1);
    if (!data) return error_of(data);
    return std::optional(std::pair(std::move(*id), std::move(*data)));
}

// About the size of the listing, so its text is allocated once: growing an answer of megabytes
// step by step copies it repeatedly and touches fresh memory each time.
std::size_t listing_size_hint(Connection& db,
                              const std::vector<std::pair<std::string, std::string>>& rows) {
    constexpr std::size_t kPerItem = 40;  // ,"hasSecret":false,"id":N and separators
    constexpr std::size_t kPerProject = 16;
    // The 2 covers the outer brackets.
    std::size_t size = 2;
    // Example: 3 projects of 100 bytes each give 2 + 3 × 116 = 350 bytes before the items are
    // counted.
    for (const auto& [id, data] : rows) size += data.size() + kPerProject;
    // This is only a hint: if preparing or stepping fails, the items are not counted and the
    // string grows as needed.
    auto sizes = Statement::prepare(db, "SELECT SUM(OCTET_LENGTH(data)), COUNT(*) FROM items");
    if (sizes) {
        if (auto row = sizes->step(); row && *row) {
            // With no items, SUM is NULL, which column_int reads as 0. Example: 10 items of 500
            // bytes in all add 500 + 10 × 40 = 900.
            size += static_cast<std::size_t>(sizes->column_int(0)) +
                    static_cast<std::size_t>(sizes->column_int(1)) * kPerItem;
        }
    }
    return size;
}

// A project's own text is read before its items, so when it is not JSON its error is the one
// reported, whatever went wrong with the items.
std::string project_error_first(ListingWriter& writer, std::string_view project_text,
                                std::string item_error) {
    // The appended output is thrown away; the call is made only to see whether the project text is
    // accepted.
    std::string scratch;
    auto project = writer.append(scratch, project_text, {});
    // If the project text is accepted, the item's own error is returned unchanged.
    return project ? std::move(item_error) : std::move(project.error());
}

}  // namespace

Result<ListedRegister> VaultState::list_projects() {
    // The mutex is held for the whole listing, so no other use of the connection interleaves with
    // these statements.
    std::lock_guard lock(conn_mutex_);
    std::vector<std::pair<std::string, std::string>> rows;
    {
        // The block finalises the projects statement before the item query is prepared and run.
        auto projects =
            Statement::prepare(conn_, "SELECT id, data FROM projects ORDER BY sort, id");
        if (!projects) return error_of(projects);
        while (true) {
            auto next = list_row_reader(*projects);
            if (!next) return error_of(next);
            if (!*next) break;
            rows.push_back(std::move(**next));
        }
    }

    // The item query is prepared once, then reset and rebound for each project.
    auto items = Statement::prepare(
        conn_, "SELECT id, data, secret_enc FROM items WHERE project_id = ?1 ORDER BY sort, id");
    if (!items) return error_of(items);

    ListingWriter writer;
    std::string answer = "[";
    // reserve keeps the "[" already written.
    answer.reserve(listing_size_hint(conn_, rows));
    // The buffer is declared outside the loop, so each project reuses its capacity.
    std::string item_array;
    for (const auto& [id, data] : rows) {
        item_array = "[";
        // reset also clears the bindings and forgets an earlier binding failure.
        items->reset();
        items->bind_text(1, id);
        // Every item failure goes through project_error_first, so a broken project text takes
        // precedence over it.
        const auto item_failure = [&](std::string error) {
            return fail(project_error_first(writer, data, std::move(error)));
        };
        while (true) {
            auto row = items->step();
            if (!row) return item_failure(std::move(row.error()));
            if (!*row) break;
            const std::string item_id = std::to_string(items->column_int(0));
            // The view is valid only until the next step, and append uses it before that step.
            auto item_text = items->column_unchecked_text(1);
            if (!item_text) return item_failure(std::move(item_text.error()));
            // Only whether a secret is present is read; the secret is not decrypted.
            auto has_secret = items->column_has_text(2);
            if (!has_secret) return item_failure(std::move(has_secret.error()));
            const ListedMember members[] = {{"hasSecret", *has_secret ? "true" : "false"},
                                            {"id", item_id}};
            // A length above 1 means an item already follows the "[", so a comma is needed.
            if (item_array.size() > 1) item_array += ',';
            auto appended = writer.append(item_array, *item_text, members);
            if (!appended) return item_failure(std::move(appended.error()));
        }
        item_array += ']';

        const ListedMember members[] = {{"items", item_array}};
        if (answer.size() > 1) answer += ',';
        auto appended = writer.append(answer, data, members);
        // A project's own append error is returned as is.
        if (!appended) return error_of(appended);
    }
    answer += ']';
    return ListedRegister{std::move(answer)};
}

Result<void> VaultState::seed(const nlohmann::json& projects) {
    // Taken before the connection mutex; this fails while the vault is locked.
    const auto key = copy_key();
    if (!key) return error_of(key);

    std::lock_guard lock(conn_mutex_);
    // Any later early return ends the transaction without a commit, so it is rolled back.
    auto transaction = Transaction::begin(conn_);
    if (!transaction) return error_of(transaction);
    if (!projects.is_array()) return fail("projects must be array");
    log_line("seed: " + std::to_string(projects.size()) + " projects");

    auto insert_project = Statement::prepare(
        conn_, "INSERT OR REPLACE INTO projects (id, data, sort) VALUES (?1, ?2, ?3)");
    if (!insert_project) return error_of(insert_project);
    auto insert_item = Statement::prepare(
        conn_,
        "INSERT INTO items (project_id, type, data, secret_enc, sort) VALUES (?1,?2,?3,?4,?5)");
    if (!insert_item) return error_of(insert_item);

    // The position in the array becomes the sort value that list_projects orders by.
    std::int64_t position = 0;
    for (const auto& element : projects) {
        const auto id_member = element.is_object() ? element.find("id") : element.end();
        if (!element.is_object() || id_member == element.end() || !id_member->is_string()) {
            return fail("project.id required");
        }
        const std::string& id = id_member->get_ref<const std::string&>();

        // The element is copied so its items can be removed without changing the caller's JSON.
        nlohmann::json project = element;
        nlohmann::json item_list = nlohmann::json::array();
        if (const auto items = project.find("items"); items != project.end()) {
            // The stored project text has no items member; list_projects adds one back when it
            // lists.
            item_list = std::move(*items);
            project.erase(items);
        }
        // This string must outlive run, because it is bound without a copy; it stays in scope
        // until after run.
        const std::string project_text = codec::to_stored_json(project);
        insert_project->reset();
        insert_project->bind_text(1, id);
        insert_project->bind_text_no_copy(2, project_text);
        insert_project->bind_int(3, position++);
        if (auto ran = insert_project->run(); !ran) return error_of(ran);

        // If items is not an array, the project is still stored and its items are skipped.
        if (!item_list.is_array()) continue;
        std::int64_t item_position = 0;
        for (auto& item : item_list) {
            std::string type;
            std::optional<std::string> secret_enc;
            // A non-object item is stored as its JSON, with an empty type and a NULL secret.
            if (item.is_object()) {
                if (const auto t = item.find("type"); t != item.end() && t->is_string()) {
                    type = t->get<std::string>();
                }
                if (const auto secret = item.find("secret"); secret != item.end()) {
                    // A secret that is not a string is removed without being stored anywhere.
                    if (secret->is_string()) {
                        auto encrypted =
                            encrypt_secret(*key, secret->get_ref<const std::string&>());
                        if (!encrypted) return error_of(encrypted);
                        secret_enc = std::move(*encrypted);
                    }
                    // The secret is erased from the stored text whether or not it was encrypted.
                    item.erase(secret);
                }
            }
            const std::string item_text = codec::to_stored_json(item);
            insert_item->reset();
            insert_item->bind_text(1, id);
            insert_item->bind_text(2, type);
            insert_item->bind_text_no_copy(3, item_text);
            insert_item->bind_optional_text(4, secret_enc);
            insert_item->bind_int(5, item_position++);
            if (auto ran = insert_item->run(); !ran) return error_of(ran);
        }
    }

    // Nothing is visible to other connections until this commit succeeds.
    if (auto committed = transaction->commit(); !committed) {
        return error_of(committed);
    }
    log_line("seed: committed");
    return {};
}

}  // namespace hk::vault
