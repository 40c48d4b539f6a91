#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace simdjson::dom {
class parser;
}

namespace hk::vault {

// A top-level member that the listing sets on a stored object; `json` is its value as JSON text.
struct ListedMember {
    std::string_view key;
    std::string_view json;
};

// Copies stored JSON texts into the listing without building a document for each: a text is
// validated, then copied member by member with the given members put in place of stored ones.
class ListingWriter {
  public:
    ListingWriter();
    ~ListingWriter();

    // Appends `stored` to `out`. When it is an object, every stored member named like one of
    // `members` (sorted by key) is dropped and the members are written in key order; any other
    // JSON value is appended unchanged. Fails with the JSON reader's text when `stored` is not
    // JSON.
    Result<void> append(std::string& out, std::string_view stored,
                        std::span<const ListedMember> members);

  private:
    // Kept out of this header: the parser's layout depends on simdjson's compile definitions.
    std::unique_ptr<simdjson::dom::parser> parser_;
};

}  // namespace hk::vault
