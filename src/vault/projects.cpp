/*
 * Adds, renames, updates and deletes projects, each stored as one JSON object in the `projects`
 * table under its text id. Before every write, the project's `name` is trimmed of Unicode white
 * space and must not be blank. A nested `items` member is never stored, because items live in
 * their own table. Each method holds the connection lock from its first query to its last, so the
 * steps of one call cannot interleave with another call on the same connection.
 */
#include <string>

#include "codec/hex.hpp"
#include "codec/stored_json.hpp"
#include "codec/utf8.hpp"
#include "platform/random.hpp"
#include "result.hpp"
#include "vault/sqlite_statement.hpp"
#include "vault/vault_state.hpp"

namespace hk::vault {
namespace {

constexpr const char* kNameRequired = "Введите название проекта";
constexpr const char* kProjectNotFound = "Проект не найден";
constexpr const char* kNotObject = "project must be object";

bool is_white_space(char32_t c) {
    // These are the Unicode White_Space code points. The list covers ASCII tab through carriage
    // return and the space, next line, the no-break spaces, the ogham space mark, the spaces from
    // U+2000 through U+200A, the line and paragraph separators and the ideographic space.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Strips leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const codec::Utf8Sequence first = codec::read_utf8_sequence(text, 0);
        if (!is_white_space(first.code_point)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
        if (!is_white_space(codec::read_utf8_sequence(text, start).code_point)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Replaces the object's `name` with its trimmed text; fails when it is missing or blank.
bool normalise_name(nlohmann::json& project) {
    const auto name = project.find("name");
    if (name == project.end() || !name->is_string()) return false;
    const std::string trimmed(trim_white_space(name->get_ref<const std::string&>()));
    if (trimmed.empty()) return false;
    *name = trimmed;
    return true;
}

std::string new_project_id() {
    // Six random bytes give "p" followed by 12 hex digits, which is a 13-character id.
    std::array<std::uint8_t, 6> bytes{};
    platform::random_bytes(bytes);
    std::string id = "p";
    codec::hex_encode(bytes, id);
    return id;
}

}  // namespace

Result<std::string> VaultState::add_project(const nlohmann::json& data) {
    std::lock_guard lock(conn_mutex_);
    if (!data.is_object()) return fail(std::string(kNotObject));
    nlohmann::json project = data;
    // The `items` member is dropped before the name check, so it is never stored with the project.
    project.erase("items");
    if (!normalise_name(project)) return fail(std::string(kNameRequired));

    const auto sent_id = project.find("id");
    // An id sent by the client is kept when it is non-empty text. An id already in use makes the
    // INSERT fail on the `projects` primary key.
    std::string id = sent_id != project.end() && sent_id->is_string() &&
                             !sent_id->get_ref<const std::string&>().empty()
                         ? sent_id->get<std::string>()
                         : new_project_id();
    project["id"] = id;

    // A failing sort query is no failure: the project then sorts first.
    std::int64_t sort = 0;
    // Projects are numbered from 0, because COALESCE gives -1 for an empty table and one is added.
    if (auto query =
            Statement::prepare(conn_, "SELECT COALESCE(MAX(sort), -1) + 1 FROM projects")) {
        if (auto row = query->step(); row && *row) sort = query->column_int(0);
    }

    const std::string text = codec::to_stored_json(project);
    auto ran =
        run_sql(conn_, "INSERT INTO projects (id, data, sort) VALUES (?1, ?2, ?3)", id, text, sort);
    if (!ran) return error_of(ran);
    return id;
}

Result<void> VaultState::update_project(const std::string& id, const nlohmann::json& data) {
    std::lock_guard lock(conn_mutex_);
    std::string stored_text;
    {
        auto select = Statement::prepare(conn_, "SELECT data FROM projects WHERE id = ?1");
        if (!select) return error_of(select);
        select->bind_text(1, id);
        auto row = select->step();
        if (!row) return error_of(row);
        if (!*row) return fail(std::string(kProjectNotFound));
        auto text = select->column_text(0);
        if (!text) return error_of(text);
        stored_text = std::move(*text);
    }

    nlohmann::json project;
    try {
        project = nlohmann::json::parse(stored_text);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(e.what()));
    }
    // The stored text is parsed before the argument is checked, so a corrupt stored project
    // reports the JSON reader's error even when `data` is not an object.
    if (!data.is_object()) return fail(std::string(kNotObject));
    if (!project.is_object()) return fail("bad stored project");

    for (const auto& [key, value] : data.items()) {
        // Members from `data` overwrite stored ones one by one, and stored members that `data`
        // does not name are kept. The `id` and `items` members in `data` are ignored, so neither
        // can change through this call.
        if (key == "id" || key == "items") continue;
        project[key] = value;
    }
    if (!normalise_name(project)) return fail(std::string(kNameRequired));

    const std::string text = codec::to_stored_json(project);
    auto ran = run_sql(conn_, "UPDATE projects SET data = ?1 WHERE id = ?2", text, id);
    if (!ran) return error_of(ran);
    return {};
}

Result<std::int64_t> VaultState::delete_project(const std::string& id) {
    std::lock_guard lock(conn_mutex_);
    auto transaction = Transaction::begin(conn_);
    if (!transaction) return error_of(transaction);

    // Items are deleted before their project, inside one transaction, so no commit is made unless
    // both deletions succeed.
    auto items_deleted = run_sql(conn_, "DELETE FROM items WHERE project_id = ?1", id);
    if (!items_deleted) return error_of(items_deleted);
    auto projects_deleted = run_sql(conn_, "DELETE FROM projects WHERE id = ?1", id);
    if (!projects_deleted) return error_of(projects_deleted);
    // When the project does not exist, this returns before the commit is reached.
    if (*projects_deleted == 0) return fail(std::string(kProjectNotFound));
    if (auto committed = transaction->commit(); !committed) {
        return error_of(committed);
    }
    // The count returned is the number of items removed with the project.
    return *items_deleted;
}

}  // namespace hk::vault
