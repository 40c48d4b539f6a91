#pragma once

#include <expected>
#include <string>
#include <vector>

namespace hk::platform {

// The system's text for an error number: strerror + " (os error N)".
std::string os_error_text(int error_number);

// Starts `program` (found on PATH) with `args`, each passed as one argument exactly as given: no
// shell is involved, so no character is ever interpreted. Does not wait for it; the child is
// reaped in the background so none is left as a zombie. On failure: os_error_text of the cause.
std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args);

// Shows `path` in the file manager: the freedesktop FileManager1 service (ShowFolders for a
// folder, ShowItems for anything else); where no file manager answers, `xdg-open` of the folder
// (of the parent folder for a path that is not a folder). A file is never handed to xdg-open.
std::expected<void, std::string> reveal_path(const std::string& path);

// Starts the editor's launcher `code` with `path` as its one argument.
// On failure: "Не удалось запустить VS Code: " + os_error_text.
std::expected<void, std::string> open_in_editor(const std::string& path);

}  // namespace hk::platform
