#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include "codec/base64.hpp"
#include "platform/glib_handles.hpp"
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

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

    // Removes the entry and every kept key so every test starts from a store without them; the
    // desktop's own client does it, by the attribute alone (its status is 1 also when there was
    // nothing to remove, so the listing afterwards is what tells).
    static void clear_entry() {
        (void)std::system("secret-tool clear service HoardKit");
        const auto left = service_items();
        if (!left.empty()) ADD_FAILURE() << left.size() << " items are still in the keyring";
    }

    // The vault of another data folder of the same user, on the real keyring, after a start.
    static std::unique_ptr<VaultState> open_folder(const std::filesystem::path& folder) {
        auto conn = open_vault_db_in(folder);
        EXPECT_TRUE(conn) << conn.error();
        return std::make_unique<VaultState>(std::move(*conn),
                                            platform::make_secret_service_store());
    }

    // Label and secret of every item of the service, as the desktop's own client lists them.
    static std::multimap<std::string, std::string> service_items() {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen("secret-tool search --all service HoardKit 2>/dev/null", "r"), pclose);
        std::multimap<std::string, std::string> items;
        std::string label;
        char line[512];
        while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
            std::string_view text(line);
            if (text.ends_with('\n')) text.remove_suffix(1);
            if (text.starts_with("label = ")) label = text.substr(8);
            if (text.starts_with("secret = ")) items.emplace(label, text.substr(9));
        }
        return items;
    }

    // The keyring holds `entry` in the entry and exactly `kept` in items of their own.
    static void expect_keyring(const std::string& entry, std::vector<std::string> kept) {
        const auto items = service_items();
        std::vector<std::string> kept_found;
        for (const auto& [label, secret] : items) {
            if (label == "data-encryption-key.HoardKit") {
                EXPECT_EQ(secret, entry);
                continue;
            }
            EXPECT_TRUE(std::regex_match(
                label, std::regex(R"(data-encryption-key\.[0-9a-f]{16}\.HoardKit)")))
                << label;
            kept_found.push_back(secret);
        }
        EXPECT_EQ(items.count("data-encryption-key.HoardKit"), 1u);
        std::ranges::sort(kept);
        std::ranges::sort(kept_found);
        EXPECT_EQ(kept_found, kept);
    }

    // Every text the keyring holds for the service, sorted.
    static std::vector<std::string> stored_texts() {
        auto texts = platform::make_secret_service_store()->read_all().value();
        std::ranges::sort(texts);
        return texts;
    }

    static constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

    // A call to gnome-keyring on the session bus; null after a failure, which fails the test.
    static platform::GVariantPtr keyring_call(const char* path, const char* interface,
                                              const char* method, GVariant* arguments) {
        GError* raw_error = nullptr;
        platform::GVariantPtr reply(g_dbus_connection_call_sync(
            bus(), "org.freedesktop.secrets", path, interface, method, arguments, nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
        const platform::GErrorPtr error(raw_error);
        if (error) ADD_FAILURE() << method << ": " << error->message;
        return reply;
    }

    static GDBusConnection* bus() {
        static GDBusConnection* const connection =
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return connection;
    }

    // Locks the login collection; it needs no prompt.
    static void lock_login() {
        const char* const paths[] = {kLogin, nullptr};
        EXPECT_TRUE(keyring_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 "Lock", g_variant_new("(^ao)", paths)));
    }

    // Unlocks the login collection with the password that tests/support/unlocked-keyring gave it,
    // through gnome-keyring's own interface: its Secret Service would only prompt, and no prompt
    // can be shown here.
    static void unlock_login() {
        const platform::GVariantPtr opened =
            keyring_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                         "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
        ASSERT_TRUE(opened);
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        g_variant_get(opened.get(), "(v&o)", &output, &session);
        g_variant_unref(output);
        const std::string password = "hk-test";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
            "text/plain");
        EXPECT_TRUE(keyring_call(
            "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret)));
        EXPECT_TRUE(keyring_call(session, "org.freedesktop.Secret.Session", "Close", nullptr));
    }

    // The entry's secret as a fresh client reads it.
    static std::string stored_entry() {
        auto text = platform::make_secret_service_store()->read();
        if (!text) return "<" + text.error() + ">";
        return text->value_or("<no entry>");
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

    // Another program removed the key and overwrote the entry: the automatic unlock fails, the
    // password one mends it.
    clear_entry();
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

// A new vault's key has an item of its own from the start: a write to the entry that did not keep
// it (another program, or a start that did not share the entry's lock) takes nothing from the
// vault, which opens by itself and puts its key back into the entry.
TEST_F(KeyringTest, ANewKeyOutlivesAnyWriteToTheEntry) {
    init();
    const auto id = vault->add_item("p", nlohmann::json::object(), "kept").value();
    const std::string original = stored_entry();

    ASSERT_TRUE(platform::make_secret_service_store()->write("overwritten"));
    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "kept");
    EXPECT_EQ(stored_entry(), original);
    std::vector<std::string> expected{original, original, "overwritten"};
    std::ranges::sort(expected);
    EXPECT_EQ(stored_texts(), expected);
}

// Two data folders of one user (a second XDG_DATA_HOME, say): each start of either opens its vault
// with its own key, and the keyring keeps one item per key however often they take turns.
TEST_F(KeyringTest, TwoDataFoldersOpenByThemselvesInTurn) {
    init();
    const auto first_id = vault->add_item("p", nlohmann::json::object(), "first folder").value();
    const std::string first_key = stored_entry();

    TempDir second_dir;
    auto second = open_folder(second_dir.path());
    ASSERT_TRUE(second->init_vault());
    const auto second_id = second->add_item("p", nlohmann::json::object(), "second folder").value();
    const std::string second_key = stored_entry();
    expect_keyring(second_key, {first_key, second_key});

    for (int turn = 0; turn < 2; ++turn) {
        reopen(platform::make_secret_service_store());
        EXPECT_EQ(vault->unlock_auto().value(), true);
        EXPECT_EQ(vault->reveal_secret(first_id).value(), "first folder");
        second = open_folder(second_dir.path());
        EXPECT_EQ(second->unlock_auto().value(), true);
        EXPECT_EQ(second->reveal_secret(second_id).value(), "second folder");
    }
    expect_keyring(second_key, {first_key, second_key});
}

// A first start made a vault and has stored no secret yet; a start on another data folder made
// another vault, whose key the entry now holds; a second window on the first vault unlocks with
// the first vault's own key, not the entry's, so the secrets that both windows of the first vault
// store open together later.
TEST_F(KeyringTest, ASecondWindowOnAVaultWithoutSecretsTakesItsOwnKey) {
    init();  // start A on vault X
    TempDir other_dir;
    auto other = open_folder(other_dir.path());  // start B on vault Y
    ASSERT_TRUE(other->init_vault());
    const std::string other_key = stored_entry();

    auto window = open_folder(dir.path());  // window C on vault X
    EXPECT_EQ(window->unlock_auto().value(), true);
    const auto from_a = vault->add_item("p", nlohmann::json::object(), "from A").value();
    const auto from_c = window->add_item("p", nlohmann::json::object(), "from C").value();
    EXPECT_NE(stored_entry(), other_key);

    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(from_a).value(), "from A");
    EXPECT_EQ(vault->reveal_secret(from_c).value(), "from C");
    other = open_folder(other_dir.path());
    EXPECT_EQ(other->unlock_auto().value(), true);
}

// A vault made before the key check existed, without a secret and a master password: a window
// opens it while the entry holds the key of data folder C; a start on data folder D puts D's key
// into the entry; a second window opens the vault. Both take the key that the first bound it to,
// so the secrets that both store open together from the next start on.
TEST_F(KeyringTest, TwoWindowsOnAnOldVaultWithoutSecretsTakeOneKey) {
    init();
    RawDb(db_file()).exec("DELETE FROM key_check");
    vault.reset();
    TempDir c_dir;
    ASSERT_TRUE(open_folder(c_dir.path())->init_vault());
    const std::string c_key = stored_entry();

    auto first = open_folder(dir.path());
    EXPECT_EQ(first->unlock_auto().value(), true);
    TempDir d_dir;
    ASSERT_TRUE(open_folder(d_dir.path())->init_vault());
    auto second = open_folder(dir.path());
    EXPECT_EQ(second->unlock_auto().value(), true);
    EXPECT_EQ(stored_entry(), c_key);

    const auto from_first = first->add_item("p", nlohmann::json::object(), "first").value();
    const auto from_second = second->add_item("p", nlohmann::json::object(), "second").value();
    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(from_first).value(), "first");
    EXPECT_EQ(vault->reveal_secret(from_second).value(), "second");
}

// The rule that picks a vault's key on the real keyring, row by row: a key check that is sound,
// damaged, or another vault's copied in; a secret under the vault's own key, damaged, or beside one
// under another vault's key (what two windows that bound a vault to two keys leave); with or
// without a master password; the vault's own key kept in the keyring since it was made, or lost,
// while the entry holds the other vault's key. No row locks the vault out: it opens by itself or
// with its password, on the key the row names, a secret stored then lands under that key, and the
// next start opens the vault by itself.
TEST_F(KeyringTest, TheKeyRuleNeverLocksAVaultOutNorLetsOneSecretOutvoteItsCheckOrPassword) {
    TempDir other_dir;
    ASSERT_TRUE(open_folder(other_dir.path())->init_vault());
    const std::string other_key = stored_entry();
    const std::string other_check =
        RawDb(other_dir.path() / "vault.db").value("SELECT check_enc FROM key_check");
    Key other{};
    std::ranges::copy(codec::base64_decode(other_key).value(), other.begin());
    const std::string sound = "sound";
    const std::string copied = "'" + other_check + "'";
    enum class Secret { kOwn, kDamaged, kSplit };
    const struct {
        std::string check;
        Secret secret;
        bool password;
        bool own_kept;
        bool opens_by_itself;
        bool ends_on_own;  // else on the other vault's key
    } rows[] = {
        {"'garbage'", Secret::kOwn, false, true, true, true},
        {"'garbage'", Secret::kOwn, true, false, false, true},
        {"''", Secret::kOwn, false, true, true, true},
        {"''", Secret::kOwn, true, false, false, true},
        {"X'0011'", Secret::kOwn, false, true, true, true},
        {"X'0011'", Secret::kOwn, true, false, false, true},
        {copied, Secret::kOwn, false, true, true, true},
        {copied, Secret::kOwn, true, true, true, true},
        // No key at hand decrypts the secret: the copied check's key opens the vault as it is.
        {copied, Secret::kOwn, true, false, true, false},
        // A damaged secret locks nothing out.
        {sound, Secret::kDamaged, false, true, true, true},
        {"'garbage'", Secret::kDamaged, true, true, false, true},
        // A stray secret outvotes neither a sound check with a master password nor, without one,
        // the secrets' own say.
        {sound, Secret::kSplit, true, false, false, true},
        {sound, Secret::kSplit, false, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.check == copied ? "another vault's" : row.check) + " check, secret " +
                     std::to_string(static_cast<int>(row.secret)) +
                     (row.password ? ", a master password" : "") +
                     (row.own_kept ? ", the own key kept" : ", the own key lost"));
        clear_entry();
        TempDir folder;
        auto made = open_folder(folder.path());
        ASSERT_TRUE(made->init_vault());
        const std::string own = stored_entry();
        const auto id = made->add_item("p", nlohmann::json::object(), "s3cret").value();
        std::int64_t stray = 0;
        if (row.secret == Secret::kSplit) {
            stray = made->add_item("p", nlohmann::json::object(), "x").value();
        }
        if (row.password) {
            ASSERT_TRUE(made->set_master_password("pass word"));
        }
        made.reset();
        RawDb raw(folder.path() / "vault.db");
        if (row.secret == Secret::kDamaged) {
            raw.exec("UPDATE items SET secret_enc = '" +
                     damaged(raw.value("SELECT secret_enc FROM items")) + "'");
        }
        if (stray != 0) {
            raw.exec("UPDATE items SET secret_enc = '" + encrypt_secret(other, "theirs").value() +
                     "' WHERE id = " + std::to_string(stray));
        }
        if (row.check != sound) raw.exec("UPDATE key_check SET check_enc = " + row.check);
        if (!row.own_kept) clear_entry();
        ASSERT_TRUE(platform::make_secret_service_store()->write(other_key));

        auto start = open_folder(folder.path());
        EXPECT_EQ(start->unlock_auto().value(), row.opens_by_itself);
        if (!row.opens_by_itself) {
            EXPECT_EQ(start->unlock_with_password("pass word").value_or(false), true);
        }
        const std::string taken = row.ends_on_own ? own : other_key;
        EXPECT_EQ(stored_entry(), taken);
        const auto added = start->add_item("p", nlohmann::json::object(), "new");
        EXPECT_TRUE(added) << added.error();
        const std::string check = raw.value("SELECT check_enc FROM key_check");

        auto later = open_folder(folder.path());
        EXPECT_EQ(later->unlock_auto().value(), true);
        EXPECT_EQ(later->reveal_secret(added.value_or(0)).value_or("<unreadable>"), "new");
        const bool reads_own = row.ends_on_own && row.secret != Secret::kDamaged;
        EXPECT_EQ(later->reveal_secret(id).has_value(), reads_own);
        if (stray != 0) {
            EXPECT_EQ(later->reveal_secret(stray).has_value(), !row.ends_on_own);
        }
        EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
    }
}

// vault.db moved aside (a backup), the program started on the empty folder, which makes a new
// vault, then the backup put back: it opens by itself with its secrets.
TEST_F(KeyringTest, ARestoredBackupOpensByItself) {
    init();
    const auto id = vault->add_item("p", nlohmann::json::object(), "in the backup").value();
    vault.reset();
    const auto backup = dir.path() / "vault.db.backup";
    std::filesystem::rename(db_file(), backup);

    reopen(platform::make_secret_service_store());
    init();
    ASSERT_TRUE(vault->add_item("p", nlohmann::json::object(), "in the new vault"));
    vault.reset();
    std::filesystem::rename(backup, db_file());

    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "in the backup");
}

// A vault with a master password, made on another computer, moved into a keyring that holds the
// key of this user's vault: it asks for its password, and afterwards both open by themselves.
TEST_F(KeyringTest, AMovedVaultAsksForItsPasswordAndLeavesTheResidentKey) {
    init();
    const auto resident_id = vault->add_item("p", nlohmann::json::object(), "resident").value();
    const std::string resident_key = stored_entry();

    TempDir moved_dir;
    std::int64_t moved_id = 0;
    {
        auto conn = open_vault_db_in(moved_dir.path());
        ASSERT_TRUE(conn);
        VaultState elsewhere(std::move(*conn), platform::make_memory_store());
        ASSERT_TRUE(elsewhere.init_vault());
        moved_id = elsewhere.add_item("p", nlohmann::json::object(), "moved").value();
        ASSERT_TRUE(elsewhere.set_master_password("portable"));
    }

    auto moved = open_folder(moved_dir.path());
    EXPECT_EQ(moved->unlock_auto().value(), false);
    EXPECT_EQ(moved->vault_status()->serialize(),
              R"({"initialized":true,"unlocked":false,"has_password":true})");
    EXPECT_EQ(stored_entry(), resident_key);
    EXPECT_EQ(moved->unlock_with_password("portable").value(), true);
    EXPECT_EQ(moved->reveal_secret(moved_id).value(), "moved");
    const std::string moved_key = stored_entry();
    expect_keyring(moved_key, {resident_key, moved_key});

    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(resident_id).value(), "resident");
    moved = open_folder(moved_dir.path());
    EXPECT_EQ(moved->unlock_auto().value(), true);
    EXPECT_EQ(moved->reveal_secret(moved_id).value(), "moved");
}

// A locked keyring whose unlock prompt is dismissed (no prompt can be shown in this session) is a
// failed read, never an empty entry: nothing is written, a new vault is not made, and the first
// vault's key stays in the entry. A password unlock still unlocks.
TEST_F(KeyringTest, AKeyringThatStaysLockedIsNoEmptyEntry) {
    const std::string locked =
        "Couldn't access platform secure storage: the keyring is locked and was not unlocked";
    init();
    const auto id = vault->add_item("p", nlohmann::json::object(), "first").value();
    ASSERT_TRUE(vault->set_master_password("portable"));
    const std::string first_key = stored_entry();

    lock_login();
    TempDir second_dir;
    auto second = open_folder(second_dir.path());
    const auto made = second->init_vault();
    reopen(platform::make_secret_service_store());
    const auto automatic = vault->unlock_auto();
    const auto by_password = vault->unlock_with_password("portable");
    unlock_login();

    EXPECT_EQ(error_text(made), locked);
    EXPECT_FALSE(second->vault_status()->initialized);
    EXPECT_EQ(automatic.value(), false);
    EXPECT_EQ(by_password.value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "first");
    expect_keyring(first_key, {first_key});
    reopen(platform::make_secret_service_store());
    EXPECT_EQ(vault->unlock_auto().value(), true);

    // Without an entry, a locked default collection is a failed read as well.
    clear_entry();
    lock_login();
    const auto read = platform::make_secret_service_store()->read();
    const auto made_without_entry = second->init_vault();
    unlock_login();
    EXPECT_EQ(error_text(read), locked);
    EXPECT_EQ(error_text(made_without_entry), locked);
    EXPECT_TRUE(service_items().empty());
}

// Whatever text the entry holds is kept verbatim in an item of its own before a new vault's key
// takes its place, under a name that no key's item can have; the key has an item of its own too.
TEST_F(KeyringTest, AnyTextInTheEntryIsKeptVerbatim) {
    init();
    const std::string key = stored_entry();
    for (const std::string& odd : {key + "\n", key + " and some words", "x" + key.substr(1, 40),
                                   std::string("another program's value")}) {
        clear_entry();
        ASSERT_TRUE(platform::make_secret_service_store()->write(odd));
        TempDir folder;
        auto other = open_folder(folder.path());
        ASSERT_TRUE(other->init_vault());
        const std::string made = stored_entry();
        std::vector<std::string> expected{made, made, odd};
        std::ranges::sort(expected);
        EXPECT_EQ(stored_texts(), expected) << odd;
        std::vector<std::string> labels;
        for (const auto& [label, secret] : service_items()) labels.push_back(label);
        const auto count = [&](const char* pattern) {
            return std::ranges::count_if(labels, [&](const std::string& label) {
                return std::regex_match(label, std::regex(pattern));
            });
        };
        EXPECT_EQ(labels.size(), 3u);
        EXPECT_EQ(count(R"(data-encryption-key\.HoardKit)"), 1);
        EXPECT_EQ(count(R"(data-encryption-key\.[0-9a-f]{16}\.HoardKit)"), 1);
        EXPECT_EQ(count(R"(data-encryption-key\.text-[0-9a-f]{16}\.HoardKit)"), 1);
    }
}

}  // namespace
}  // namespace hk::vault
