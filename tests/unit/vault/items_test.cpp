/*
 * Tests the vault's item calls against an initialized vault that already holds project "p1". Each
 * test checks stored columns by reading the database file directly with RawDb, and checks the
 * listing's items for the first project.
 */
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

using nlohmann::json;

class ItemsTest : public VaultTest {
  protected:
    void SetUp() override {
        VaultTest::SetUp();
        init();
        // Tests pass this returned id back as the item's project, so items land under "p1".
        project = vault->add_project({{"name", "P"}, {"id", "p1"}}).value();
    }
    // Index 0 is the project made in SetUp, as long as it is listed first.
    json listed_items() { return listing()[0]["items"]; }
    // quote() puts text in single quotes, prints NULL as NULL and integers bare, so "'db'", "NULL"
    // and "1" are the expected forms; `name` goes into the SQL as given.
    std::string column(const std::string& name, std::int64_t id) {
        return RawDb(db_file()).value("SELECT quote(" + name +
                                      ") FROM items WHERE id = " + std::to_string(id));
    }
    std::string project;
};

// Sort is one above the largest sort in the same project: three items get 1, 2 and 3. Deleting the
// third leaves 2 as the largest, so the next item gets 3 again. An item in another project starts
// at 1.
TEST_F(ItemsTest, SortFollowsTheLargestInTheProject) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(vault->add_item(project, {{"n", i}}, {}).value());
    EXPECT_EQ(column("sort", ids[0]), "1");
    EXPECT_EQ(column("sort", ids[2]), "3");
    ASSERT_TRUE(vault->delete_item(ids[2]));
    const auto next = vault->add_item(project, {{"n", 3}}, {}).value();
    EXPECT_EQ(column("sort", next), "3");
    EXPECT_GT(next, ids[2]);  // ids are never given out twice
    EXPECT_EQ(column("sort", vault->add_item("other", json::object(), {}).value()), "1");
}

// Both nullopt and "" store no secret. On update, nullopt keeps the stored secret, a text replaces
// it, and "" clears it.
TEST_F(ItemsTest, SecretArgumentNoneEmptyOrText) {
    const auto with_null = vault->add_item(project, {{"type", "api"}}, std::nullopt).value();
    const auto with_empty = vault->add_item(project, {{"type", "api"}}, "").value();
    const auto with_text = vault->add_item(project, {{"type", "api"}}, "tok-1").value();
    EXPECT_EQ(column("secret_enc", with_null), "NULL");
    EXPECT_EQ(column("secret_enc", with_empty), "NULL");
    EXPECT_EQ(vault->reveal_secret(with_text).value(), "tok-1");
    const json items = listed_items();
    EXPECT_EQ(items[0]["hasSecret"], false);
    EXPECT_EQ(items[1]["hasSecret"], false);
    EXPECT_EQ(items[2]["hasSecret"], true);
    EXPECT_EQ(listing().dump().find("tok-1"), std::string::npos);

    ASSERT_TRUE(
        vault->update_item(with_text, {{"type", "api"}, {"name", "renamed"}}, std::nullopt));
    EXPECT_EQ(vault->reveal_secret(with_text).value(), "tok-1");
    ASSERT_TRUE(vault->update_item(with_text, {{"type", "api"}}, "tok-2"));
    EXPECT_EQ(vault->reveal_secret(with_text).value(), "tok-2");
    ASSERT_TRUE(vault->update_item(with_text, {{"type", "api"}}, ""));
    EXPECT_EQ(error_text(vault->reveal_secret(with_text)), "У записи нет секрета");
}

// The body is kept whole, keys sorted, and the type column copies "type" only when it is a string.
// An update replaces the body but keeps sort and project_id.
TEST_F(ItemsTest, BodyIsStoredWholeAndTypeCopiedWhenText) {
    const auto id =
        vault->add_item(project, {{"type", "db"}, {"secret", "plain"}, {"b", 1}}, {}).value();
    EXPECT_EQ(column("type", id), "'db'");
    EXPECT_EQ(column("data", id), R"('{"b":1,"secret":"plain","type":"db"}')");

    ASSERT_TRUE(vault->update_item(id, {{"name", "no type"}}, std::nullopt));
    EXPECT_EQ(column("type", id), "''");
    EXPECT_EQ(column("data", id), R"('{"name":"no type"}')");
    EXPECT_EQ(column("sort", id), "1");
    EXPECT_EQ(column("project_id", id), "'p1'");

    const auto text_body = vault->add_item(project, "just text", {}).value();
    const auto odd_type = vault->add_item(project, {{"type", 3}}, {}).value();
    EXPECT_EQ(column("type", text_body), "''");
    EXPECT_EQ(column("type", odd_type), "''");
    EXPECT_EQ(listed_items()[1], "just text");
}

// Listing overwrites the body's own id and hasSecret with the row's values.
TEST_F(ItemsTest, ListingSetsTheRealIdAndSecretFlag) {
    const auto id = vault->add_item(project, {{"id", 999}, {"hasSecret", true}}, {}).value();
    const json item = listed_items()[0];
    EXPECT_EQ(item["id"], id);
    EXPECT_EQ(item["hasSecret"], false);
}

// Update and delete on a missing id report success and write nothing. An item of an unknown
// project is stored and shows up once a project with that id exists.
TEST_F(ItemsTest, MissingRowsAreNoErrorExceptForReveal) {
    EXPECT_TRUE(vault->update_item(424242, {{"type", "x"}}, "s"));
    EXPECT_TRUE(vault->delete_item(424242));
    EXPECT_EQ(error_text(vault->reveal_secret(424242)), "У записи нет секрета");
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM items"), "0");

    const auto orphan = vault->add_item("no such project", json::object(), "s").value();
    EXPECT_GT(orphan, 0);
    EXPECT_EQ(listed_items(), json::array());
    ASSERT_TRUE(vault->add_project({{"name", "late"}, {"id", "no such project"}}));
    EXPECT_EQ(listing()[1]["items"][0]["id"], orphan);
}

TEST_F(ItemsTest, LockedVaultRefusesAllButDelete) {
    const auto id = vault->add_item(project, {{"type", "x"}}, "s").value();
    // Reopening with an empty memory store leaves the vault locked.
    reopen(platform::make_memory_store());
    const std::string before = read_file(db_file());
    EXPECT_EQ(error_text(vault->add_item(project, json::object(), std::nullopt)),
              "Хранилище заблокировано");
    EXPECT_EQ(error_text(vault->update_item(id, json::object(), std::nullopt)),
              "Хранилище заблокировано");
    EXPECT_EQ(error_text(vault->reveal_secret(id)), "Хранилище заблокировано");
    EXPECT_EQ(error_text(vault->reveal_secret(424242)), "Хранилище заблокировано");
    // Refused calls leave the file's bytes unchanged, while delete still works when locked.
    EXPECT_EQ(read_file(db_file()), before);
    EXPECT_TRUE(vault->delete_item(id));
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM items"), "0");
}

// Decoding and decryption errors reach the caller as their own text: 'AAAA' decodes but is too
// short, and the space at offset 4 is rejected by the decoder.
TEST_F(ItemsTest, RevealPassesOnCipherErrors) {
    const auto id = vault->add_item(project, json::object(), "s").value();
    RawDb raw(db_file());
    raw.exec("UPDATE items SET secret_enc = 'AAAA'");
    EXPECT_EQ(error_text(vault->reveal_secret(id)), "ciphertext too short");
    raw.exec("UPDATE items SET secret_enc = 'AAAA AAAA'");
    EXPECT_EQ(error_text(vault->reveal_secret(id)), "Invalid symbol 32, offset 4.");
}

}  // namespace
}  // namespace hk::vault
