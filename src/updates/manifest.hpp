#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "updates/semver.hpp"

namespace hk::updates {

// The download of one platform: the installer package and its minisign signature (Base64).
struct DownloadEntry {
    std::string url;
    std::string signature;
};

// A usable release manifest.
struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> date;          // "YYYY-MM-DD" of "pub_date", in its own offset
    std::optional<nlohmann::json> platforms;  // object: platform key -> {url, signature}
    std::optional<DownloadEntry> download;    // top-level "url" and "signature" (no "platforms")
};

// Reads the manifest members; the error text says which member is unusable.
Result<ReleaseManifest> parse_manifest(const nlohmann::json& body);

// Checks an RFC 3339 date and time with offset; returns its date part "YYYY-MM-DD".
Result<std::string> rfc3339_date(std::string_view text);

// The platform key of this build: "linux-" + the processor architecture.
std::string_view platform_key();

// The download for this platform: the "platforms" entry, or the top-level fields.
Result<DownloadEntry> download_for_platform(const ReleaseManifest& manifest);

}  // namespace hk::updates
