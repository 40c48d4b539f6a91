// The listing writer, which splices the listed members into stored JSON texts without building a
// document: for any stored text it agrees with the full JSON reader (the same value, with `id`
// and `hasSecret` put in place of stored ones), refuses exactly the texts that are not JSON,
// leaves what the output held before alone, and keeps a stored text's canonical form byte for
// byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "codec/stored_json.hpp"
#include "vault/listing_json.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view kBefore = "[{\"earlier\":1},";
constexpr std::array<hk::vault::ListedMember, 2> kMembers = {{{"hasSecret", "true"}, {"id", "7"}}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static hk::vault::ListingWriter writer;
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    std::string out(kBefore);
    const auto written = writer.append(out, stored, kMembers);
    json expected = json::parse(stored, nullptr, /*allow_exceptions=*/false);
    if (expected.is_discarded()) {
        HK_FUZZ_CHECK(!written && !written.error().empty());
        return 0;
    }
    HK_FUZZ_CHECK(written.has_value());
    HK_FUZZ_CHECK(out.starts_with(kBefore));
    const std::string_view listed = std::string_view(out).substr(kBefore.size());

    const bool canonical = hk::codec::to_stored_json(expected) == stored;
    if (expected.is_object()) {
        for (const auto& member : kMembers)
            expected[std::string(member.key)] = json::parse(member.json);
    }
    const json got = json::parse(listed, nullptr, /*allow_exceptions=*/false);
    HK_FUZZ_CHECK(!got.is_discarded());
    HK_FUZZ_CHECK(got == expected);
    if (canonical) HK_FUZZ_CHECK(listed == hk::codec::to_stored_json(expected));
    return 0;
}
