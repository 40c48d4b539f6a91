#include "platform/data_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/diagnostics.hpp"
#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {
namespace {

constexpr std::string_view kNoRegularFile = "Файл базы не является обычным файлом: ";

// $<variable> when it is an absolute path.
std::optional<std::filesystem::path> absolute_from_env(const char* variable) {
    if (const char* value = std::getenv(variable); value != nullptr) {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    return std::nullopt;
}

// $<xdg_var> when it is an absolute path, else $HOME/<fallback> when HOME is absolute.
std::optional<std::filesystem::path> xdg_root(const char* xdg_var, const char* fallback) {
    if (auto root = absolute_from_env(xdg_var)) return root;
    if (auto home = home_folder()) return *home / fallback;
    return std::nullopt;
}

std::unexpected<std::string> os_error(int code) {
    return fail(os_error_text(code));
}

// Creates every missing folder of `folder` with mode 0700; existing folders stay as they are.
Result<void> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (mkdir(partial.c_str(), 0700) == 0) continue;
        const int code = errno;
        struct stat info {};
        if (code == EEXIST && stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return os_error(code);
    }
    return {};
}

// Creates or opens the folder `name` in `parent` without following a symbolic link, checks that
// it is a folder of this user and brings it to mode 0700. `noun` and `path` name it in error texts.
Result<Fd> open_own_folder(int parent, const std::filesystem::path& name,
                           const std::filesystem::path& path, std::string_view noun) {
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    Fd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int code = errno;
        struct stat info {};
        if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) {
                return fail(std::string(noun) + " является символьной ссылкой: " + path.string());
            }
            if (!S_ISDIR(info.st_mode)) return os_error(EEXIST);
        }
        return os_error(code);
    }
    struct stat info {};
    if (fstat(folder.get(), &info) != 0) return os_error(errno);
    if (info.st_uid != geteuid()) {
        return fail(std::string(noun) + " принадлежит другому пользователю: " + path.string());
    }
    if ((info.st_mode & 07777) != 0700 && fchmod(folder.get(), 0700) != 0) return os_error(errno);
    return folder;
}

// Creates or opens `name` in `parent` without following a symbolic link, checks that it is this
// user's regular file under its only name, and brings it to mode 0600. A file that cannot be
// opened is left as it is.
Result<void> prepare_own_file(int parent, const std::string& name,
                              const std::filesystem::path& path) {
    Fd file(openat(parent, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   0600));
    if (file.get() < 0) {
        if (errno == ELOOP) {
            return fail("Файл базы является символьной ссылкой: " + path.string());
        }
        return {};
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return os_error(errno);
    // SQLite would fail on a pipe or a device with a bare "disk I/O error".
    if (!S_ISREG(info.st_mode)) return fail(std::string(kNoRegularFile) + path.string());
    if (info.st_uid != geteuid()) {
        return fail("Файл базы принадлежит другому пользователю: " + path.string());
    }
    // Another name for the same file would share every change made here, its mode first.
    if (info.st_nlink > 1) {
        return fail("Файл базы имеет другие жёсткие ссылки: " + path.string());
    }
    if ((info.st_mode & 07777) != 0600 && fchmod(file.get(), 0600) != 0) {
        return os_error(errno);
    }
    return {};
}

// Refuses each of `side_files` in `parent` that is a symbolic link, dangling or not, no regular
// file (a folder, a pipe), or a regular file with other hard links, naming it by its path in
// `folder`. SQLite would write through a link into another file, or fail at the first change
// without naming the file. They are looked at, not opened: a missing one is not created, and a
// symbolic link is not followed.
Result<void> refuse_linked_side_files(int parent, const std::filesystem::path& folder,
                                      std::span<const std::string> side_files) {
    for (const auto& name : side_files) {
        struct stat info {};
        if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return os_error(errno);
        }
        if (S_ISLNK(info.st_mode)) {
            return fail("Файл базы является символьной ссылкой: " + (folder / name).string());
        }
        if (!S_ISREG(info.st_mode)) {
            return fail(std::string(kNoRegularFile) + (folder / name).string());
        }
        if (info.st_nlink > 1) {
            return fail("Файл базы имеет другие жёсткие ссылки: " + (folder / name).string());
        }
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
    return absolute_from_env("HOME");
}

Result<std::filesystem::path> data_folder() {
    const auto data_root = xdg_root("XDG_DATA_HOME", ".local/share");
    if (!data_root || !cache_root()) {
        return fail("Не удалось определить папку данных");
    }
    return *data_root / "HoardKit" / "HoardKit" / "data";
}

Result<std::filesystem::path> cache_root() {
    auto root = xdg_root("XDG_CACHE_HOME", ".cache");
    if (!root) return fail("Не удалось определить папку данных");
    return *root;
}

Result<Fd> open_private_folder(const std::filesystem::path& folder, int own_folders,
                               std::string_view noun) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : folder) {
        if (!part.empty()) parts.push_back(part);
    }
    const auto own_begin = parts.end() - std::min<std::ptrdiff_t>(own_folders, parts.size());
    std::filesystem::path path;
    for (auto part = parts.begin(); part != own_begin; ++part) path /= *part;
    if (path.empty()) path = ".";
    if (auto created = create_folders(path); !created) return error_of(created);

    Fd current(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return os_error(errno);
    for (auto part = own_begin; part != parts.end(); ++part) {
        path /= *part;
        auto opened = open_own_folder(current.get(), *part, path, noun);
        if (!opened) return error_of(opened);
        current = std::move(*opened);
    }
    return current;
}

Result<std::filesystem::path> prepare_private_file(const std::filesystem::path& folder,
                                                   int own_folders, const std::string& file_name,
                                                   std::span<const std::string> side_files) {
    auto opened = open_private_folder(folder, own_folders, "Папка данных");
    if (!opened) return error_of(opened);
    if (auto sides = refuse_linked_side_files(opened->get(), folder, side_files); !sides) {
        return error_of(sides);
    }
    const auto path = folder / file_name;
    if (auto file = prepare_own_file(opened->get(), file_name, path); !file) {
        return error_of(file);
    }
    return path;
}

}  // namespace hk::platform
