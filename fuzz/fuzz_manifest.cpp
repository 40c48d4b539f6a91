// The release manifest reader: any JSON document is either refused with a text or read into a
// manifest that holds either the platform table or the top-level download, whose date is the
// stated date part of "pub_date", and whose download entry for this platform is found or refused
// with a text. Raw input also goes through the RFC 3339 date reader on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "updates/manifest.hpp"

namespace {

void check_date(std::string_view text) {
    const auto date = hk::updates::rfc3339_date(text);
    if (date) {
        HK_FUZZ_CHECK(*date == text.substr(0, 10));
    } else {
        HK_FUZZ_CHECK(!date.error().empty());
    }
}

void check_manifest(const nlohmann::json& body) {
    const auto manifest = hk::updates::parse_manifest(body);
    if (!manifest) {
        HK_FUZZ_CHECK(!manifest.error().empty());
        return;
    }
    HK_FUZZ_CHECK(manifest->platforms.has_value() != manifest->download.has_value());
    HK_FUZZ_CHECK(!manifest->platforms || manifest->platforms->is_object());
    if (const auto it = body.find("pub_date"); it != body.end() && it->is_string()) {
        HK_FUZZ_CHECK(manifest->date == it->get<std::string>().substr(0, 10));
    } else {
        HK_FUZZ_CHECK(!manifest->date.has_value());
    }
    HK_FUZZ_CHECK(hk::updates::SemVer::parse(manifest->version.to_string()).has_value());

    const auto entry = hk::updates::download_for_platform(*manifest);
    if (!entry) {
        HK_FUZZ_CHECK(manifest->platforms.has_value() && !entry.error().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_date(text);
    const auto body = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!body.is_discarded()) check_manifest(body);
    return 0;
}
