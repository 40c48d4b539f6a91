#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {

// A new folder that only the user may enter (0700), under $TMPDIR when that is an absolute path,
// else under /tmp, named `prefix` and six random characters. Errors: os_error_text.
Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

// A file that did not exist before, written front to back. Errors: os_error_text.
class NewFile {
  public:
    static Result<NewFile> create(const std::filesystem::path& path, std::filesystem::perms mode);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    Result<void> write(std::string_view bytes);
    // Closes the file; a write error that the system reports only now is returned here.
    Result<void> close();

  private:
    explicit NewFile(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// A whole file mapped read-only into memory, so that a large file is read without being copied
// onto the heap; the mapping ends with the object. Errors: os_error_text.
class MappedFile {
  public:
    static Result<MappedFile> open(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {data_, size_}; }

  private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace hk::platform
