#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <optional>

#include "platform/glib_handles.hpp"
#include "result.hpp"

namespace hk::platform {
namespace {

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

// libsecret keeps a secret value in memory that it wipes when the value is released.
using ValuePtr = Handle<SecretValue, secret_value_unref>;

using AttributesPtr = Handle<GHashTable, g_hash_table_unref>;

using ItemListPtr = GListPtr<g_object_unref>;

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
    Result<std::string> read() override {
        GError* raw_error = nullptr;
        PasswordPtr password(secret_password_lookup_sync(credential_schema(), nullptr, &raw_error,
                                                         "service", kService, "username", kUser,
                                                         nullptr));
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        if (!password) return fail(std::string(kNoEntry));
        return std::string(password.get());
    }

    Result<void> write(std::string_view secret) override { return store(kUser, kLabel, secret); }

    Result<void> keep(std::string_view tag, std::string_view secret) override {
        const std::string user = std::string(kUser) + "." + std::string(tag);
        return store(user.c_str(), (user + "." + kService).c_str(), secret);
    }

    Result<std::vector<std::string>> read_all() override {
        const AttributesPtr attributes(
            secret_attributes_build(credential_schema(), "service", kService, nullptr));
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                          SECRET_SEARCH_LOAD_SECRETS);
        GError* raw_error = nullptr;
        ItemListPtr items(secret_service_search_sync(nullptr, credential_schema(), attributes.get(),
                                                     flags, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        std::vector<std::string> texts;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            // An item whose secret did not load is passed over; the others may still serve.
            ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(node->data)));
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            texts.emplace_back(bytes, length);
        }
        return texts;
    }

  private:
    static std::string describe(const GError* error) {
        return std::string(is_unreachable(error) ? kAccessPrefix : kFailurePrefix) + error->message;
    }

    // Stores the item with these user name and label, replacing one with the same attributes.
    static Result<void> store(const char* user, const char* label, std::string_view secret) {
        const ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw_error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, label, value.get(), nullptr, &raw_error,
            "service", kService, "username", user, nullptr);
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        if (!stored) return fail(std::string(kFailurePrefix) + "the item was not stored");
        return {};
    }
};

class MemoryStore final : public CredentialStore {
  public:
    Result<std::string> read() override {
        std::lock_guard lock(mutex_);
        if (!secret_) return fail(std::string(kNoEntry));
        return *secret_;
    }

    Result<void> write(std::string_view secret) override {
        std::lock_guard lock(mutex_);
        secret_ = std::string(secret);
        return {};
    }

    Result<void> keep(std::string_view tag, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        kept_[std::string(tag)] = std::string(secret);
        return {};
    }

    Result<std::vector<std::string>> read_all() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        if (secret_) texts.push_back(*secret_);
        for (const auto& [tag, text] : kept_) texts.push_back(text);
        return texts;
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> secret_;
    std::map<std::string, std::string> kept_;
};

class RefusingStore final : public CredentialStore {
  public:
    Result<std::string> read() override { return fail(std::string(kNoEntry)); }

    Result<void> write(std::string_view) override { return refused(); }

    Result<void> keep(std::string_view, std::string_view) override { return refused(); }

    Result<std::vector<std::string>> read_all() override { return fail(std::string(kNoEntry)); }

  private:
    static std::unexpected<std::string> refused() {
        return fail(std::string(kFailurePrefix) + "writes are refused by this store");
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
