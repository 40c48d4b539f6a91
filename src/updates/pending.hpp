#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "updates/config.hpp"
#include "updates/semver.hpp"

namespace hk::updates {

// A release found by a check: what the installation needs, plus what the page is told.
struct AvailableUpdate {
    SemVer version;                    // the release's version
    SemVer current;                    // the running program's version
    std::optional<std::string> notes;  // release notes, unchanged
    std::optional<std::string> date;   // publication date "YYYY-MM-DD" as the manifest states it
    std::string download_url;          // installer package address
    std::string signature;             // minisign signature file, Base64
    std::string pubkey;                // the configured public key (Base64 of the key file)
    std::optional<std::filesystem::path> ca_file;
    TransferLimits package_limits;
};

// The update found by the last successful check, or nothing. The lock is held for one exchange
// only.
class PendingUpdate {
  public:
    // Replaces the content (a check's outcome, also "nothing").
    void replace(std::optional<AvailableUpdate> update) {
        std::lock_guard lock(mutex_);
        slot_ = std::move(update);
    }

    // Takes the content out, leaving the slot empty.
    std::optional<AvailableUpdate> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(slot_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::optional<AvailableUpdate> slot_;
};

}  // namespace hk::updates
