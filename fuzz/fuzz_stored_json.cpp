// The stored JSON form: for any JSON document, the stored text is valid UTF-8 with no white space
// outside strings, reads back as the same value, is a fixed point (writing what was read gives the
// same text), and matches the reference writer: compact output with keys in byte order, control
// characters as \b \t \n \f \r or \u00xx, and nothing else escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "codec/stored_json.hpp"
#include "codec/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    const std::string stored = hk::codec::to_stored_json(value);
    HK_FUZZ_CHECK(hk::codec::check_utf8(stored).has_value());
    HK_FUZZ_CHECK(stored == value.dump());

    const auto reread = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
    HK_FUZZ_CHECK(!reread.is_discarded());
    HK_FUZZ_CHECK(reread == value);
    HK_FUZZ_CHECK(hk::codec::to_stored_json(reread) == stored);
    return 0;
}
