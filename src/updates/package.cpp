/*
 * Picks the installer out of a downloaded update package by its leading bytes, not by names or
 * extensions, and writes it as a new owner-only file. write_installer sniffs the package: a bare
 * executable is written whole. A ZIP archive is opened in memory through libzip and walked entry
 * by entry until one whose first bytes look executable is found and streamed out. Each libzip
 * object is held in a Handle, so it is closed on any early return. libzip errors become Result
 * failures prefixed "invalid ZIP archive".
 */
#include "updates/package.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "result.hpp"

namespace hk::updates {
namespace {

// Checks only a magic prefix, the four ELF header bytes or a script shebang; an empty or shorter
// input matches neither.
bool is_executable(std::string_view bytes) {
    return bytes.starts_with(
               "\x7f"
               "ELF") ||
           bytes.starts_with("#!");
}

// Accepts a local file header signature or an end-of-central-directory signature; the second is
// what an archive with no entries starts with.
bool is_zip(std::string_view bytes) {
    return bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06");
}

std::unexpected<std::string> invalid_zip(const char* cause) {
    return fail("invalid ZIP archive: " + std::string(cause));
}

// The message is copied into a std::string by invalid_zip before zip_error_fini releases the
// error, so the text outlives the release.
std::unexpected<std::string> zip_error_text(zip_error_t* error) {
    auto text = invalid_zip(zip_error_strerror(error));
    zip_error_fini(error);
    return text;
}

using EntryPtr = platform::Handle<zip_file_t, zip_fclose>;

Result<EntryPtr> open_entry(zip_t* archive, zip_uint64_t index) {
    EntryPtr file(zip_fopen_index(archive, index, 0));
    if (!file) return invalid_zip(zip_strerror(archive));
    return file;
}

// Reads up to `size` bytes of `file` into `buffer`; 0 at the end of the entry.
Result<std::size_t> read_entry(zip_file_t* file, char* buffer, zip_uint64_t size) {
    const zip_int64_t n = zip_fread(file, buffer, size);
    if (n < 0) return invalid_zip(zip_file_strerror(file));
    return static_cast<std::size_t>(n);
}

// The first bytes of entry `index`, enough to recognise an executable.
Result<std::string> entry_head(zip_t* archive, zip_uint64_t index) {
    auto file = open_entry(archive, index);
    if (!file) return error_of(file);
    // Four bytes cover both signatures that is_executable checks. A shorter entry yields fewer
    // bytes; a 2-byte entry "#!" gives a 2-character head that still matches.
    std::array<char, 4> head{};
    auto n = read_entry(file->get(), head.data(), head.size());
    if (!n) return error_of(n);
    return std::string(head.data(), *n);
}

// Writes at most `size` bytes of entry `index` (the size that it claims) to `out`.
Result<void> extract_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size,
                           platform::NewFile& out) {
    auto file = open_entry(archive, index);
    if (!file) return error_of(file);
    std::vector<char> buffer(1 << 16);
    // Stops at the claimed size even if the entry holds more, and stops early when zip_fread
    // reports the end. Each read asks for at most the 64 KiB buffer, so a 100000-byte entry is
    // read as 65536 then 34464 bytes.
    for (zip_uint64_t done = 0; done < size;) {
        auto n = read_entry(file->get(), buffer.data(),
                            std::min<zip_uint64_t>(buffer.size(), size - done));
        if (!n) return error_of(n);
        if (*n == 0) break;
        if (auto written = out.write({buffer.data(), *n}); !written) return written;
        done += *n;
    }
    return {};
}

// Creates `path` with mode 0700, lets `fill` write it, and closes it.
Result<void> write_new_file(const std::filesystem::path& path, const auto& fill) {
    // close is called and its result returned, so a failure when closing is reported to the
    // caller.
    auto out = platform::NewFile::create(path, std::filesystem::perms::owner_all);
    if (!out) return error_of(out);
    if (auto written = fill(*out); !written) return written;
    return out->close();
}

Result<void> installer_from_zip(std::string_view package, const std::filesystem::path& installer,
                                std::uint64_t max_entry_bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The source reads straight from the caller's buffer without taking ownership (last argument
    // 0), so `package` must stay alive until the archive is discarded, which happens before this
    // function returns.
    platform::Handle<zip_source_t, zip_source_free> source(
        zip_source_buffer_create(package.data(), package.size(), 0, &error));
    if (!source) return zip_error_text(&error);
    platform::Handle<zip_t, zip_discard> archive(
        zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    if (!archive) return zip_error_text(&error);
    // After a successful open the archive frees the source. Releasing it here keeps the Handle
    // from freeing it a second time; if opening fails, the Handle still frees it.
    source.release();  // the archive owns it now
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose metadata cannot be read or that carries no size is skipped rather than
        // failing the whole archive.
        if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            continue;
        }
        // Directory entries end with '/' and have no content to inspect; an entry without a name
        // is treated as a file.
        const std::string_view name = st.valid & ZIP_STAT_NAME ? st.name : "";
        if (name.ends_with('/')) continue;
        // The limit is checked against the size the archive claims, before anything is
        // decompressed; extract_entry then writes no more than that same size.
        if (st.size > max_entry_bytes) {
            return fail("an entry of the update package is too large");
        }
        auto head = entry_head(archive.get(), index);
        if (!head) return error_of(head);
        if (!is_executable(*head)) continue;
        // The first matching entry wins; later entries are never examined.
        return write_new_file(installer, [&](platform::NewFile& out) {
            return extract_entry(archive.get(), index, st.size, out);
        });
    }
    return fail("binary for the current target not found in the archive");
}

}  // namespace

Result<void> write_installer(std::string_view package, const std::filesystem::path& installer,
                             std::uint64_t max_entry_bytes) {
    // The executable test comes first, and a bare executable is written verbatim with no size
    // check, since max_entry_bytes applies only to archive entries.
    if (is_executable(package)) {
        return write_new_file(installer,
                              [&](platform::NewFile& out) { return out.write(package); });
    }
    if (is_zip(package)) return installer_from_zip(package, installer, max_entry_bytes);
    return fail("invalid updater binary format");
}

}  // namespace hk::updates
