/*
 * Backs the CredentialStore interface three ways, each made by a factory as a unique_ptr: the
 * desktop Secret Service through libsecret's synchronous calls, an in-process store, and a store
 * that refuses writes. The Secret Service store finds items by the schema's service and username
 * attributes. Its read counts any match left locked as an error, and with no match it tries to
 * unlock the default collection, so a locked keyring is not taken for a missing entry. Errors get
 * one of two prefixes, depending on whether the service could be reached.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <optional>

#include "platform/glib_handles.hpp"
#include "platform/user_lock.hpp"
#include "result.hpp"

namespace hk::platform {
namespace {

// For errors where the store could not be reached or stayed locked; kFailurePrefix is for every
// other failure.
constexpr const char* kAccessPrefix = "Couldn't access platform secure storage: ";
constexpr const char* kFailurePrefix = "Platform secure storage failure: ";

constexpr const char* kService = "HoardKit";
constexpr const char* kUser = "data-encryption-key";
constexpr const char* kLabel = "data-encryption-key.HoardKit";
// A locked collection whose unlock prompt was dismissed or could not be shown.
constexpr const char* kStillLocked = "the keyring is locked and was not unlocked";
// Every matching item, locked ones too: those are unlocked first (the Secret Service may ask the
// user), and the secrets of those that are unlocked then are loaded.
constexpr auto kSearchAll = static_cast<SecretSearchFlags>(
    SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);

// Built once as a function-local static, so the returned pointer stays valid for the whole
// program; the attribute with a null name ends the attribute list.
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

using ServicePtr = GObjectPtr<SecretService>;
using CollectionPtr = GObjectPtr<SecretCollection>;

// libsecret keeps a secret value in memory that it wipes when the value is released.
using ValuePtr = Handle<SecretValue, secret_value_unref>;

using AttributesPtr = Handle<GHashTable, g_hash_table_unref>;

using ItemListPtr = GListPtr<g_object_unref>;

// No session bus, no Secret Service on it, or a broken connection: the store can't be reached.
bool is_unreachable(const GError* error) {
    // Only D-Bus errors that mean no bus, no owner of the name, a lost connection, a timeout or a
    // failed service start count as unreachable; other D-Bus errors are failures.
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
    // Any I/O error except cancellation also counts as unreachable.
    return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

class SecretServiceStore final : public CredentialStore {
  public:
    // A lookup on a locked collection whose unlock prompt is dismissed finds no password and no
    // error, so the entry is searched for with its lock state: a match that stays locked, or a
    // locked default collection, is a failed read rather than no entry.
    Result<std::optional<std::string>> read() override {
        GError* raw_error = nullptr;
        const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        const AttributesPtr attributes(secret_attributes_build(
            credential_schema(), "service", kService, "username", kUser, nullptr));
        // raw_error is null again here, because a set one returned above; GLib needs an unset
        // error pointer for each call.
        const ItemListPtr items(secret_service_search_sync(
            service.get(), credential_schema(), attributes.get(), kSearchAll, nullptr, &raw_error));
        error.reset(raw_error);
        if (error) return fail(describe(error.get()));

        std::optional<std::string> text;
        // Every match is checked, not just the first: one that stays locked or has no loaded
        // secret fails the whole read, even after a good text.
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            const ValuePtr value(secret_item_get_secret(item));
            // A locked item and an item with no loaded secret both give the locked error, never an
            // empty text.
            if (secret_item_get_locked(item) || !value) {
                return fail(std::string(kAccessPrefix) + kStillLocked);
            }
            // With several matches, the first in list order wins and later ones are only checked;
            // for example, two unlocked matches with texts A and B give A.
            if (!text) text = secret_text(value.get());
        }
        if (text) return text;
        // No match: unlocking the default collection tells a locked keyring whose prompt was
        // dismissed apart from one that has no entry; nullopt is returned only when that succeeds.
        if (auto unlocked = unlock_default_collection(service.get()); !unlocked) {
            return error_of(unlocked);
        }
        return std::nullopt;
    }

    Result<void> write(std::string_view secret) override { return store(kUser, kLabel, secret); }

    Result<void> keep(std::string_view tag, std::string_view secret) override {
        // For tag "old" the user name is "data-encryption-key.old" and the label is
        // "data-encryption-key.old.HoardKit"; the label's temporary string lives until store
        // returns.
        const std::string user = std::string(kUser) + "." + std::string(tag);
        return store(user.c_str(), (user + "." + kService).c_str(), secret);
    }

    Result<std::vector<std::string>> read_all() override {
        const AttributesPtr attributes(
            secret_attributes_build(credential_schema(), "service", kService, nullptr));
        GError* raw_error = nullptr;
        // Searches by service only, so the entry and every kept item match.
        ItemListPtr items(secret_service_search_sync(nullptr, credential_schema(), attributes.get(),
                                                     kSearchAll, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        std::vector<std::string> texts;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            // An item whose secret did not load is passed over; the others may still serve.
            ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(node->data)));
            if (value) texts.push_back(secret_text(value.get()));
        }
        return texts;
    }

    Result<std::unique_ptr<EntryLock>> lock_entry() override {
        // Waits up to kEntryLockPatience for the per-user lock; its error text is passed on
        // unchanged.
        auto lock = UserLock::take(kEntryLockPatience);
        if (!lock) return error_of(lock);
        // HeldUserLock owns the UserLock, so the lock lasts as long as the caller keeps the
        // returned pointer.
        return std::make_unique<HeldUserLock>(std::move(*lock));
    }

  private:
    class HeldUserLock final : public EntryLock {
      public:
        explicit HeldUserLock(UserLock lock) : lock_(std::move(lock)) {}

      private:
        UserLock lock_;
    };

    // Copies by length, so the text need not end in a null byte and may contain null bytes.
    static std::string secret_text(SecretValue* value) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        return {bytes, length};
    }

    // Asks the Secret Service to unlock the default collection, where the entry is written; an
    // unlocked one stays as it is, and so does a service without a default collection yet.
    static Result<void> unlock_default_collection(SecretService* service) {
        GError* raw_error = nullptr;
        // Looks up the collection under the default alias without loading its items.
        const CollectionPtr collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (error) return fail(describe(error.get()));
        // No default collection yet means there is nothing to unlock, which counts as success.
        if (!collection) return {};
        // A one-element GList built on the stack, because the unlock call takes a list of objects;
        // unlike the returned list, it is never freed.
        GList list{collection.get(), nullptr, nullptr};
        GList* raw_unlocked = nullptr;
        secret_service_unlock_sync(service, &list, nullptr, &raw_unlocked, &raw_error);
        const ItemListPtr unlocked(raw_unlocked);
        error.reset(raw_error);
        if (error) return fail(describe(error.get()));
        // An empty list of unlocked objects with no error means the prompt was dismissed or could
        // not be shown.
        if (!unlocked) return fail(std::string(kAccessPrefix) + kStillLocked);
        return {};
    }

    static std::string describe(const GError* error) {
        // For example, a NAME_HAS_NO_OWNER D-Bus error becomes "Couldn't access platform secure
        // storage: " followed by its message.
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

// Keeps the entry and the kept items in memory. mutex_ guards them for the span of one call, while
// entry_mutex_ is held across calls by the EntryLock, so a lock holder can still read and write.
class MemoryStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read() override {
        std::lock_guard lock(mutex_);
        return secret_;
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
        // The entry comes first, then the kept texts in tag order, as the map sorts them.
        for (const auto& [tag, text] : kept_) texts.push_back(text);
        return texts;
    }

    Result<std::unique_ptr<EntryLock>> lock_entry() override {
        // Tries the timed mutex for up to kEntryLockPatience; on timeout the unique_lock does not
        // own it.
        std::unique_lock lock(entry_mutex_, kEntryLockPatience);
        if (!lock) return fail("the entry's lock is held elsewhere");
        // Moving the unique_lock into HeldMutex keeps the mutex owned until the returned EntryLock
        // is destroyed.
        return std::make_unique<HeldMutex>(std::move(lock));
    }

  private:
    class HeldMutex final : public EntryLock {
      public:
        explicit HeldMutex(std::unique_lock<std::timed_mutex> lock) : lock_(std::move(lock)) {}

      private:
        std::unique_lock<std::timed_mutex> lock_;
    };

    std::timed_mutex entry_mutex_;
    std::mutex mutex_;
    std::optional<std::string> secret_;
    std::map<std::string, std::string> kept_;
};

// Reads as a store with no entry and no items, so a reader gets nullopt and an empty list rather
// than an error.
class RefusingStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read() override { return std::nullopt; }

    Result<void> write(std::string_view) override { return refused(); }

    Result<void> keep(std::string_view, std::string_view) override { return refused(); }

    Result<std::vector<std::string>> read_all() override { return std::vector<std::string>{}; }

    // Nothing is ever written, so there is nothing to guard.
    Result<std::unique_ptr<EntryLock>> lock_entry() override {
        // A bare EntryLock holds nothing, so any number of callers get one at once.
        return std::make_unique<EntryLock>();
    }

  private:
    static std::unexpected<std::string> refused() {
        return fail(std::string(kFailurePrefix) + "writes are refused by this store");
    }
};

}  // namespace

EntryLock::~EntryLock() = default;

CredentialStore::~CredentialStore() = default;

// Each call builds a new store; the Secret Service store keeps no connection and gets the service
// on each read.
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
