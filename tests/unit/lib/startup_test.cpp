#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "embedded/ui_assets.hpp"
#include "hoardkit_version.hpp"
#include "lib/context.hpp"
#include "lib/startup.hpp"
#include "platform/handle.hpp"
#include "temp_dir.hpp"

namespace {

TEST(DebugQuoted, EscapesLikeAStringLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"Не удалось определить папку данных", "\"Не удалось определить папку данных\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nnext\r\ttab", R"("line\nnext\r\ttab")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"", R"("")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(hk::lib::debug_quoted(text), quoted);
}

// What start-up refuses to open ends it with status 101 and the reason, and leaves what it
// refused as it found it: a data folder planted as a link, a vault file or the write-ahead log
// beside it with a second name (whose mode stays), a journal or shared-memory file beside it that
// is a symbolic link (to a file whose mode stays, or to none), a journal that is a folder, a vault
// of a newer or an unknown format (whose bytes stay; of a long version only the start is quoted).
TEST(OpenVaultOrExit, ARefusedVaultEndsStartUpUntouched) {
    namespace fs = std::filesystem;
    const hk::test_support::TempDir temp;
    const fs::path& root = temp.path();
    const fs::path share = root / "share";
    const fs::path data = share / "HoardKit" / "HoardKit" / "data";
    const fs::path theirs = root / "theirs";
    const auto mode_of = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    // Another file of the user's, "notes.txt" (0644), given a second name in the data folder, or
    // pointed at by a symbolic link there.
    const auto write_notes = [&] {
        std::ofstream(theirs / "notes.txt") << "notes";
        ASSERT_EQ(chmod((theirs / "notes.txt").c_str(), 0644), 0);
        fs::create_directory(data);
    };
    const auto link_notes_as = [&](const char* name) {
        write_notes();
        fs::create_hard_link(theirs / "notes.txt", data / name);
    };
    const auto notes_untouched = [&] {
        EXPECT_EQ(mode_of(theirs / "notes.txt"), 0644u);
        EXPECT_EQ(hk::test_support::read_file(theirs / "notes.txt"), "notes");
    };
    // The data folder holds only the link `name`, still pointing at `target`.
    const auto only_the_link = [&](const char* name, const fs::path& target) {
        EXPECT_EQ(fs::read_symlink(data / name), target);
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    };
    // A vault whose meta version is the SQL value `version`, and a copy of it in "copy.db".
    const auto store_version = [&](const std::string& version) {
        fs::create_directory(data);
        {
            sqlite3* raw_db = nullptr;
            const int opened = sqlite3_open((data / "vault.db").c_str(), &raw_db);
            hk::platform::Handle<sqlite3, sqlite3_close> db(raw_db);
            ASSERT_EQ(opened, SQLITE_OK);
            const std::string sql =
                "CREATE TABLE meta (id INTEGER PRIMARY KEY, version INTEGER);"
                "INSERT INTO meta VALUES (1, " +
                version + ");";
            ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        fs::copy_file(data / "vault.db", theirs / "copy.db");
    };
    const auto vault_untouched = [&] {
        EXPECT_TRUE(hk::test_support::read_file(data / "vault.db") ==
                    hk::test_support::read_file(theirs / "copy.db"));
    };
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string message;  // the quoted error after the fatal message, as a pattern
        std::function<void()> check_untouched;
    } cases[] = {
        {"data folder link", [&] { fs::create_directory_symlink(theirs, data); },
         "Папка данных является символьной ссылкой: .*/share/HoardKit/HoardKit/data",
         [&] { EXPECT_TRUE(fs::is_empty(theirs)); }},
        {"second hard link", [&] { link_notes_as("vault.db"); },
         "Файл базы имеет другие жёсткие ссылки: .*/share/HoardKit/HoardKit/data/vault.db",
         notes_untouched},
        {"second hard link beside the file", [&] { link_notes_as("vault.db-wal"); },
         "Файл базы имеет другие жёсткие ссылки: .*/share/HoardKit/HoardKit/data/vault.db-wal",
         [&] {
             notes_untouched();
             EXPECT_FALSE(fs::exists(data / "vault.db"));
         }},
        {"symbolic link beside the file",
         [&] {
             write_notes();
             fs::create_symlink(theirs / "notes.txt", data / "vault.db-shm");
         },
         "Файл базы является символьной ссылкой: .*/share/HoardKit/HoardKit/data/vault.db-shm",
         [&] {
             notes_untouched();
             only_the_link("vault.db-shm", theirs / "notes.txt");
         }},
        {"dangling symbolic link beside the file",
         [&] {
             fs::create_directory(data);
             fs::create_symlink(theirs / "gone", data / "vault.db-journal");
         },
         "Файл базы является символьной ссылкой: .*/share/HoardKit/HoardKit/data/vault.db-journal",
         [&] {
             EXPECT_TRUE(fs::is_empty(theirs));
             only_the_link("vault.db-journal", theirs / "gone");
         }},
        {"folder beside the file",
         [&] { fs::create_directories(data / "vault.db-journal" / "inside"); },
         "Файл базы не является обычным файлом: .*/share/HoardKit/HoardKit/data/vault.db-journal",
         [&] {
             EXPECT_TRUE(fs::is_directory(data / "vault.db-journal" / "inside"));
             EXPECT_FALSE(fs::exists(data / "vault.db"));
         }},
        {"newer format", [&] { store_version("2"); },
         "База создана более новой версией HoardKit \\(версия формата 2\\)", vault_untouched},
        {"format below 1", [&] { store_version("-5"); }, "Неизвестная версия формата базы: -5",
         vault_untouched},
        {"long unknown format", [&] { store_version("replace(hex(zeroblob(2 << 20)), '0', 'v')"); },
         "Неизвестная версия формата базы: '" + std::string(64, 'v') + "'…", vault_untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(share);
        fs::remove_all(theirs);
        fs::create_directories(data.parent_path());
        fs::create_directory(theirs);
        c.plant();
        // The environment changes in the child that runs the start-up step only.
        EXPECT_EXIT(
            {
                setenv("XDG_DATA_HOME", share.c_str(), 1);
                setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
                hk::lib::open_vault_or_exit();
            },
            testing::ExitedWithCode(101),
            "^не удалось открыть базу HoardKit: \"" + c.message + "\"\n$");
        c.check_untouched();
    }
}

// Without a window "main" the setup hook leaves everything as it is.
TEST(SetWindowTitle, NoMainWindowIsFine) {
    hk::host::AppBuilder builder;
    builder.manage<hk::lib::PackageInfo>(
        hk::lib::build_app_context(hk::embedded::ui_assets())->package);
    auto app = builder.build({});
    hk::lib::set_window_title(*app);
    EXPECT_EQ(app->window("main"), nullptr);
}

TEST(AppContext, CompiledInConfiguration) {
    auto context = hk::lib::build_app_context(hk::embedded::ui_assets());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->package.version.to_string(), hk::kVersion);
    EXPECT_EQ(context->package.description, "Органайзер веб-разработчика");
    const auto& host = context->host;
    EXPECT_EQ(host.product_name, "HoardKit");
    EXPECT_EQ(host.identifier, "app.hoardkit.desktop");
    ASSERT_EQ(host.windows.size(), 1u);
    const auto& w = host.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "HoardKit");
    EXPECT_EQ(std::tie(w.width, w.height), std::make_tuple(1200, 800));
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_EQ(host.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
              "font-src https://fonts.gstatic.com; img-src 'self' data:");
    EXPECT_EQ(host.window_icons_png.size(), 2u);
    for (const auto& png : host.window_icons_png) EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
