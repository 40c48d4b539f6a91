#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace hk::platform {

// The one credential entry that holds the vault's data key as Base64 text.
class CredentialStore {
  public:
    virtual ~CredentialStore();
    // The stored text, or an error text when there is none or the store can't be read.
    virtual std::expected<std::string, std::string> read() = 0;
    // Replaces the stored text as a whole.
    virtual std::expected<void, std::string> write(std::string_view secret) = 0;
};

// The desktop's Secret Service (libsecret): one item in the default collection with the
// attributes service="HoardKit", username="data-encryption-key".
std::unique_ptr<CredentialStore> make_secret_service_store();
// An in-process store that starts empty (test host).
std::unique_ptr<CredentialStore> make_memory_store();
// A store that refuses every write and has nothing to read (test host).
std::unique_ptr<CredentialStore> make_refusing_store();

}  // namespace hk::platform
