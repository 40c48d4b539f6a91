#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace hk::platform {

struct SpawnOptions {
    bool own_session = false;  // a session of its own, so that it outlives ours
};

// Starts `program` (found on PATH unless it contains a "/") with `args`, each passed as one
// argument exactly as given: no shell is involved, so no character is ever interpreted. Does not
// wait for it; the child is reaped in the background so none is left as a zombie. On failure:
// os_error_text of the cause.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnOptions options = {});

// Shows `path` in the file manager. Only an existing folder is shown: the path itself when it is
// a folder, else the folder it lies in, resolved and absolute. A leading "~" alone or before "/"
// is the home folder ($HOME when absolute). The freedesktop FileManager1 service gets ShowFolders
// for a folder and ShowItems for an existing entry in one; where no file manager answers,
// `xdg-open` gets the folder, never a file. A text with a URL scheme is refused with
// "Это адрес, а не папка: " + path; a path that is not absolute, holds a NUL, is too long for the
// system or has no existing folder with "Папка не найдена: " + path; then nothing is started.
Result<void> reveal_path(const std::string& path);

// Starts the editor's launcher `code` with `path` as its one argument.
// On failure: "Не удалось запустить VS Code: " + os_error_text.
Result<void> open_in_editor(const std::string& path);

}  // namespace hk::platform
