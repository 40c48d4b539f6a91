#include "updates/package.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace hk::updates {
namespace {

struct ZipDeleter {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool is_executable(std::string_view bytes) {
    return bytes.starts_with(
               "\x7f"
               "ELF") ||
           bytes.starts_with("#!");
}

bool is_zip(std::string_view bytes) {
    return bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06");
}

std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return "invalid ZIP archive: " + text;
}

// Reads up to `limit` bytes of entry `index` (all of it when limit is 0).
std::expected<std::string, std::string> read_entry(zip_t* archive, zip_uint64_t index,
                                                   zip_uint64_t size, zip_uint64_t limit) {
    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(archive, index, 0));
    if (!file) return std::unexpected("invalid ZIP archive: " + std::string(zip_strerror(archive)));
    const zip_uint64_t want = limit == 0 ? size : std::min(size, limit);
    std::string out(want, '\0');
    zip_uint64_t done = 0;
    while (done < want) {
        const zip_int64_t n = zip_fread(file.get(), out.data() + done, want - done);
        if (n < 0) {
            return std::unexpected("invalid ZIP archive: " +
                                   std::string(zip_file_strerror(file.get())));
        }
        if (n == 0) break;
        done += static_cast<zip_uint64_t>(n);
    }
    out.resize(done);
    return out;
}

std::expected<std::string, std::string> installer_from_zip(std::string_view package) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) return std::unexpected(zip_error_text(&error));
    std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        return std::unexpected(zip_error_text(&error));
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            continue;
        }
        const std::string_view name = st.valid & ZIP_STAT_NAME ? st.name : "";
        if (name.ends_with('/')) continue;
        auto head = read_entry(archive.get(), index, st.size, 4);
        if (!head) return std::unexpected(head.error());
        if (!is_executable(*head)) continue;
        return read_entry(archive.get(), index, st.size, 0);
    }
    return std::unexpected(std::string("binary for the current target not found in the archive"));
}

}  // namespace

std::expected<std::string, std::string> installer_from_package(std::string_view package) {
    if (is_executable(package)) return std::string(package);
    if (is_zip(package)) return installer_from_zip(package);
    return std::unexpected(std::string("invalid updater binary format"));
}

}  // namespace hk::updates
