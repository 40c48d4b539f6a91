#include "codec/stored_json.hpp"

namespace hk::codec {

// nlohmann's objects are ordered maps keyed by std::string, whose comparison is by unsigned
// bytes, and its compact writer escapes exactly the characters of the stored form. Strings that
// reach here come from the JSON reader, so they are valid UTF-8; the replacing error handler only
// keeps a malformed string built in code from throwing.
std::string to_stored_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace hk::codec
