#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "result.hpp"

namespace hk::platform {

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home_folder();

// <$XDG_DATA_HOME, or $HOME/.local/share>/HoardKit/HoardKit/data. The folder is not created.
// Fails with "Не удалось определить папку данных" unless both the data root and the cache root
// ($XDG_CACHE_HOME, or $HOME/.cache) resolve to absolute paths.
Result<std::filesystem::path> data_folder();

// How many folders at the end of data_folder() are HoardKit's own: HoardKit/HoardKit/data.
inline constexpr int kOwnDataFolders = 3;

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; "Не удалось определить папку
// данных" when neither is absolute.
Result<std::filesystem::path> cache_root();

// Opens `folder`, made to exist as prepare_private_file below describes, and returns it open. The
// error texts about a folder begin with `noun`, which names it: "Папка данных" for the data folder.
Result<Fd> open_private_folder(const std::filesystem::path& folder, int own_folders,
                               std::string_view noun);

// Makes `file_name` in `folder` exist as a private file of this user and returns its path.
// Missing folders above the last `own_folders` of `folder` are created with mode 0700. The last
// `own_folders` are created or opened without following a symbolic link; each must be a folder
// of this user and is brought to mode 0700. The file likewise is created with mode 0600 or
// brought to it. Refused: a symbolic link in their place ("Папка данных является символьной
// ссылкой: ", "Файл базы является символьной ссылкой: " + the path), a folder or file of
// another user ("Папка данных принадлежит другому пользователю: ", "Файл базы принадлежит
// другому пользователю: " + the path), a file with more than one hard link ("Файл базы имеет
// другие жёсткие ссылки: " + the path) and one that is no regular file (a pipe, a device: "Файл
// базы не является обычным файлом: " + the path), each before it is changed. A file that cannot be
// opened at all (a folder in its place, no permission) is left for the caller to report; other
// failures are the system's text. `side_files` name files beside it that hold its contents too (a
// journal): each that is a symbolic link, dangling or not, no regular file (a folder included), or
// a regular file with more than one hard link is refused with the same text as the file and its
// own path, before the file is created or changed; they are neither created nor changed, nor is a
// link's target.
Result<std::filesystem::path> prepare_private_file(const std::filesystem::path& folder,
                                                   int own_folders, const std::string& file_name,
                                                   std::span<const std::string> side_files);

}  // namespace hk::platform
