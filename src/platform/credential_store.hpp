#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace hk::platform {

// The error text of a read when there is no entry.
inline constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

// The credential entry that holds the data key as Base64 text, and beside it the items that keep
// earlier keys. Nothing in the program removes an item.
class CredentialStore {
  public:
    virtual ~CredentialStore();
    // The entry's text, or an error text: kNoEntry when there is none, another one when the
    // store can't be read.
    virtual Result<std::string> read() = 0;
    // Replaces the entry's text as a whole.
    virtual Result<void> write(std::string_view secret) = 0;
    // Stores `secret` in an item of its own, whose user name is the entry's followed by "." and
    // `tag`; a later keep with the same tag replaces that item.
    virtual Result<void> keep(std::string_view tag, std::string_view secret) = 0;
    // The texts of the entry and of every kept item, in no particular order.
    virtual Result<std::vector<std::string>> read_all() = 0;
};

// The desktop's Secret Service (libsecret): items in the default collection with the attribute
// service="HoardKit"; the entry's username is "data-encryption-key".
std::unique_ptr<CredentialStore> make_secret_service_store();
// An in-process store that starts empty (test host).
std::unique_ptr<CredentialStore> make_memory_store();
// A store that refuses every write and has nothing to read (test host).
std::unique_ptr<CredentialStore> make_refusing_store();

}  // namespace hk::platform
