#include "platform/data_dirs.hpp"

#include <cstdlib>
#include <optional>

namespace hk::platform {
namespace {

// $<xdg_var> when it is an absolute path, else $HOME/<fallback> when HOME is absolute.
std::optional<std::filesystem::path> xdg_root(const char* xdg_var, const char* fallback) {
    if (const char* value = std::getenv(xdg_var); value != nullptr) {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr) {
        std::filesystem::path path(home);
        if (path.is_absolute()) return path / fallback;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_folder() {
    const auto data_root = xdg_root("XDG_DATA_HOME", ".local/share");
    const auto cache_root = xdg_root("XDG_CACHE_HOME", ".cache");
    if (!data_root || !cache_root) {
        return std::unexpected(std::string("Не удалось определить папку данных"));
    }
    return *data_root / "HoardKit" / "HoardKit" / "data";
}

}  // namespace hk::platform
