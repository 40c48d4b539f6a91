#include <libsecret/secret.h>

#include <cstdlib>

#include "codec/base64.hpp"
#include "vault_fixture.hpp"

namespace hk::vault::testing {
namespace {

// Runs against the desktop's real Secret Service. tests/support/private-session provides a
// private session bus with an unlocked gnome-keyring.
class KeyringTest : public VaultTest {
  protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            GTEST_SKIP() << "no D-Bus session bus: run inside tests/support/private-session";
        }
        VaultTest::SetUp();
        reopen(platform::make_secret_service_store());
        clear_entry();
    }

    static const SecretSchema* schema() {
        static const SecretSchema schema = {"app.hoardkit.desktop.Credential",
                                            SECRET_SCHEMA_NONE,
                                            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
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

    // Removes the entry so every test starts from a store without it.
    static void clear_entry() {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", "HoardKit", "username",
                                   "data-encryption-key", nullptr);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    // The entry's secret as a fresh client reads it.
    static std::string stored_entry() {
        auto text = platform::make_secret_service_store()->read();
        return text ? *text : "<" + text.error() + ">";
    }

    // Label and attributes of every item that carries our two attributes.
    static std::vector<std::string> item_descriptions() {
        GError* error = nullptr;
        GHashTable* query = secret_attributes_build(schema(), "service", "HoardKit", "username",
                                                    "data-encryption-key", nullptr);
        GList* found =
            secret_password_searchv_sync(schema(), query, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(query);
        std::vector<std::string> descriptions;
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return descriptions;
        }
        for (GList* node = found; node != nullptr; node = node->next) {
            auto* item = SECRET_RETRIEVABLE(node->data);
            gchar* label = secret_retrievable_get_label(item);
            GHashTable* attributes = secret_retrievable_get_attributes(item);
            descriptions.push_back(
                std::string(label) +
                " service=" + static_cast<const char*>(g_hash_table_lookup(attributes, "service")) +
                " username=" +
                static_cast<const char*>(g_hash_table_lookup(attributes, "username")) + " schema=" +
                static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema")));
            g_free(label);
            g_hash_table_unref(attributes);
        }
        g_list_free_full(found, g_object_unref);
        return descriptions;
    }
};

TEST_F(KeyringTest, InitStoresTheKeyAndAnotherStartUnlocksWithIt) {
    EXPECT_EQ(vault->unlock_auto().value(), false);
    init();
    const std::string stored = stored_entry();
    ASSERT_EQ(stored.size(), 44u) << stored;
    EXPECT_EQ(codec::base64_decode(stored).value().size(), 32u);
    EXPECT_EQ(item_descriptions(),
              std::vector<std::string>{"data-encryption-key.HoardKit service=HoardKit "
                                       "username=data-encryption-key "
                                       "schema=app.hoardkit.desktop.Credential"});
    const auto id = vault->add_item("p", nlohmann::json::object(), "kept").value();

    reopen(platform::make_secret_service_store());
    EXPECT_FALSE(vault->vault_status()->unlocked);
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "kept");
}

TEST_F(KeyringTest, PasswordUnlockWritesTheKeyBack) {
    init();
    const auto id = vault->add_item("p", nlohmann::json::object(), "kept").value();
    ASSERT_TRUE(vault->set_master_password("portable"));
    const std::string original = stored_entry();

    // Another program overwrote the entry: the automatic unlock fails, the password one mends it.
    ASSERT_TRUE(platform::make_secret_service_store()->write("damaged"));
    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), false);
    EXPECT_EQ(vault->unlock_with_password("portable").value(), true);
    EXPECT_EQ(stored_entry(), original);
    EXPECT_EQ(item_descriptions().size(), 1u);  // the write replaced, not added

    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "kept");
}

}  // namespace
}  // namespace hk::vault::testing
