/*
 * Tests add_project, update_project and delete_project on VaultTest's vault, checking results
 * through the vault's own answers, through listing() and through RawDb queries on the database
 * file. Stored project data is compared as exact JSON text, so key order, escaping and dropped
 * keys are all pinned down. Failing calls are checked by comparing the file's bytes before and
 * after, or by counting rows, which shows that nothing was written.
 */
#include <regex>

#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

using nlohmann::json;

// Every case trims Unicode White_Space only at the ends: the inner U+3000 in the third case stays,
// and the zero-width characters in the last case are not White_Space, so they survive at both
// ends.
TEST_F(VaultTest, AddProjectTrimsUnicodeWhiteSpaceFromTheName) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Сайт клиента  ", "Сайт клиента"},
        {"\u00a0Name\u00a0", "Name"},
        {"\u3000Wide\u3000name\u3000", "Wide\u3000name"},
        {"\t\n\v\f\r\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fX\u0020", "X"},
        {"\u200bZero width\ufeff", "\u200bZero width\ufeff"},  // not White_Space: kept
    };
    for (const auto& [sent, stored] : cases) {
        // Each case adds its own project, so the lookup by the returned id reads exactly that row.
        const auto id = vault->add_project({{"name", sent}}).value();
        RawDb raw(db_file());
        EXPECT_EQ(
            json::parse(raw.value("SELECT data FROM projects WHERE id = '" + id + "'"))["name"],
            stored);
    }
}

// A non-object input fails before the name is looked at, and a missing, non-string, null or
// all-whitespace name all give one shared message.
TEST_F(VaultTest, AddProjectRefusesBadInputAndStoresNothing) {
    const std::pair<json, std::string> cases[] = {
        {json::array({1}), "project must be object"},
        {"name", "project must be object"},
        {json::object(), "Введите название проекта"},
        {{{"name", 5}}, "Введите название проекта"},
        {{{"name", nullptr}}, "Введите название проекта"},
        {{{"name", " \u00a0\u3000\n"}}, "Введите название проекта"},
    };
    for (const auto& [data, error] : cases) {
        EXPECT_EQ(error_text(vault->add_project(data)), error) << data;
    }
    // A count of zero after all six calls shows that no refused call left a row behind.
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM projects"), "0");
}

TEST_F(VaultTest, AddProjectKeepsASentIdOrMakesOne) {
    // Generated ids are "p" plus 12 lowercase hex digits, and a missing, empty or numeric id each
    // leads to one.
    const std::regex generated("p[0-9a-f]{12}");
    for (const json& id : {json(), json(""), json(5)}) {
        json data = {{"name", "N"}};
        if (!id.is_null()) data["id"] = id;
        const auto made = vault->add_project(data).value();
        EXPECT_TRUE(std::regex_match(made, generated)) << made;
    }
    // A non-empty string id is stored exactly as sent, spaces included, unlike the name, which is
    // trimmed.
    EXPECT_EQ(vault->add_project({{"name", "N"}, {"id", " spaced id "}}).value(), " spaced id ");
    // A second project with the same id hits the table's unique key, and the first row's data
    // stays as it was.
    EXPECT_EQ(error_text(vault->add_project({{"name", "Other"}, {"id", " spaced id "}})),
              "UNIQUE constraint failed: projects.id");
    EXPECT_EQ(RawDb(db_file()).value("SELECT data FROM projects WHERE id = ' spaced id '"),
              R"({"id":" spaced id ","name":"N"})");
}

TEST_F(VaultTest, AddProjectStoresTheFormInCanonicalOrderWithoutItems) {
    const json form = {{"name", "Магазин"},   {"group", "Клиенты"},
                       {"color", "#ff0000"},  {"glyph", "М"},
                       {"desc", "a/b \"q\""}, {"spend", 1200},
                       {"trend", {1, 2}},     {"items", {{{"type", "domain"}}}}};
    const auto id = vault->add_project(form).value();
    // Stored text is compact with keys in sorted order, and non-ASCII characters and the slash are
    // written unescaped. The sent "items" key is not stored, yet the listing still shows an empty
    // array for it.
    EXPECT_EQ(RawDb(db_file()).value("SELECT data FROM projects"),
              R"({"color":"#ff0000","desc":"a/b \"q\"","glyph":"М","group":"Клиенты","id":")" + id +
                  R"(","name":"Магазин","spend":1200,"trend":[1,2]})");
    EXPECT_EQ(listing()[0]["items"], json::array());
}

// The new sort is the largest existing sort plus one, or 0 on an empty table. Here "a" gets 0, and
// after the raw inserts with sorts 1 and 5, "d" gets 6 rather than 2.
TEST_F(VaultTest, AddProjectSortsAfterTheLargestSort) {
    RawDb raw(db_file());
    EXPECT_EQ(vault->add_project({{"name", "a"}, {"id", "a"}}).value(), "a");
    EXPECT_EQ(raw.value("SELECT sort FROM projects WHERE id = 'a'"), "0");
    raw.exec(R"(INSERT INTO projects VALUES ('b', '{"id":"b","name":"b"}', 1),
                                            ('c', '{"id":"c","name":"c"}', 5))");
    ASSERT_TRUE(vault->add_project({{"name", "d"}, {"id", "d"}}));
    EXPECT_EQ(raw.value("SELECT sort FROM projects WHERE id = 'd'"), "6");
}

TEST_F(VaultTest, UpdateProjectMergesTopLevelKeys) {
    const auto id =
        vault->add_project({{"name", "Old"}, {"desc", "d"}, {"trend", {1, 2, 3}}, {"spend", 5}})
            .value();
    // Keys are merged at the top level only. A null sets the key to null instead of removing it,
    // an array replaces the old array whole, "id" and "items" in the patch are ignored, new keys
    // are added, and keys that are not sent ("name", "spend") keep their values.
    ASSERT_TRUE(vault->update_project(
        id,
        {{"desc", nullptr}, {"trend", {9}}, {"id", "other"}, {"items", {1}}, {"new", {{"a", 1}}}}));
    EXPECT_EQ(
        RawDb(db_file()).value("SELECT data FROM projects"),
        R"({"desc":null,"id":")" + id + R"(","name":"Old","new":{"a":1},"spend":5,"trend":[9]})");

    // On update the name is trimmed again, and the id stays the one the project was made with.
    ASSERT_TRUE(vault->update_project(id, {{"name", "  New  "}}));
    EXPECT_EQ(listing()[0]["name"], "New");
    EXPECT_EQ(listing()[0]["id"], id);
}

TEST_F(VaultTest, UpdateProjectErrorsLeaveItUnchanged) {
    const auto id = vault->add_project({{"name", "Keep"}}).value();
    RawDb raw(db_file());
    // Two rows that other writers could leave behind: one whose data is a JSON array, and one
    // whose text does not parse.
    raw.exec(R"(INSERT INTO projects VALUES ('list', '[1]', 9), ('broken', '{"name":', 9))");
    const std::string before = read_file(db_file());
    // The missing project is reported before its data is checked, which is why a non-object
    // payload still gets the not-found message.
    const std::tuple<std::string, json, std::string> cases[] = {
        {"missing", "not an object", "Проект не найден"},
        {id, json::array(), "project must be object"},
        {id, {{"name", nullptr}}, "Введите название проекта"},
        {id, {{"name", "   "}}, "Введите название проекта"},
        {"list", {{"name", "x"}}, "bad stored project"},
    };
    for (const auto& [target, data, error] : cases) {
        EXPECT_EQ(error_text(vault->update_project(target, data)), error) << target;
    }
    // Unparseable stored text passes on the JSON library's parse error.
    EXPECT_TRUE(error_text(vault->update_project("broken", {{"name", "x"}}))
                    .starts_with("[json.exception.parse_error.101]"));
    // Identical file bytes show that none of the failed updates wrote anything.
    EXPECT_EQ(read_file(db_file()), before);
}

TEST_F(VaultTest, DeleteProjectRemovesItsItemsInOneTransaction) {
    // The vault is initialised before add_item is used here, while the project-only tests above
    // never call init().
    init();
    const auto full = vault->add_project({{"name", "full"}}).value();
    const auto empty = vault->add_project({{"name", "empty"}}).value();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(vault->add_item(full, {{"type", "domain"}}, "s"));
    // This item names a project that does not exist, so it belongs to no project that gets
    // deleted.
    ASSERT_TRUE(vault->add_item("orphan", {{"type", "domain"}}, std::nullopt));

    // delete_project returns how many items it removed: 3 for "full" and 0 for "empty". After
    // that, deleting the same project again, or deleting the orphan's project id, reports not
    // found.
    EXPECT_EQ(vault->delete_project(full).value(), 3);
    EXPECT_EQ(vault->delete_project(empty).value(), 0);
    EXPECT_EQ(error_text(vault->delete_project(full)), "Проект не найден");
    EXPECT_EQ(error_text(vault->delete_project("orphan")), "Проект не найден");
    // The orphan item survives, because only items of the deleted project are removed.
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM items WHERE project_id = 'orphan'"),
              "1");
    EXPECT_EQ(listing(), json::array());
}

TEST_F(VaultTest, FailedDeleteProjectLeavesTheFileByteIdentical) {
    init();
    const auto id = vault->add_project({{"name", "guarded"}}).value();
    ASSERT_TRUE(vault->add_item(id, {{"type", "domain"}}, "s"));
    // The trigger aborts only the delete on projects. The file staying byte-identical and the item
    // still being listed show that the whole delete was rolled back.
    RawDb(db_file()).exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    const std::string before = read_file(db_file());
    EXPECT_EQ(error_text(vault->delete_project(id)), "refused");
    EXPECT_EQ(read_file(db_file()), before);
    EXPECT_EQ(listing()[0]["items"].size(), 1u);
    // The connection is out of the transaction: the next write works.
    EXPECT_TRUE(vault->add_project({{"name", "next"}}));
}

}  // namespace
}  // namespace hk::vault
