#include <cstdio>
#include <cstdlib>

#include "codec/base64.hpp"
#include "vault_fixture.hpp"

namespace hk::vault::testing {
namespace {

// Runs against the desktop's real Secret Service. tests/support/private-session provides a
// private session bus with an unlocked gnome-keyring.
class KeyringTest : public VaultTest {
  protected:
    static constexpr const char* kEntry =
        "label = data-encryption-key.HoardKit\n"
        "schema = app.hoardkit.desktop.Credential\n"
        "attribute.service = HoardKit\n"
        "attribute.username = data-encryption-key\n";

    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            GTEST_SKIP() << "no D-Bus session bus: run inside tests/support/private-session";
        }
        VaultTest::SetUp();
        reopen(platform::make_secret_service_store());
        clear_entry();
    }

    // Removes the entry so every test starts from a store without it; the desktop's own client
    // does it, by the attributes alone (its status is 1 also when there was nothing to remove,
    // so the listing afterwards is what tells).
    static void clear_entry() {
        (void)std::system("secret-tool clear service HoardKit username data-encryption-key");
        const std::string left = item_descriptions();
        if (!left.empty()) ADD_FAILURE() << "the entry is still in the keyring:\n" << left;
    }

    // The entry's secret as a fresh client reads it.
    static std::string stored_entry() {
        auto text = platform::make_secret_service_store()->read();
        return text ? *text : "<" + text.error() + ">";
    }

    // Label, schema and attributes of every item with our two attributes, as the desktop's own
    // client lists them (it writes the attributes to standard error).
    static std::string item_descriptions() {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen("secret-tool search --all service HoardKit username data-encryption-key "
                  "2>&1",
                  "r"),
            pclose);
        std::string listing;
        char line[512];
        while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            const std::string_view text(line);
            if (text.starts_with("label") || text.starts_with("schema") ||
                text.starts_with("attribute.")) {
                listing += text;
            }
        }
        return listing;
    }
};

TEST_F(KeyringTest, InitStoresTheKeyAndAnotherStartUnlocksWithIt) {
    EXPECT_EQ(vault->unlock_auto().value(), false);
    init();
    const std::string stored = stored_entry();
    ASSERT_EQ(stored.size(), 44u) << stored;
    EXPECT_EQ(codec::base64_decode(stored).value().size(), 32u);
    EXPECT_EQ(item_descriptions(), kEntry);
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
    // The write replaced the entry rather than adding a second one.
    EXPECT_EQ(item_descriptions(), kEntry);

    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "kept");
}

}  // namespace
}  // namespace hk::vault::testing
