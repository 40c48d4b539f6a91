#include "vault/listing_json.hpp"

#include <simdjson.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "codec/stored_json.hpp"
#include "result.hpp"

namespace hk::vault {
namespace {

// The scanners below run only over text that the parser has accepted as JSON.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

// From the opening quote to just past the closing one: the first quote after it that is not
// preceded by an odd number of backslashes.
std::size_t skip_string(std::string_view text, std::size_t i) {
    const char* const begin = text.data();
    const char* at = begin + i + 1;
    while (true) {
        at = static_cast<const char*>(std::memchr(at, '"', text.size() - (at - begin)));
        std::size_t backslashes = 0;
        while (at[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return static_cast<std::size_t>(at - begin) + 1;
        ++at;
    }
}

std::size_t skip_value(std::string_view text, std::size_t i) {
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        do {
            const char c = text[i];
            if (c == '"') {
                i = skip_string(text, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++i;
        } while (depth > 0);
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !is_space(text[i])) {
        ++i;
    }
    return i;
}

void write_member(std::string& out, bool& first, std::string_view key, std::string_view json) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += json;
}

// A stored member as it stands in the text, from its key's opening quote to its value's end.
void write_stored_member(std::string& out, bool& first, std::string_view member) {
    if (!first) out += ',';
    first = false;
    out += member;
}

// Splices the members into a valid JSON object text; false when a stored key holds an escape,
// which only a full reader can compare.
bool splice_object(std::string& out, std::string_view text, std::span<const ListedMember> members) {
    out += '{';
    bool first = true;
    std::size_t next = 0;
    std::size_t i = skip_space(text, skip_space(text, 0) + 1);
    while (text[i] != '}') {
        const std::size_t member_start = i;
        const std::size_t key_end = skip_string(text, i);
        const std::string_view key = text.substr(i + 1, key_end - i - 2);
        if (key.find('\\') != std::string_view::npos) return false;
        i = skip_space(text, skip_space(text, key_end) + 1);
        i = skip_value(text, i);
        const std::string_view member = text.substr(member_start, i - member_start);
        i = skip_space(text, i);
        if (text[i] == ',') i = skip_space(text, i + 1);

        while (next < members.size() && members[next].key < key) {
            write_member(out, first, members[next].key, members[next].json);
            ++next;
        }
        bool replaced = false;
        for (const auto& member : members) replaced = replaced || member.key == key;
        if (!replaced) write_stored_member(out, first, member);
    }
    for (; next < members.size(); ++next) {
        write_member(out, first, members[next].key, members[next].json);
    }
    out += '}';
    return true;
}

// The full reader: its error text for a text that is not JSON, and the slow road for the rare
// texts the fast path leaves to it.
Result<void> append_with_reader(std::string& out, std::string_view stored,
                                std::span<const ListedMember> members) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(stored);
        if (value.is_object()) {
            for (const auto& member : members) {
                value[std::string(member.key)] = nlohmann::json::parse(member.json);
            }
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(e.what()));
    }
    out += codec::to_stored_json(value);
    return {};
}

}  // namespace

ListingWriter::ListingWriter() : parser_(std::make_unique<simdjson::dom::parser>()) {}

ListingWriter::~ListingWriter() = default;

Result<void> ListingWriter::append(std::string& out, std::string_view stored,
                                   std::span<const ListedMember> members) {
    simdjson::dom::element root;
    if (parser_->parse(stored.data(), stored.size(), true).get(root) != simdjson::SUCCESS) {
        return append_with_reader(out, stored, members);
    }
    if (root.type() != simdjson::dom::element_type::OBJECT) {
        out += stored;
        return {};
    }
    const std::size_t mark = out.size();
    if (splice_object(out, stored, members)) return {};
    out.resize(mark);
    return append_with_reader(out, stored, members);
}

}  // namespace hk::vault
