#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace hk::platform {

// <$XDG_DATA_HOME, or $HOME/.local/share>/HoardKit/HoardKit/data. The folder is not created.
// Fails with "Не удалось определить папку данных" unless both the data root and the cache root
// ($XDG_CACHE_HOME, or $HOME/.cache) resolve to absolute paths.
std::expected<std::filesystem::path, std::string> data_folder();

}  // namespace hk::platform
