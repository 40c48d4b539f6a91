/*
 * Tests open_vault_db and open_vault_db_in, which create or open the vault's SQLite file, and the
 * Statement wrapper. open_vault_db places the vault under XDG_DATA_HOME, so the tests point that
 * variable and XDG_CACHE_HOME into a TempDir, either by hand or through data_home;
 * open_vault_db_in takes the folder directly. The checks cover folder and file modes, refusal of
 * links, other owners and odd side files, schema creation on reopen, refusal of unknown format
 * versions, system and SQLite error texts, and waiting on another connection's lock. RawDb opens
 * the file directly to inspect or alter it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "scoped_env.hpp"
#include "vault/sqlite_statement.hpp"
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

// Keeps the permission bits only, so the file-type bits do not take part in the comparisons with
// 0700 or 0600.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(OpenVaultDb, FirstStartCreatesPrivateFoldersAndAnEmptyVault) {
    TempDir dir;
    // The old values are saved and written back right after the open, before any assertion can
    // return from the test.
    const std::string old_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    const std::string old_cache =
        std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    setenv("XDG_DATA_HOME", (dir.path() / "share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    auto conn = open_vault_db();
    setenv("XDG_DATA_HOME", old_data.c_str(), 1);
    setenv("XDG_CACHE_HOME", old_cache.c_str(), 1);
    ASSERT_TRUE(conn) << conn.error();

    // Each level created under XDG_DATA_HOME, that folder included here since it did not exist
    // yet, gets 0700, and the vault file gets 0600.
    const auto data = dir.path() / "share" / "HoardKit" / "HoardKit" / "data";
    for (const auto& folder : {dir.path() / "share", dir.path() / "share" / "HoardKit",
                               dir.path() / "share" / "HoardKit" / "HoardKit", data}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(data / "vault.db"), 0600u);
    // Only the first entry of the folder is read, and it must be vault.db.
    EXPECT_EQ(std::filesystem::directory_iterator(data)->path().filename(), "vault.db");

    // A new vault has its tables but no meta row, so is_initialized is false.
    EXPECT_EQ(is_initialized(*conn).value(), false);
    RawDb raw(data / "vault.db");
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"items", "key_check", "meta", "projects", "sqlite_sequence"}));
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              "CREATE INDEX items_by_project ON items (project_id, sort)");
    EXPECT_EQ(raw.value("SELECT (SELECT COUNT(*) FROM meta) + (SELECT COUNT(*) FROM projects) + "
                        "(SELECT COUNT(*) FROM items)"),
              "0");
}

// XDG_DATA_HOME (and XDG_CACHE_HOME beside it) for one test.
test_support::ScopedEnv data_home(const std::filesystem::path& folder) {
    test_support::ScopedEnv env;
    env.set("XDG_DATA_HOME", folder.string());
    // The cache goes beside the data home: for dir/share it is dir/cache.
    env.set("XDG_CACHE_HOME", (folder.parent_path() / "cache").string());
    return env;
}

// Another user who can write where XDG_DATA_HOME lies plants links to a folder of theirs, or
// folders of their own; the start is refused and nothing is written where the links point.
TEST(OpenVaultDb, RefusesPlantedLinksAndOtherUsersFolders) {
    TempDir dir;
    const auto share = dir.path() / "share";
    const auto org = share / "HoardKit";
    const auto app = org / "HoardKit";
    const auto data = app / "data";
    const auto db = data / "vault.db";
    const auto theirs = dir.path() / "theirs";
    // Held for the whole test, so every case below opens with these variables set.
    const auto home = data_home(share);
    // Handing a path to uid 4242 needs root, so the cases using it carry needs_root and are
    // skipped for other users.
    const auto give_away = [](const std::filesystem::path& path) {
        ASSERT_EQ(lchown(path.c_str(), 4242, 4242), 0) << path;
    };
    namespace fs = std::filesystem;
    struct Case {
        std::function<void()> plant;
        std::string error;
        bool needs_root;
    };
    // Each case plants one thing: a symbolic link at the data folder, at the folder above it or at
    // the vault file, a hard link to their file, a named pipe, or, as root, a folder or the file
    // owned by another uid.
    const Case cases[] = {
        {[&] { fs::create_directories(app), fs::create_directory_symlink(theirs, data); },
         "Папка данных является символьной ссылкой: " + data.string(), false},
        {[&] { fs::create_directories(org), fs::create_directory_symlink(theirs, app); },
         "Папка данных является символьной ссылкой: " + app.string(), false},
        {[&] { fs::create_directories(data), fs::create_symlink(theirs / "vault.db", db); },
         "Файл базы является символьной ссылкой: " + db.string(), false},
        {[&] { fs::create_directories(data), fs::create_symlink(theirs / "planted", db); },
         "Файл базы является символьной ссылкой: " + db.string(), false},
        {[&] { fs::create_directories(data), fs::create_hard_link(theirs / "planted", db); },
         "Файл базы имеет другие жёсткие ссылки: " + db.string(), false},
        {[&] { fs::create_directories(data), mkfifo(db.c_str(), 0600); },
         "Файл базы не является обычным файлом: " + db.string(), false},
        {[&] { fs::create_directories(data), give_away(data); },
         "Папка данных принадлежит другому пользователю: " + data.string(), true},
        {[&] { fs::create_directories(org), give_away(org); },
         "Папка данных принадлежит другому пользователю: " + org.string(), true},
        {[&] { fs::create_directories(data), std::ofstream(db).put('x'), give_away(db); },
         "Файл базы принадлежит другому пользователю: " + db.string(), true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && geteuid() != 0) continue;
        // share and theirs are rebuilt before each case so no case sees another's plant.
        fs::remove_all(share);
        fs::remove_all(theirs);
        fs::create_directory(theirs);
        std::ofstream(theirs / "planted") << "theirs";
        ASSERT_EQ(chmod((theirs / "planted").c_str(), 0644), 0);
        c.plant();
        auto conn = open_vault_db();
        ASSERT_FALSE(conn) << c.error;
        EXPECT_EQ(conn.error(), c.error);
        // After the refusal theirs still holds only planted, with its text and mode 0644. So
        // nothing was created, written or had its mode changed through a link.
        EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
        EXPECT_EQ(read_file(theirs / "planted"), "theirs");
        EXPECT_EQ(mode_of(theirs / "planted"), 0644u);
    }
}

// SQLite writes into the journal, the write-ahead log and the log's shared-memory index beside the
// vault. One of them that is a second name of another file, a symbolic link (to another file or
// to none), or no regular file (SQLite would fail on it naming nothing), is refused before SQLite
// opens anything: neither the vault, nor the link, nor the other file changes, and nothing is
// created.
TEST(OpenVaultDb, RefusesSideFilesThatAreLinksOrNoFiles) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        void (*plant)(const fs::path& target, const fs::path& side);
        const char* error;
    } plants[] = {
        {"hard link",
         [](const fs::path& target, const fs::path& side) { fs::create_hard_link(target, side); },
         "Файл базы имеет другие жёсткие ссылки: "},
        {"symbolic link",
         [](const fs::path& target, const fs::path& side) { fs::create_symlink(target, side); },
         "Файл базы является символьной ссылкой: "},
        {"dangling symbolic link",
         [](const fs::path& target, const fs::path& side) {
             // The link points at a name that does not exist in dir. The check after the open
             // shows that nothing was created through it.
             fs::create_symlink(target.parent_path() / "gone", side);
         },
         "Файл базы является символьной ссылкой: "},
        {"folder", [](const fs::path&, const fs::path& side) { fs::create_directory(side); },
         "Файл базы не является обычным файлом: "},
        {"named pipe",
         [](const fs::path&, const fs::path& side) { ASSERT_EQ(mkfifo(side.c_str(), 0600), 0); },
         "Файл базы не является обычным файлом: "},
    };
    for (const auto& plant : plants) {
        // Each kind of plant is tried on each of the three side-file names, each time in a fresh
        // TempDir.
        for (const char* side : {"vault.db-wal", "vault.db-shm", "vault.db-journal"}) {
            SCOPED_TRACE(std::string(plant.what) + " " + side);
            TempDir dir;
            const auto data = dir.path() / "data";
            const auto db = data / "vault.db";
            const auto theirs = dir.path() / "notes.txt";
            {
                // A first open creates the vault and a row is written. The connection is dropped
                // at the end of the block, before any side file is planted.
                auto conn = open_vault_db_in(data);
                ASSERT_TRUE(conn) << conn.error();
                ASSERT_TRUE(run_sql(*conn, "INSERT INTO projects (id, data) VALUES ('p', ?1)",
                                    std::string(R"({"name":"client-db.example"})")));
            }
            // The vault and their file are set to 0644, so a chmod to 0600 by the refused open
            // would show up below as a changed mode.
            ASSERT_EQ(chmod(db.c_str(), 0644), 0);
            write_file(theirs, "their notes");
            ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
            plant.plant(theirs, data / side);
            // Where the side file points when it is a symbolic link.
            const auto link_of = [&] {
                return fs::is_symlink(data / side) ? fs::read_symlink(data / side) : fs::path();
            };
            const auto link_target = link_of();
            // The vault's bytes and the link's target are taken before the refused open and
            // compared after it.
            const std::string before = read_file(db);

            auto conn = open_vault_db_in(data);
            ASSERT_FALSE(conn);
            EXPECT_EQ(conn.error(), plant.error + (data / side).string());
            EXPECT_EQ(read_file(theirs), "their notes");
            EXPECT_EQ(mode_of(theirs), 0644u);
            EXPECT_FALSE(fs::exists(dir.path() / "gone"));
            EXPECT_EQ(link_of(), link_target);
            EXPECT_TRUE(read_file(db) == before) << "the vault was written";
            EXPECT_EQ(mode_of(db), 0644u);
            // data holds only vault.db and the planted side file, so the open created no other
            // side file.
            EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 2);
        }
    }
}

// Only the folders HoardKit owns are made private; XDG_DATA_HOME keeps its mode.
TEST(OpenVaultDb, MakesExistingFoldersAndTheFilePrivate) {
    TempDir dir;
    const auto share = dir.path() / "share";
    const auto data = share / "HoardKit" / "HoardKit" / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "vault.db").flush();
    for (const auto& path : {share, share / "HoardKit", share / "HoardKit" / "HoardKit", data}) {
        // Every folder level, XDG_DATA_HOME included, starts at 0777 and the file at 0644, so the
        // test shows which levels the open tightens.
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    }
    ASSERT_EQ(chmod((data / "vault.db").c_str(), 0644), 0);
    const auto home = data_home(share);
    auto conn = open_vault_db();
    ASSERT_TRUE(conn) << conn.error();
    // The data home itself keeps 0777.
    EXPECT_EQ(mode_of(share), 0777u);
    for (const auto& folder : {share / "HoardKit", share / "HoardKit" / "HoardKit", data}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(data / "vault.db"), 0600u);
}

TEST(OpenVaultDb, ReopeningKeepsContentsAndForeignTables) {
    TempDir dir;
    {
        RawDb raw(dir.path() / "vault.db");
        // The tables the vault expects already exist with other columns, and opening must neither
        // drop nor change them.
        raw.exec("CREATE TABLE projects (other TEXT); INSERT INTO projects VALUES ('kept');");
        raw.exec("CREATE TABLE items (x INTEGER)");  // no column for the listing index
        // A meta row with id 1 is enough for is_initialized to report true, even in a table
        // without a version column.
        raw.exec(
            "CREATE TABLE meta (id INTEGER PRIMARY KEY, dek_pw TEXT, pw_salt TEXT);"
            "INSERT INTO meta (id) VALUES (1);");
    }
    auto conn = open_vault_db_in(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(is_initialized(*conn).value(), true);
    // ensure_schema can run again on such a file and succeeds, while the existing projects table
    // keeps its own definition.
    ASSERT_TRUE(ensure_schema(*conn));
    RawDb raw(dir.path() / "vault.db");
    EXPECT_EQ(raw.value("SELECT other FROM projects"), "kept");
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name = 'projects'"),
              "CREATE TABLE projects (other TEXT)");
}

// A vault that a newer build wrote, or whose version is below 1 or no integer, is refused before
// anything is written to it; one of this build's format opens. Of a long version that is no
// integer only the start is quoted.
TEST(OpenVaultDb, RefusesANewerOrUnknownFormatWithoutWriting) {
    // SQL for a text of `count` (even) times the character `c`.
    const auto text_of = [](std::size_t count, const char* c) {
        // hex(zeroblob(n)) is 2n zeros, so count / 2 zero bytes become count copies of c. For
        // example, count 4 gives replace('0000', '0', 'v') = 'vvvv'. With c = "''" the SQL literal
        // is one quote character.
        return "replace(hex(zeroblob(" + std::to_string(count / 2) + ")), '0', '" + c + "')";
    };
    const auto times = [](int count, std::string_view part) {
        std::string whole;
        for (int i = 0; i < count; ++i) whole += part;
        return whole;
    };
    const std::string unknown = "Неизвестная версия формата базы: ";
    // The expected texts show how the stored value is quoted: integers as digits, texts in single
    // quotes with inner quotes doubled, and blobs or texts that are not UTF-8 as X'..' hex in
    // capitals. Past 64 characters or bytes the quote is cut and … follows. So 100 quote
    // characters keep 64, which appear doubled as 128.
    const struct {
        std::string stored;
        std::optional<std::string> error;
    } cases[] = {
        {"1", std::nullopt},
        {"0", unknown + "0"},
        {"-5", unknown + "-5"},
        {"-9223372036854775808", unknown + "-9223372036854775808"},
        {"2", "База создана более новой версией HoardKit (версия формата 2)"},
        {"9223372036854775807",
         "База создана более новой версией HoardKit (версия формата 9223372036854775807)"},
        {"'abc'", unknown + "'abc'"},
        {"'1'", unknown + "'1'"},
        {"1.0", unknown + "1.0"},
        {"x'01'", unknown + "X'01'"},
        {"NULL", unknown + "NULL"},
        {"CAST(x'ff' AS TEXT)", unknown + "X'FF'"},
        // 64 characters of a text, 64 bytes of a blob or of a text that is not UTF-8 as a whole.
        {text_of(64, "v"), unknown + "'" + times(64, "v") + "'"},
        {text_of(66, "v"), unknown + "'" + times(64, "v") + "'…"},
        {text_of(4 << 20, "v"), unknown + "'" + times(64, "v") + "'…"},
        {text_of(100, "ж"), unknown + "'" + times(64, "ж") + "'…"},
        {text_of(100, "''"), unknown + "'" + times(128, "'") + "'…"},
        {"zeroblob(64)", unknown + "X'" + times(64, "00") + "'"},
        {"zeroblob(65)", unknown + "X'" + times(64, "00") + "'…"},
        {"zeroblob(4 << 20)", unknown + "X'" + times(64, "00") + "'…"},
        {"CAST(x'ff' || zeroblob(64) AS TEXT)", unknown + "X'FF" + times(63, "00") + "'…"},
        {"CAST(CAST(" + text_of(100, "v") + " AS BLOB) || x'ff' AS TEXT)",
         unknown + "X'" + times(64, "76") + "'…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir dir;
        const auto db = dir.path() / "vault.db";
        // No declared type, so that a text or a real is kept as it was stored.
        RawDb(db).exec(
            "CREATE TABLE meta (id INTEGER PRIMARY KEY, version);"
            "INSERT INTO meta VALUES (1, " +
            c.stored + ");");
        const std::string before = read_file(db);
        auto conn = open_vault_db_in(dir.path());
        if (!c.error) {
            ASSERT_TRUE(conn) << conn.error();
            EXPECT_EQ(is_initialized(*conn).value(), true);
            continue;
        }
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), *c.error);
        // The file's bytes and its table list are unchanged, so no schema was added to a refused
        // file.
        EXPECT_TRUE(read_file(db) == before) << "the file was written";
        EXPECT_EQ(RawDb(db).column("SELECT name FROM sqlite_master"),
                  std::vector<std::string>{"meta"});
    }
}

TEST(OpenVaultDb, FailsWithTheSystemOrDatabaseText) {
    TempDir dir;
    {
        std::ofstream(dir.path() / "vault.db")
            << "this is no database, just some text that is long "
               "enough to be read as a header of a file";
    }
    auto not_db = open_vault_db_in(dir.path());
    ASSERT_FALSE(not_db);
    // A file that is not SQLite fails with SQLite's own message.
    EXPECT_EQ(not_db.error(), "file is not a database");

    std::ofstream(dir.path() / "plain-file") << "x";
    // A folder cannot be made below a regular file. The error is the system's text with errno 17
    // (EEXIST).
    auto blocked = open_vault_db_in(dir.path() / "plain-file" / "data");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "File exists (os error 17)");

    std::filesystem::create_directory(dir.path() / "vault-dir");
    std::filesystem::create_directory(dir.path() / "vault-dir" / "vault.db");
    // When vault.db is a folder, SQLite cannot open it, and the message gets the path appended.
    auto cant_open = open_vault_db_in(dir.path() / "vault-dir");
    ASSERT_FALSE(cant_open);
    EXPECT_EQ(cant_open.error(),
              "unable to open database file: " + (dir.path() / "vault-dir" / "vault.db").string());
}

TEST_F(VaultTest, SchemaConstraintsHold) {
    RawDb raw(db_file());
    // The new row gets version 1 without naming it.
    raw.exec("INSERT INTO meta (id) VALUES (1)");
    EXPECT_EQ(raw.value("SELECT version FROM meta"), "1");
    // meta accepts only the single row with id 1: id 2 fails the check, and a second id 1 fails
    // uniqueness.
    EXPECT_EQ(raw.refusal("INSERT INTO meta (id) VALUES (2)"), "CHECK constraint failed: id = 1");
    EXPECT_EQ(raw.refusal("INSERT INTO meta (id) VALUES (1)"), "UNIQUE constraint failed: meta.id");
}

TEST_F(VaultTest, StatementsWaitForAnotherProcessesLock) {
    RawDb other(db_file());
    // The second connection holds an exclusive lock until the thread commits 400 ms later.
    other.exec("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        other.exec("COMMIT");
    });
    const auto start = std::chrono::steady_clock::now();
    auto id = vault->add_project({{"name", "waited"}});
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_TRUE(id) << id.error();
    // add_project has to wait out the lock rather than fail at once. It succeeds after at least
    // 300 ms, leaving slack for timing.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

// A text bound without a copy has to outlive the step, so a temporary must not compile there.
template <class T>
concept BindsWithoutCopy = requires(Statement& statement, T&& value) {
    statement.bind_text_no_copy(1, std::forward<T>(value));
};
// An lvalue string binds. A temporary string or a const char* does not compile.
static_assert(BindsWithoutCopy<std::string&>);
static_assert(!BindsWithoutCopy<std::string>);
static_assert(!BindsWithoutCopy<const char*>);

TEST(Statement, CopiesBoundTextsAndReportsFailedBindings) {
    TempDir dir;
    auto conn = open_vault_db_in(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    auto insert = Statement::prepare(*conn, "INSERT INTO projects (id, data) VALUES (?1, ?2)");
    ASSERT_TRUE(insert) << insert.error();
    // Both texts are gone before the step: only a copy can be stored.
    insert->bind_text(1, std::string(100, 'i'));
    insert->bind_text(2, std::string(5000, 'd'));
    ASSERT_TRUE(insert->run());
    EXPECT_EQ(RawDb(dir.path() / "vault.db").value("SELECT data FROM projects"),
              std::string(5000, 'd'));

    insert->reset();
    // Index 3 does not exist in a two-parameter statement. The failure is reported by the next
    // run, even though a valid binding comes after it.
    insert->bind_text(3, "no such parameter");
    insert->bind_text(1, "x");
    EXPECT_EQ(insert->run().error(), "column index out of range");
    // After a reset and fresh bindings, the same prepared statement runs again.
    insert->reset();
    insert->bind_text(1, "y");
    insert->bind_text(2, "{}");
    EXPECT_TRUE(insert->run());
}

}  // namespace
}  // namespace hk::vault
