/*
 * Wraps raw descriptors for three jobs: a private temporary folder, a new file written once
 * through NewFile, and a whole file mapped read-only through MappedFile. NewFile owns its
 * descriptor through Fd, so it is closed on destruction unless close() has already given it up.
 * MappedFile owns the mapping and unmaps it when destroyed. Failures carry os_error_text of errno.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/diagnostics.hpp"
#include "result.hpp"

namespace hk::platform {

Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix) {
    const char* root = std::getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp.
    std::filesystem::path parent = root != nullptr && root[0] == '/' ? root : "/tmp";
    std::string folder = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X's inside `folder`'s own buffer, so the string returned is the
    // name it actually made.
    if (::mkdtemp(folder.data()) == nullptr) return fail(os_error_text(errno));
    return folder;
}

Result<NewFile> NewFile::create(const std::filesystem::path& path, std::filesystem::perms mode) {
    // O_EXCL fails with EEXIST when the name is already taken, by a symbolic link too, so an
    // existing file is never written over.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) return fail(os_error_text(errno));
    return NewFile(std::move(fd));
}

NewFile::NewFile(NewFile&& other) noexcept = default;

NewFile::~NewFile() = default;

Result<void> NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A short write leaves the rest of the bytes for the next turn of the loop.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> NewFile::close() {
    // Releasing first leaves the destructor nothing to close, even when close fails.
    if (::close(fd_.release()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    // An empty file cannot be mapped, and has nothing to map.
    void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // For an empty file data stays nullptr, which is not MAP_FAILED, so an object with an empty
    // view is returned.
    if (data == MAP_FAILED) return fail(os_error_text(errno));
    return MappedFile(static_cast<const char*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace hk::platform
