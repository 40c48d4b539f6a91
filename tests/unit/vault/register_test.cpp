/*
 * Tests list_projects, both the JSON text it returns and the listing() helper that parses it,
 * along with seed. The listing orders projects by sort then id and attaches each project's items,
 * ordered the same way. Each object item gets its row id and a hasSecret flag, the stored secret
 * is never shown, and any unreadable row fails the whole listing. Seed imports an array of
 * projects with their items and encrypts each string secret. It logs a project count to stderr
 * before writing and logs "committed" only after all of it succeeds. It runs in one transaction,
 * so a failure anywhere leaves the file untouched.
 */
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

using nlohmann::json;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST_F(VaultTest, ListingOrdersBySortThenIdAndWorksWhileLocked) {
    RawDb raw(db_file());
    // No init() is called, so this listing runs on a locked vault. The "s" project's data is a
    // bare JSON string.
    raw.exec(R"(INSERT INTO projects VALUES ('b', '{"id":"b"}', 1), ('a', '{"id":"a"}', 1),
                                            ('z', '{"id":"z"}', 0), ('s', '"just text"', 2);
                INSERT INTO items (project_id, type, data, secret_enc, sort) VALUES
                  ('a', 't', '{"n":1}', NULL, 5), ('a', 't', '{"n":2}', 'x', 5),
                  ('a', 't', '{"n":0}', NULL, 4), ('s', 't', '{"n":9}', NULL, 0),
                  ('a', 't', '[1]', 'x', 6);)");
    // Projects order as z(sort 0), then a and b (both sort 1, ordered by id), then s. Item ids
    // follow insertion order 1 to 5, so a's items come out as id 3 (sort 4), ids 1 and 2 (sort 5),
    // then the sort-6 array. That array, and the non-object project "s", pass through without
    // extra keys.
    EXPECT_EQ(listing(), json::parse(R"([
        {"id":"z","items":[]},
        {"id":"a","items":[{"hasSecret":false,"id":3,"n":0},{"hasSecret":false,"id":1,"n":1},
                           {"hasSecret":true,"id":2,"n":2},[1]]},
        {"id":"b","items":[]},
        "just text"])"));
    // The encrypted secret_enc text "x" never reaches the output, and only hasSecret reflects it.
    EXPECT_EQ(listing().dump().find("\"x\""), std::string::npos);
}

TEST_F(VaultTest, ListingFailsWholeOnAnUnreadableRow) {
    RawDb raw(db_file());
    raw.exec(R"(INSERT INTO projects VALUES ('a', '{"id":"a"}', 0))");
    EXPECT_EQ(listing(), json::parse(R"([{"id":"a","items":[]}])"));

    raw.exec(R"sql(INSERT INTO items (project_id, type, data) VALUES ('a', '', '{bad'))sql");
    // One item whose data does not parse fails the whole listing instead of skipping that row.
    EXPECT_TRUE(error_text(vault->list_projects()).starts_with("[json.exception.parse_error"));
    // Text columns store numbers as text, so only a blob is a value of the wrong kind.
    raw.exec("UPDATE items SET data = '{}', secret_enc = x'00'");
    EXPECT_EQ(error_text(vault->list_projects()), "column 2 (secret_enc) holds a blob, not text");
    raw.exec("UPDATE items SET secret_enc = 'x', data = x'7b7d'");
    EXPECT_EQ(error_text(vault->list_projects()), "column 1 (data) holds a blob, not text");
    raw.exec("DELETE FROM items; UPDATE projects SET data = x'7b7d'");
    EXPECT_EQ(error_text(vault->list_projects()), "column 1 (data) holds a blob, not text");
    raw.exec("UPDATE projects SET data = CAST(x'22ff22' AS TEXT)");
    // Text that is not valid UTF-8 fails, and the message gives the offending byte's index.
    EXPECT_EQ(error_text(vault->list_projects()), "invalid utf-8 sequence of 1 bytes from index 1");
    raw.exec("UPDATE projects SET data = 'nope'");
    const std::string project_error = error_text(vault->list_projects());
    EXPECT_TRUE(project_error.starts_with("[json.exception.parse_error"));
    // A project's text is read before its items: its error wins over theirs.
    raw.exec(R"sql(INSERT INTO items (project_id, type, data) VALUES ('a', '', '{bad'))sql");
    EXPECT_EQ(error_text(vault->list_projects()), project_error);
    raw.exec("UPDATE items SET data = '{}', secret_enc = x'00'");
    EXPECT_EQ(error_text(vault->list_projects()), project_error);
}

TEST_F(VaultTest, ListingIsCompactWithKeysInOrder) {
    init();
    ASSERT_TRUE(
        vault->add_project({{"name", "Сайт"}, {"id", "p1"}, {"zeta", {{"b", 1}, {"a", 2}}}}));
    ASSERT_TRUE(vault->add_item("p1", {{"type", "ssl"}, {"name", "*.site"}, {"zz", "\n"}}, "s"));
    ASSERT_TRUE(vault->add_item("p1", {{"a", 1}}, std::nullopt));
    EXPECT_EQ(
        vault->list_projects().value().json_text,
        R"([{"id":"p1","items":[{"hasSecret":true,"id":1,"name":"*.site","type":"ssl","zz":"\n"},)"
        R"({"a":1,"hasSecret":false,"id":2}],"name":"Сайт","zeta":{"a":2,"b":1}}])");
}

TEST_F(VaultTest, ListingReadsTextsFromOtherWriters) {
    RawDb raw(db_file());
    // Spaces, unsorted keys, an escaped member name and a number too large for 64 bits.
    raw.exec(R"sql(INSERT INTO projects VALUES
        ('a', ' { "name" : "A" , "items" : 5, "id" : "a" } ', 0),
        ('b', '{"items":[1],"id":"b","big":123456789012345678901234567890}', 1);
      INSERT INTO items (project_id, type, data, secret_enc) VALUES
        ('a', '', '{ "zz" : [ 1 , {"id":0} ], "hasSecret" : "yes", "id": -1 }', NULL),
        ('b', '', '{"id":"x","hasSecret":false}', 'enc'),
        ('b', '', ' [ "not", "an object" ] ', 'enc'))sql");
    // The project's stored "items" value (5, or [1]) is replaced by its real items. An item's
    // stored "id" and "hasSecret" are overwritten by the row id and by whether secret_enc is NULL,
    // so -1 becomes 1 and "yes" becomes false.
    const json listed = listing();
    EXPECT_EQ(listed[0], json::parse(R"({"name":"A","id":"a","items":[
                                        {"zz":[1,{"id":0}],"hasSecret":false,"id":1}]})"));
    EXPECT_EQ(listed[1]["items"],
              json::parse(R"([{"id":2,"hasSecret":true},["not","an object"]])"));
    // The oversized number comes back equal to the parse of the same digits, and "id", "items" and
    // "big" are the project's only three keys.
    EXPECT_EQ(listed[1]["big"], json::parse("123456789012345678901234567890"));
    EXPECT_EQ(listed[1].size(), 3u);
}

// Sample input for seed: one project with three items whose secrets are a string, an empty string
// and a number; one project with no items; and one project with an empty id and a non-array
// "items".
const char* kSample = R"([
  {"id":"p-shop","name":"Магазин","color":"#f00","items":[
     {"type":"domain","name":"shop.example","exp":"2030-01-01","secret":"registrar-pass"},
     {"type":"hosting","name":"VPS","fields":[["IP","10.0.0.1"]],"secret":""},
     {"name":"no type","secret":42}]},
  {"id":"p-blog","name":"Блог"},
  {"id":"","name":"empty id","items":{"not":"an array"}}
])";

TEST_F(VaultTest, SeedStoresProjectsItemsAndEncryptedSecrets) {
    init();
    CaptureStderr();
    ASSERT_TRUE(vault->seed(json::parse(kSample)));
    EXPECT_EQ(GetCapturedStderr(), "[vault] seed: 3 projects\n[vault] seed: committed\n");

    RawDb raw(db_file());
    // A project's sort is its index in the input array, and its stored data drops "items". An
    // empty id is accepted.
    EXPECT_EQ(
        raw.column("SELECT id || '|' || sort || '|' || data FROM projects ORDER BY sort"),
        (std::vector<std::string>{R"(p-shop|0|{"color":"#f00","id":"p-shop","name":"Магазин"})",
                                  R"(p-blog|1|{"id":"p-blog","name":"Блог"})",
                                  R"(|2|{"id":"","name":"empty id"})"}));
    // An item's sort is its index within its project, and its type column is empty when no type is
    // sent. The secret is never stored in the data. Only string secrets, the empty one included,
    // get a secret_enc, so the numeric 42 leaves it NULL.
    EXPECT_EQ(
        raw.column("SELECT project_id || '|' || type || '|' || sort || '|' || data || '|' || "
                   "(secret_enc IS NULL) FROM items ORDER BY id"),
        (std::vector<std::string>{
            R"(p-shop|domain|0|{"exp":"2030-01-01","name":"shop.example","type":"domain"}|0)",
            R"(p-shop|hosting|1|{"fields":[["IP","10.0.0.1"]],"name":"VPS","type":"hosting"}|0)",
            R"(p-shop||2|{"name":"no type"}|1)"}));

    const json listed = listing();
    EXPECT_EQ(listed[0]["items"][1]["hasSecret"], true);
    EXPECT_EQ(vault->reveal_secret(listed[0]["items"][0]["id"]).value(), "registrar-pass");
    EXPECT_EQ(vault->reveal_secret(listed[0]["items"][1]["id"]).value(), "");
    // A non-array "items" imports no items.
    EXPECT_EQ(listed[2]["items"], json::array());
}

TEST_F(VaultTest, SeedTwiceKeepsProjectsOnceAndItemsTwice) {
    init();
    ASSERT_TRUE(vault->seed(json::parse(kSample)));
    ASSERT_TRUE(vault->seed(json::parse(kSample)));
    RawDb raw(db_file());
    // Seeding again replaces each project by its id, so there are still 3 rows, while items are
    // appended, giving 6 rows.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM projects"), "3");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM items"), "6");

    ASSERT_TRUE(vault->seed(json::parse(R"([{"id":"d","v":1,"items":[{"a":1}]},
                                            {"id":"d","v":2,"items":[{"b":2}]}])")));
    // When one seed repeats an id, the later element's data and sort (index 1) win, and both
    // elements' items are kept.
    EXPECT_EQ(raw.value("SELECT sort || data FROM projects WHERE id = 'd'"),
              R"(1{"id":"d","v":2})");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM items WHERE project_id = 'd'"), "2");
}

TEST_F(VaultTest, SeedRefusalsWriteAndLogNothing) {
    const std::string before = read_file(db_file());
    CaptureStderr();
    // A locked vault is refused before anything is logged or written.
    EXPECT_EQ(error_text(vault->seed(json::parse(kSample))), "Хранилище заблокировано");
    EXPECT_EQ(GetCapturedStderr(), "");

    init();
    const std::string initialised = read_file(db_file());
    EXPECT_NE(initialised, before);
    CaptureStderr();
    EXPECT_EQ(error_text(vault->seed(json::object())), "projects must be array");
    EXPECT_EQ(GetCapturedStderr(), "");

    CaptureStderr();
    EXPECT_TRUE(vault->seed(json::array()));
    // An empty array still logs the count and "committed", yet the file bytes stay exactly as they
    // were after init.
    EXPECT_EQ(GetCapturedStderr(), "[vault] seed: 0 projects\n[vault] seed: committed\n");
    EXPECT_EQ(read_file(db_file()), initialised);
}

TEST_F(VaultTest, FailedSeedRollsEverythingBack) {
    init();
    ASSERT_TRUE(vault->add_project({{"name", "existing"}, {"id", "p-shop"}}));
    const std::string before = read_file(db_file());

    for (const char* element : {R"({"name":"no id"})", R"({"id":7})", R"("text")"}) {
        json input = json::parse(kSample);
        // The bad element goes in at index 2, after the two projects that are written first. The
        // count is logged, the error follows, "committed" never appears, and the file stays
        // unchanged.
        input.insert(input.begin() + 2, json::parse(element));
        CaptureStderr();
        EXPECT_EQ(error_text(vault->seed(input)), "project.id required") << element;
        EXPECT_EQ(GetCapturedStderr(), "[vault] seed: 4 projects\n");
        EXPECT_EQ(read_file(db_file()), before);
    }

    RawDb(db_file()).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.sort = 2 "
        "BEGIN SELECT RAISE(ABORT, 'third item refused'); END");
    const std::string with_trigger = read_file(db_file());
    // The trigger refuses the third item of "p-shop". The existing project's old name and its
    // empty item list show that the replacement of "p-shop" and the first two inserted items were
    // rolled back as well.
    EXPECT_EQ(error_text(vault->seed(json::parse(kSample))), "third item refused");
    EXPECT_EQ(read_file(db_file()), with_trigger);
    EXPECT_EQ(listing(), json::parse(R"([{"id":"p-shop","items":[],"name":"existing"}])"));
}

}  // namespace
}  // namespace hk::vault
