#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>

#include "platform/glib_handles.hpp"

namespace hk::platform {
namespace {

constexpr const char* kNotFound = "No matching entry found in secure storage";
constexpr const char* kAccessPrefix = "Couldn't access platform secure storage: ";
constexpr const char* kFailurePrefix = "Platform secure storage failure: ";

constexpr const char* kService = "HoardKit";
constexpr const char* kUser = "data-encryption-key";
constexpr const char* kLabel = "data-encryption-key.HoardKit";

const SecretSchema* credential_schema() {
    static const SecretSchema schema = {"app.hoardkit.desktop.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

using PasswordPtr = Handle<gchar, secret_password_free>;

// No session bus, no Secret Service on it, or a broken connection: the store can't be reached.
bool is_unreachable(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
                return true;
            default:
                return false;
        }
    }
    return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

class SecretServiceStore final : public CredentialStore {
  public:
    std::expected<std::string, std::string> read() override {
        GError* raw_error = nullptr;
        PasswordPtr password(secret_password_lookup_sync(credential_schema(), nullptr, &raw_error,
                                                         "service", kService, "username", kUser,
                                                         nullptr));
        GErrorPtr error(raw_error);
        if (error) return std::unexpected(describe(error.get()));
        if (!password) return std::unexpected(std::string(kNotFound));
        return std::string(password.get());
    }

    std::expected<void, std::string> write(std::string_view secret) override {
        const std::string text(secret);
        GError* raw_error = nullptr;
        const gboolean stored = secret_password_store_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr,
            &raw_error, "service", kService, "username", kUser, nullptr);
        GErrorPtr error(raw_error);
        if (error) return std::unexpected(describe(error.get()));
        if (!stored)
            return std::unexpected(std::string(kFailurePrefix) + "the item was not stored");
        return {};
    }

  private:
    static std::string describe(const GError* error) {
        return std::string(is_unreachable(error) ? kAccessPrefix : kFailurePrefix) + error->message;
    }
};

class MemoryStore final : public CredentialStore {
  public:
    std::expected<std::string, std::string> read() override {
        std::lock_guard lock(mutex_);
        if (!secret_) return std::unexpected(std::string(kNotFound));
        return *secret_;
    }

    std::expected<void, std::string> write(std::string_view secret) override {
        std::lock_guard lock(mutex_);
        secret_ = std::string(secret);
        return {};
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> secret_;
};

class RefusingStore final : public CredentialStore {
  public:
    std::expected<std::string, std::string> read() override {
        return std::unexpected(std::string(kNotFound));
    }

    std::expected<void, std::string> write(std::string_view) override {
        return std::unexpected(std::string(kFailurePrefix) + "writes are refused by this store");
    }
};

}  // namespace

CredentialStore::~CredentialStore() = default;

std::unique_ptr<CredentialStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<CredentialStore> make_memory_store() {
    return std::make_unique<MemoryStore>();
}

std::unique_ptr<CredentialStore> make_refusing_store() {
    return std::make_unique<RefusingStore>();
}

}  // namespace hk::platform
