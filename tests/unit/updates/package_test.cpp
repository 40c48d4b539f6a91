/*
 * Checks write_installer, which takes a downloaded update package and writes the installer it
 * holds to a file. A package is either the installer itself or a ZIP archive containing it, and
 * the installer is recognised by its content, not by its name. installer_of runs write_installer
 * into a fresh temporary folder, checks the written file's mode and returns its bytes. Each case
 * then compares those bytes, or the error text.
 */
#include "updates/package.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "result.hpp"

namespace hk::updates {
namespace {

// kElf and kScript are contents the tests expect to be accepted as installers; kMsi is one they
// expect to be refused.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         std::string(64, '\0');
const std::string kScript = "#!/bin/sh\nexit 0\n";
const std::string kMsi =
    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');

// The installer that write_installer finds in `package`, read back from the file it wrote.
Result<std::string> installer_of(std::string_view package) {
    test_support::TempDir dir;
    const auto path = dir.path() / "installer";
    if (auto written = write_installer(package, path, 1 << 20); !written) {
        return error_of(written);
    }
    // The written installer must carry owner read, write and execute only (0700), and nothing for
    // group or others.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_all);
    return test_support::read_file(path);
}

TEST(Package, RecognisesTheInstallerByContent) {
    // The archive also holds a text file and kMsi. Only the script in a subfolder is taken, so the
    // folder part of an entry's name does not stop it from being found.
    const std::string zipped_script = test_support::make_zip(
        {{"README.txt", "read me"}, {"setup.msi", kMsi}, {"dir/install.sh", kScript}});
    const struct {
        std::string package;
        std::string installer;  // empty: refused with `error`
        std::string error;
    } cases[] = {
        {kElf, kElf, ""},
        {kScript, kScript, ""},
        {zipped_script, kScript, ""},
        {test_support::make_zip({{"hoardkit", kElf}}), kElf, ""},
        {kMsi, "", "invalid updater binary format"},
        {"", "", "invalid updater binary format"},
        {"MZ\x90\x00 windows", "", "invalid updater binary format"},
        {test_support::make_zip({{"setup.msi", kMsi}, {"notes.txt", "x"}}), "",
         "binary for the current target not found in the archive"},
        {std::string("PK\x05\x06", 4) + std::string(18, '\0'), "",
         "binary for the current target not found in the archive"},
    };
    for (const auto& c : cases) {
        auto installer = installer_of(c.package);
        if (c.error.empty()) {
            ASSERT_TRUE(installer) << installer.error();
            EXPECT_EQ(*installer, c.installer);
        } else {
            ASSERT_FALSE(installer);
            EXPECT_EQ(installer.error(), c.error);
        }
    }
}

TEST(Package, ReportsABrokenArchive) {
    std::string archive =
        test_support::make_zip({{"install.sh", kScript + std::string(4000, '#')}});
    // Cutting the archive in half removes the central directory, which a ZIP keeps at its end.
    // Opening fails, and the ZIP library's reason follows a fixed prefix.
    archive.resize(archive.size() / 2);
    auto installer = installer_of(archive);
    ASSERT_FALSE(installer);
    EXPECT_TRUE(installer.error().starts_with("invalid ZIP archive: ")) << installer.error();
}

}  // namespace
}  // namespace hk::updates
