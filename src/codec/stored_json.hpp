#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace hk::codec {

// The one form in which JSON bodies are stored: compact, object keys in ascending byte order at
// every level, only the quotation mark, the backslash and control characters escaped (the
// latter as \b \t \n \f \r or \u00xx), everything else written as its UTF-8 bytes.
std::string to_stored_json(const nlohmann::json& value);

}  // namespace hk::codec
