#include <algorithm>

#include "codec/base64.hpp"
#include "result.hpp"
#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

std::string key_text(std::uint8_t fill, std::size_t size = 32) {
    return codec::base64_encode(std::vector<std::uint8_t>(size, fill));
}

TEST_F(VaultTest, NewVaultIsUninitialisedAndLocked) {
    auto status = vault->vault_status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->serialize(),
              R"({"initialized":false,"unlocked":false,"has_password":false})");
}

TEST_F(VaultTest, InitStoresANewKeyWritesMetaAndUnlocks) {
    CaptureStderr();
    auto status = vault->init_vault();
    EXPECT_EQ(GetCapturedStderr(),
              "[vault] init: creating DEK + meta\n"
              "[vault] init: keyring stored OK\n"
              "[vault] init: meta inserted, unlocked\n");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->serialize(), R"({"initialized":true,"unlocked":true,"has_password":false})");

    RawDb raw(db_file());
    EXPECT_EQ(raw.value("SELECT id || '|' || quote(dek_pw) || '|' || quote(pw_salt) || '|' || "
                        "version FROM meta"),
              "1|NULL|NULL|1");
    const std::string stored = entry();
    EXPECT_EQ(stored.size(), 44u);
    EXPECT_EQ(codec::base64_decode(stored).value().size(), 32u);

    // A second init changes nothing and answers the status, locked after a restart.
    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(stored));
    CaptureStderr();
    auto again = vault->init_vault();
    EXPECT_EQ(GetCapturedStderr(), "[vault] init: already initialized\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->serialize(), R"({"initialized":true,"unlocked":false,"has_password":false})");
    EXPECT_EQ(entry(), stored);
}

TEST_F(VaultTest, InitFailsWhenTheCredentialStoreRefuses) {
    reopen(platform::make_refusing_store());
    CaptureStderr();
    auto status = vault->init_vault();
    const std::string log = GetCapturedStderr();
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("Platform secure storage failure: ")) << status.error();
    EXPECT_NE(log.find("[vault] keeping the key in a keyring item of its own failed: " +
                       status.error() + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[vault] init: failed: " + status.error() + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("keyring stored OK"), std::string::npos);
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM meta"), "0");
    EXPECT_EQ(vault->vault_status()->serialize(),
              R"({"initialized":false,"unlocked":false,"has_password":false})");
}

TEST_F(VaultTest, UnlockAutoTakesOnlyAValid32ByteKey) {
    init();
    const std::string good = entry();
    const std::string unpadded = good.substr(0, 43);
    for (const std::string& bad :
         {key_text(1, 31), key_text(1, 33), unpadded, std::string("x"), " " + good}) {
        reopen(platform::make_memory_store());
        ASSERT_TRUE(store().write(bad));
        EXPECT_EQ(vault->unlock_auto().value(), false) << bad;
        EXPECT_FALSE(vault->vault_status()->unlocked);
    }
    reopen(platform::make_memory_store());
    EXPECT_EQ(vault->unlock_auto().value(), false);  // no credential at all

    ASSERT_TRUE(store().write(good));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_TRUE(vault->vault_status()->unlocked);
    EXPECT_EQ(vault->unlock_auto().value(), true);  // again, while unlocked
}

// Every text the store holds, the entry's and the kept ones, in sorted order.
std::vector<std::string> stored_texts(platform::CredentialStore& store) {
    auto texts = store.read_all().value();
    std::ranges::sort(texts);
    return texts;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::ranges::sort(texts);
    return texts;
}

// The keys of other vaults open nothing; a kept key that decrypts the vault's secrets does.
TEST_F(VaultTest, UnlockAutoTakesOnlyAKeyThatOpensTheVault) {
    init();
    const std::string own = entry();
    const auto id = vault->add_item("p", {{"type", "account"}}, "s3cret").value();

    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(key_text(9)));
    ASSERT_TRUE(store().keep("other", key_text(8)));
    EXPECT_EQ(vault->unlock_auto().value(), false);
    EXPECT_FALSE(vault->vault_status()->unlocked);
    EXPECT_EQ(entry(), key_text(9));
    EXPECT_EQ(stored_texts(store()), sorted({key_text(8), key_text(9)}));

    ASSERT_TRUE(store().keep("this vault", own));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "s3cret");
    // The entry holds this vault's key again, which also has an item named after it; the key that
    // the entry held is kept.
    EXPECT_EQ(entry(), own);
    EXPECT_EQ(stored_texts(store()), sorted({own, own, own, key_text(8), key_text(9)}));
}

// A vault is bound to its key from the moment it is made: without a single secret, another
// vault's key in the entry opens nothing, and its own kept key goes back into the entry.
TEST_F(VaultTest, UnlockAutoTakesOnlyTheKeyThatTheVaultWasMadeWith) {
    init();
    const std::string own = entry();
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM key_check"), "1");

    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(key_text(6)));
    EXPECT_EQ(vault->unlock_auto().value(), false);
    EXPECT_FALSE(vault->vault_status()->unlocked);
    EXPECT_EQ(entry(), key_text(6));

    ASSERT_TRUE(store().keep("own", own));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(entry(), own);
}

// A vault made before the key check existed: without a secret its key is known only through its
// master password, and any key opens it when it has none.
TEST_F(VaultTest, UnlockAutoGivesAnUnboundVaultWithoutSecretsAnyKeyUnlessItHasAPassword) {
    init();
    RawDb(db_file()).exec("DELETE FROM key_check");
    for (const bool password : {false, true}) {
        if (password) {
            ASSERT_TRUE(vault->set_master_password("moved vault"));
        }
        reopen(platform::make_memory_store());
        ASSERT_TRUE(store().write(key_text(6)));
        EXPECT_EQ(vault->unlock_auto().value(), !password);
        EXPECT_EQ(vault->vault_status()->unlocked, !password);
        // A key taken on no proof binds nothing.
        EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM key_check"), "0");
    }
}

// A vault made before the key check existed gets it the first time its key is proven: by a
// stored secret it decrypts, or by the master password that unwraps it. From then on another
// key opens nothing, though the proof is gone.
TEST_F(VaultTest, AnUnboundVaultIsBoundWhenItsKeyIsProven) {
    for (const bool by_password : {false, true}) {
        SCOPED_TRACE(by_password ? "by the master password" : "by a stored secret");
        TempDir folder;
        auto conn = open_vault_db_in(folder.path());
        ASSERT_TRUE(conn);
        auto store = platform::make_memory_store();
        platform::CredentialStore& keyring = *store;
        auto made = std::make_unique<VaultState>(std::move(*conn), std::move(store));
        ASSERT_TRUE(made->init_vault());
        const std::string own = keyring.read().value().value();
        RawDb raw(folder.path() / "vault.db");
        raw.exec("DELETE FROM key_check");
        if (by_password) {
            ASSERT_TRUE(made->set_master_password("moved vault"));
        } else {
            ASSERT_TRUE(made->add_item("p", {{"type", "account"}}, "s3cret"));
        }
        made.reset();

        const auto start = [&](const std::string& entry) {
            auto next = platform::make_memory_store();
            EXPECT_TRUE(next->write(entry));
            return std::make_unique<VaultState>(open_vault_db_in(folder.path()).value(),
                                                std::move(next));
        };
        auto proven = start(own);
        if (by_password) {
            EXPECT_EQ(proven->unlock_with_password("moved vault").value(), true);
        } else {
            EXPECT_EQ(proven->unlock_auto().value(), true);
        }
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM key_check"), "1");
        proven.reset();

        raw.exec("DELETE FROM items; UPDATE meta SET dek_pw = NULL, pw_salt = NULL");
        EXPECT_EQ(start(key_text(6))->unlock_auto().value(), false);
        EXPECT_EQ(start(own)->unlock_auto().value(), true);
    }
}

TEST_F(VaultTest, StrayKeyUnlocksANewVaultAndInitKeepsIt) {
    ASSERT_TRUE(store().write(key_text(5)));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->vault_status()->serialize(),
              R"({"initialized":false,"unlocked":true,"has_password":false})");

    // A master password on an uninitialised vault has no row to land in.
    EXPECT_TRUE(vault->set_master_password("long enough"));
    EXPECT_FALSE(vault->vault_status()->has_password);

    init();
    const std::string made = entry();
    EXPECT_NE(made, key_text(5));
    EXPECT_EQ(stored_texts(store()), sorted({made, made, key_text(5)}));
}

// A store that holds a key in its entry but fails to keep it, or that fails to read the entry.
class FailingStore final : public platform::CredentialStore {
  public:
    explicit FailingStore(bool readable) : readable_(readable) {}
    Result<std::optional<std::string>> read() override {
        if (!readable_) return fail("the store is out of reach");
        return key_text(4);
    }
    Result<void> write(std::string_view) override {
        ++writes;
        return {};
    }
    Result<void> keep(std::string_view, std::string_view) override {
        return fail("no room to keep it");
    }
    Result<std::vector<std::string>> read_all() override { return std::vector<std::string>{}; }
    Result<std::unique_ptr<platform::EntryLock>> lock_entry() override {
        return std::make_unique<platform::EntryLock>();
    }
    int writes = 0;

  private:
    bool readable_;
};

// A key that could not be kept, or an entry that could not be read, is never written over.
TEST_F(VaultTest, NoWriteReplacesAKeyThatIsNotKept) {
    for (const bool readable : {true, false}) {
        auto failing = std::make_unique<FailingStore>(readable);
        const FailingStore& failing_store = *failing;
        reopen(std::move(failing));
        CaptureStderr();
        auto status = vault->init_vault();
        const std::string log = GetCapturedStderr();
        const std::string error = readable ? "no room to keep it" : "the store is out of reach";
        EXPECT_EQ(error_text(status), error);
        EXPECT_NE(log.find(" failed: " + error + "\n"), std::string::npos) << log;
        EXPECT_EQ(failing_store.writes, 0);
        EXPECT_FALSE(vault->vault_status()->initialized);
    }
}

TEST_F(VaultTest, StatusRemakesDroppedTables) {
    init();
    RawDb(db_file()).exec("DROP TABLE meta; DROP TABLE projects; DROP TABLE items;");
    auto status = vault->vault_status();
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(status->initialized);
    EXPECT_EQ(RawDb(db_file()).value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN ('meta', 'projects', 'items')"),
              "3");
}

TEST_F(VaultTest, StatusPassesOnUnreadableMeta) {
    init();
    RawDb(db_file()).exec("UPDATE meta SET dek_pw = x'00'");
    auto status = vault->vault_status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "column 0 (dek_pw) holds a blob, not text");
}

TEST_F(VaultTest, MasterPasswordLengthCountsBytesBeforeTheKey) {
    for (const char* short_password : {"", "abc", "ж"}) {
        EXPECT_EQ(error_text(vault->set_master_password(short_password)),
                  "Пароль слишком короткий");
    }
    EXPECT_EQ(error_text(vault->set_master_password("abcd")), "Хранилище заблокировано");
    init();
    EXPECT_TRUE(vault->set_master_password("жж"));
}

TEST_F(VaultTest, MasterPasswordWrapsTheKeyWithAFreshSaltEachTime) {
    init();
    RawDb raw(db_file());
    ASSERT_TRUE(vault->set_master_password("first password"));
    EXPECT_TRUE(vault->vault_status()->has_password);
    const std::string salt1 = raw.value("SELECT pw_salt FROM meta");
    const std::string wrapped1 = raw.value("SELECT dek_pw FROM meta");
    EXPECT_EQ(salt1.size(), 24u);
    EXPECT_EQ(wrapped1.size(), 96u);

    ASSERT_TRUE(vault->set_master_password("first password"));
    EXPECT_NE(raw.value("SELECT pw_salt FROM meta"), salt1);
    EXPECT_NE(raw.value("SELECT dek_pw FROM meta"), wrapped1);

    ASSERT_TRUE(vault->set_master_password("second password"));
    EXPECT_EQ(vault->unlock_with_password("first password").value(), false);
    EXPECT_EQ(vault->unlock_with_password("second password").value(), true);
}

TEST_F(VaultTest, PasswordUnlockOpensTheVaultOnAnotherComputer) {
    init();
    const auto id = vault->add_item("p", {{"type", "account"}}, "s3cret").value();
    ASSERT_TRUE(vault->set_master_password("moved vault"));

    reopen(platform::make_memory_store());  // a computer whose store has no entry
    EXPECT_EQ(vault->unlock_auto().value(), false);
    for (const char* wrong : {"moved vault ", "moved", "Moved vault"}) {
        EXPECT_EQ(vault->unlock_with_password(wrong).value(), false) << wrong;
        EXPECT_FALSE(vault->vault_status()->unlocked);
    }
    EXPECT_EQ(entry(), "<no entry>");

    EXPECT_EQ(vault->unlock_with_password("moved vault").value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "s3cret");

    // The key went back into the store, so the next start unlocks by itself.
    const std::string written_back = entry();
    auto next_store = platform::make_memory_store();
    ASSERT_TRUE(next_store->write(written_back));
    reopen(std::move(next_store));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(id).value(), "s3cret");
}

TEST_F(VaultTest, PasswordUnlockIgnoresARefusingStore) {
    init();
    ASSERT_TRUE(vault->set_master_password("pass word"));
    reopen(platform::make_refusing_store());
    CaptureStderr();
    EXPECT_EQ(vault->unlock_with_password("pass word").value(), true);
    EXPECT_TRUE(GetCapturedStderr().starts_with(
        "[vault] keeping the key in a keyring item of its own failed: "));
    EXPECT_TRUE(vault->vault_status()->unlocked);
}

TEST_F(VaultTest, PasswordUnlockErrors) {
    EXPECT_EQ(error_text(vault->unlock_with_password("whatever")), "Query returned no rows");
    init();
    EXPECT_EQ(error_text(vault->unlock_with_password("whatever")), "Мастер-пароль не задан");

    ASSERT_TRUE(vault->set_master_password("pass word"));
    RawDb raw(db_file());
    const std::string salt = raw.value("SELECT pw_salt FROM meta");
    raw.exec("UPDATE meta SET pw_salt = 'not base64!'");
    EXPECT_EQ(error_text(vault->unlock_with_password("pass word")), "Invalid symbol 32, offset 3.");
    raw.exec("UPDATE meta SET pw_salt = 'AAAAAAAAAA=='");  // 7 bytes
    EXPECT_EQ(error_text(vault->unlock_with_password("pass word")), "salt is too short");

    // A damaged wrapped key is a wrong password, not an error.
    raw.exec("UPDATE meta SET pw_salt = '" + salt + "', dek_pw = 'AAAA' || substr(dek_pw, 5)");
    EXPECT_EQ(vault->unlock_with_password("pass word").value(), false);
}

TEST_F(VaultTest, PasswordUnlockChecksTheUnwrappedKey) {
    init();
    ASSERT_TRUE(vault->set_master_password("pass word"));
    RawDb raw(db_file());
    const std::string salt_text = raw.value("SELECT pw_salt FROM meta");
    const auto salt = codec::base64_decode(salt_text).value();
    const Key password_key = derive_key("pass word", salt).value();
    const auto wrap = [&](const std::string& text) {
        raw.exec("UPDATE meta SET dek_pw = '" + encrypt_secret(password_key, text).value() + "'");
    };
    wrap(key_text(1, 31));
    EXPECT_EQ(error_text(vault->unlock_with_password("pass word")), "bad key length");
    wrap("no base64");
    EXPECT_EQ(error_text(vault->unlock_with_password("pass word")), "Invalid symbol 32, offset 2.");
    // Another vault's key under the right password is no key of this vault: nothing is written.
    wrap(key_text(7));
    reopen(platform::make_memory_store());
    EXPECT_EQ(vault->unlock_with_password("pass word").value(), false);
    EXPECT_FALSE(vault->vault_status()->unlocked);
    EXPECT_EQ(entry(), "<no entry>");
}

}  // namespace
}  // namespace hk::vault
