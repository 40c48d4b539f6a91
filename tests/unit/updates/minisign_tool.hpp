#pragma once

// Test helpers: signs files with the real minisign tool, with throwaway keys in a temp folder, and
// builds ZIP archives with libzip.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace hk::test_support {

inline std::string base64(const std::string& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

// A minisign key pair without a password, in `dir`.
class MinisignKey {
  public:
    explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        run("minisign -G -W -f -p '" + pub().string() + "' -s '" + sec().string() + "'");
    }

    std::filesystem::path pub() const { return dir_ / "key.pub"; }
    std::filesystem::path sec() const { return dir_ / "key.sec"; }

    // The configured form: Base64 of the public key file.
    std::string pubkey_b64() const { return base64(read_file(pub())); }

    // Base64 of the signature file of `data`; `legacy` signs the data itself instead of its hash.
    std::string sign(const std::string& data, const std::string& trusted_comment,
                     bool legacy = false) const {
        const auto file = dir_ / "payload.bin";
        write_file(file, data);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
            file.string() + "' -t '" + trusted_comment + "'");
        return base64(read_file(file.string() + ".minisig"));
    }

  private:
    std::filesystem::path dir_;
};

// Builds a ZIP archive of (name, content) entries, deflated.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir dir;
    const auto path = dir.path() / "a.zip";
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(z), 0);
    return read_file(path);
}

}  // namespace hk::test_support
