#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "embedded/ui_assets.hpp"
#include "hoardkit_version.hpp"
#include "lib/context.hpp"
#include "lib/startup.hpp"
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

// A data folder planted as a link to another folder ends start-up like any failure to open the
// vault.
TEST(OpenVaultOrExit, APlantedDataFolderLinkEndsStartUp) {
    const hk::test_support::TempDir root;
    const std::filesystem::path share = root.path() / "share";
    std::filesystem::create_directories(share / "HoardKit" / "HoardKit");
    std::filesystem::create_directory(root.path() / "theirs");
    std::filesystem::create_directory_symlink(root.path() / "theirs",
                                              share / "HoardKit" / "HoardKit" / "data");
    // The environment changes in the child that runs the start-up step only.
    EXPECT_EXIT(
        {
            setenv("XDG_DATA_HOME", share.c_str(), 1);
            setenv("XDG_CACHE_HOME", (root.path() / "cache").c_str(), 1);
            hk::lib::open_vault_or_exit();
        },
        testing::ExitedWithCode(101),
        "^не удалось открыть базу HoardKit: \"Папка данных является символьной ссылкой: "
        ".*/share/HoardKit/HoardKit/data\"\n$");
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "theirs"));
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
