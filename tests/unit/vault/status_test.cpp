#include <algorithm>
#include <functional>
#include <utility>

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

// A vault is bound to its key from the moment it is made: without a single secret, its own kept
// key opens it rather than another vault's key in the entry, and goes back into the entry.
TEST_F(VaultTest, UnlockAutoTakesTheKeyThatTheVaultWasMadeWith) {
    init();
    const std::string own = entry();
    RawDb raw(db_file());
    const std::string check = raw.value("SELECT check_enc FROM key_check");

    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(key_text(6)));
    ASSERT_TRUE(store().keep("own", own));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(entry(), own);
    EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
}

// The key that passes the check is confirmed by any stored secret it decrypts, however many of
// the first ones another key wrote (a vault that two keys once shared). Where no key at hand
// decrypts any, the secrets speak for no key: the keyring's key that passes the check opens the
// vault, and nothing is written.
TEST_F(VaultTest, TheCheckedKeyIsConfirmedByAnyOfTheVaultsSecrets) {
    init();
    const std::string own = entry();
    ASSERT_TRUE(vault->set_master_password("pass word"));
    std::int64_t last = 0;
    for (int n = 0; n < 20; ++n) {
        last = vault->add_item("p", {{"type", "account"}}, "s" + std::to_string(n)).value();
    }
    Key other{};
    other.fill(9);
    RawDb raw(db_file());
    raw.exec("UPDATE items SET secret_enc = '" + encrypt_secret(other, "theirs").value() +
             "' WHERE id < " + std::to_string(last));
    const std::string check = raw.value("SELECT check_enc FROM key_check");

    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(own));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(vault->reveal_secret(last).value(), "s19");
    EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);

    raw.exec("UPDATE items SET secret_enc = '" + encrypt_secret(other, "theirs").value() + "'");
    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().write(key_text(6)));
    ASSERT_TRUE(store().keep("own", own));
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(entry(), own);
    EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
    EXPECT_EQ(error_text(vault->reveal_secret(last)), "decrypt failed (wrong key or corrupt data)");
}

// A start of the program on `folder` with a keyring of its own that holds `entry` in the entry
// and `kept` in items of their own.
struct Start {
    std::unique_ptr<VaultState> vault;
    platform::CredentialStore* store;

    Start(const std::filesystem::path& folder, const std::optional<std::string>& entry,
          const std::vector<std::string>& kept = {}) {
        auto keyring = platform::make_memory_store();
        store = keyring.get();
        if (entry) {
            EXPECT_TRUE(keyring->write(*entry));
        }
        for (const std::string& text : kept) EXPECT_TRUE(keyring->keep(text, text));
        vault = std::make_unique<VaultState>(open_vault_db_in(folder).value(), std::move(keyring));
    }
    std::string entry() const { return store->read().value().value_or("<no entry>"); }
};

// A vault made before the key check existed, without a secret, is bound to the first key that it
// takes: from then on that key opens it, whatever other key the entry holds. One with a master
// password takes no key from the keyring: only the password knows its key.
TEST_F(VaultTest, AnOldVaultWithoutSecretsIsBoundToTheFirstKeyItTakes) {
    init();
    RawDb raw(db_file());
    raw.exec("DELETE FROM key_check");
    vault.reset();

    Start first(dir.path(), key_text(6));
    CaptureStderr();
    EXPECT_EQ(first.vault->unlock_auto().value(), true);
    EXPECT_EQ(GetCapturedStderr(), "[vault] the vault's key check is written\n");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM key_check"), "1");

    Start second(dir.path(), key_text(7), {key_text(6)});
    EXPECT_EQ(second.vault->unlock_auto().value(), true);
    EXPECT_EQ(second.entry(), key_text(6));
    const auto id = first.vault->add_item("p", {{"type", "account"}}, "first").value();
    EXPECT_EQ(second.vault->reveal_secret(id).value(), "first");

    raw.exec("DELETE FROM items; DELETE FROM key_check");
    ASSERT_TRUE(first.vault->set_master_password("moved vault"));
    EXPECT_EQ(Start(dir.path(), key_text(6)).vault->unlock_auto().value(), false);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM key_check"), "0");
}

// A vault made before the key check existed gets it the first time its key is proven: by a
// stored secret it decrypts, or by the master password that unwraps it. From then on its own key
// is taken over another one in the entry, though the proof is gone.
TEST_F(VaultTest, AnUnboundVaultIsBoundWhenItsKeyIsProven) {
    for (const bool by_password : {false, true}) {
        SCOPED_TRACE(by_password ? "by the master password" : "by a stored secret");
        TempDir folder;
        std::string own;
        {
            Start made(folder.path(), std::nullopt);
            ASSERT_TRUE(made.vault->init_vault());
            own = made.entry();
            RawDb(folder.path() / "vault.db").exec("DELETE FROM key_check");
            if (by_password) {
                ASSERT_TRUE(made.vault->set_master_password("moved vault"));
            } else {
                ASSERT_TRUE(made.vault->add_item("p", {{"type", "account"}}, "s3cret"));
            }
        }
        RawDb raw(folder.path() / "vault.db");

        Start proven(folder.path(), by_password ? std::nullopt : std::optional(key_text(6)), {own});
        if (by_password) {
            EXPECT_EQ(proven.vault->unlock_with_password("moved vault").value(), true);
        } else {
            EXPECT_EQ(proven.vault->unlock_auto().value(), true);
        }
        EXPECT_EQ(proven.entry(), own);
        const std::string check = raw.value("SELECT check_enc FROM key_check");
        EXPECT_NE(check, "<no row>");

        raw.exec("DELETE FROM items; UPDATE meta SET dek_pw = NULL, pw_salt = NULL");
        Start later(folder.path(), key_text(6), {own});
        EXPECT_EQ(later.vault->unlock_auto().value(), true);
        EXPECT_EQ(later.entry(), own);
        EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
    }
}

// The rule that picks a vault's key, row by row: a key check that is sound, damaged, or another
// vault's copied in; secrets under the vault's own key, damaged, or split with another vault's key
// (what two windows that bound a vault to two keys leave); with or without a master password; and
// the keys that the keyring holds. No row locks the vault out: it opens by itself or with its
// password, on the key the row names, the check is written again only where the row says, and
// later starts open the vault by themselves with that key, writing nothing.
TEST_F(VaultTest, TheKeyRuleNeverLocksAVaultOutNorLetsOneSecretOutvoteItsCheckOrPassword) {
    // Another vault, whose key the entry holds.
    std::string other_key;
    std::string other_check;
    {
        TempDir other_folder;
        Start other(other_folder.path(), std::nullopt);
        ASSERT_TRUE(other.vault->init_vault());
        other_key = other.entry();
        other_check =
            RawDb(other_folder.path() / "vault.db").value("SELECT check_enc FROM key_check");
    }
    Key other{};
    std::ranges::copy(codec::base64_decode(other_key).value(), other.begin());
    const std::string passes_none = "[vault] the vault's key check passes no key of this vault";
    const std::string unreadable =
        "[vault] the vault's key check could not be read (column 0 (check_enc) holds a blob, not "
        "text)";
    // The check: `sound` as the vault was made, `one_byte` with one byte changed, else an SQL
    // value.
    const std::string sound = "sound";
    const std::string one_byte = "one byte";
    const std::string copied = "'" + other_check + "'";
    enum class Secrets { kNone, kOwn, kDamaged, kSplit };
    enum class Keyring { kOtherInEntry, kOtherInEntryOwnKept, kOwnInEntry };
    const struct {
        std::string check;
        Secrets secrets;
        bool password;
        Keyring keyring;
        bool opens_by_itself;
        bool ends_on_own;  // else on the other vault's key
        std::string line;  // the start of the line that tells the check is written; "" for none
    } rows[] = {
        {"'garbage'", Secrets::kOwn, false, Keyring::kOtherInEntryOwnKept, true, true, passes_none},
        {"'garbage'", Secrets::kOwn, true, Keyring::kOtherInEntryOwnKept, true, true, passes_none},
        {"'garbage'", Secrets::kOwn, true, Keyring::kOtherInEntry, false, true, passes_none},
        {"'garbage'", Secrets::kNone, false, Keyring::kOtherInEntry, true, false, passes_none},
        {"''", Secrets::kOwn, false, Keyring::kOtherInEntryOwnKept, true, true, passes_none},
        {"''", Secrets::kOwn, true, Keyring::kOtherInEntry, false, true, passes_none},
        {"''", Secrets::kNone, false, Keyring::kOtherInEntry, true, false, passes_none},
        {"X'0011'", Secrets::kOwn, false, Keyring::kOtherInEntryOwnKept, true, true, unreadable},
        {"X'0011'", Secrets::kOwn, true, Keyring::kOtherInEntry, false, true, unreadable},
        {"X'0011'", Secrets::kNone, false, Keyring::kOtherInEntry, true, false, unreadable},
        // A copied check gives way to the secrets that a key at hand decrypts, password or not.
        {copied, Secrets::kOwn, false, Keyring::kOtherInEntryOwnKept, true, true, passes_none},
        {copied, Secrets::kOwn, true, Keyring::kOtherInEntryOwnKept, true, true, passes_none},
        // With no key at hand that decrypts a secret, the secrets speak for none: the key that
        // passes the check opens the vault as it stands, though it reads none of them.
        {copied, Secrets::kOwn, true, Keyring::kOtherInEntry, true, false, ""},
        {copied, Secrets::kNone, false, Keyring::kOtherInEntry, true, false, ""},
        // A damaged secret locks nothing out: the key that passes the check opens the vault, else
        // the master password's key does, and the check is written for it.
        {sound, Secrets::kDamaged, false, Keyring::kOwnInEntry, true, true, ""},
        {"'garbage'", Secrets::kDamaged, true, Keyring::kOwnInEntry, false, true, passes_none},
        // One stray secret outvotes neither a sound check with a master password (the password
        // decides, and its key passes the check) nor a check in the form the program writes that
        // no key at hand passes; without a password the secrets decide.
        {sound, Secrets::kSplit, true, Keyring::kOtherInEntry, false, true, ""},
        {one_byte, Secrets::kOwn, true, Keyring::kOtherInEntryOwnKept, false, true, passes_none},
        {sound, Secrets::kSplit, false, Keyring::kOtherInEntry, true, false, passes_none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.check == copied ? "another vault's" : row.check) + " check, secrets " +
                     std::to_string(static_cast<int>(row.secrets)) +
                     (row.password ? ", a master password" : "") + ", keyring " +
                     std::to_string(static_cast<int>(row.keyring)));
        TempDir folder;
        std::string own;
        std::int64_t own_item = 0;
        std::int64_t other_item = 0;
        {
            Start made(folder.path(), std::nullopt);
            ASSERT_TRUE(made.vault->init_vault());
            own = made.entry();
            if (row.secrets != Secrets::kNone) {
                own_item = made.vault->add_item("p", {{"type", "account"}}, "s3cret").value();
            }
            if (row.secrets == Secrets::kSplit) {
                other_item = made.vault->add_item("p", {{"type", "account"}}, "x").value();
            }
            if (row.password) {
                ASSERT_TRUE(made.vault->set_master_password("pass word"));
            }
        }
        RawDb raw(folder.path() / "vault.db");
        if (row.secrets == Secrets::kDamaged) {
            raw.exec("UPDATE items SET secret_enc = '" +
                     damaged(raw.value("SELECT secret_enc FROM items")) + "'");
        }
        if (row.secrets == Secrets::kSplit) {
            raw.exec("UPDATE items SET secret_enc = '" + encrypt_secret(other, "theirs").value() +
                     "' WHERE id = " + std::to_string(other_item));
        }
        if (row.check == one_byte) {
            raw.exec("UPDATE key_check SET check_enc = '" +
                     damaged(raw.value("SELECT check_enc FROM key_check")) + "'");
        } else if (row.check != sound) {
            raw.exec("UPDATE key_check SET check_enc = " + row.check);
        }
        const std::string check_before = raw.value("SELECT check_enc FROM key_check");

        const std::string taken = row.ends_on_own ? own : other_key;
        CaptureStderr();
        {
            Start start(folder.path(), row.keyring == Keyring::kOwnInEntry ? own : other_key,
                        row.keyring == Keyring::kOtherInEntryOwnKept ? std::vector{own}
                                                                     : std::vector<std::string>{});
            EXPECT_EQ(start.vault->unlock_auto().value(), row.opens_by_itself);
            if (!row.opens_by_itself) {
                EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check_before);
                EXPECT_EQ(start.vault->unlock_with_password("pass word").value(), true);
            }
            EXPECT_EQ(start.entry(), taken);
        }
        const std::string log = GetCapturedStderr();
        const std::string check = raw.value("SELECT check_enc FROM key_check");
        if (row.line.empty()) {
            EXPECT_EQ(log.find("key check"), std::string::npos) << log;
            EXPECT_EQ(check, check_before);
        } else {
            EXPECT_NE(log.find(row.line + "; it is written again\n"), std::string::npos) << log;
            EXPECT_NE(check, check_before);
        }

        Start later(folder.path(), key_text(6), {key_text(5), taken});
        CaptureStderr();
        EXPECT_EQ(later.vault->unlock_auto().value(), true);
        EXPECT_EQ(GetCapturedStderr().find("key check"), std::string::npos);
        EXPECT_EQ(later.entry(), taken);
        EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
        const std::string unreadable_secret = "decrypt failed (wrong key or corrupt data)";
        if (own_item != 0) {
            const bool reads_own = row.ends_on_own && row.secrets != Secrets::kDamaged;
            EXPECT_EQ(error_text(later.vault->reveal_secret(own_item)),
                      reads_own ? "<success>" : unreadable_secret);
        }
        if (other_item != 0) {
            EXPECT_EQ(later.vault->reveal_secret(other_item).value_or(unreadable_secret),
                      row.ends_on_own ? unreadable_secret : "theirs");
        }
    }
}

// A view of a store that runs `hook` once, the first time every key is read from it: before the
// read or after it.
class InterposingStore final : public platform::CredentialStore {
  public:
    enum class When { kBeforeReadingAll, kAfterReadingAll };
    InterposingStore(platform::CredentialStore& store, std::function<void()> hook, When when)
        : store_(store), hook_(std::move(hook)), when_(when) {}
    Result<std::optional<std::string>> read() override { return store_.read(); }
    Result<void> write(std::string_view secret) override { return store_.write(secret); }
    Result<void> keep(std::string_view tag, std::string_view secret) override {
        return store_.keep(tag, secret);
    }
    Result<std::vector<std::string>> read_all() override {
        if (when_ == When::kBeforeReadingAll) run_hook();
        auto all = store_.read_all();
        if (when_ == When::kAfterReadingAll) run_hook();
        return all;
    }
    Result<std::unique_ptr<platform::EntryLock>> lock_entry() override {
        return store_.lock_entry();
    }

  private:
    void run_hook() {
        if (hook_) std::exchange(hook_, {})();
    }

    platform::CredentialStore& store_;
    std::function<void()> hook_;
    When when_;
};

// Two windows bind an old vault without secrets at once, each to the key that its entry held: the
// second has chosen its own key when the first writes the check. The check written first stands,
// and the second window takes that key instead of its own, so both store under one key.
TEST_F(VaultTest, TwoWindowsThatBindAtOnceEndOnOneKey) {
    init();
    RawDb(db_file()).exec("DELETE FROM key_check");
    vault.reset();

    Start first(dir.path(), key_text(3), {key_text(3), key_text(4)});
    auto keyring = platform::make_memory_store();
    ASSERT_TRUE(keyring->write(key_text(4)));
    ASSERT_TRUE(keyring->keep("3", key_text(3)));
    ASSERT_TRUE(keyring->keep("4", key_text(4)));
    VaultState second(open_vault_db_in(dir.path()).value(),
                      std::make_unique<InterposingStore>(
                          *keyring, [&] { EXPECT_EQ(first.vault->unlock_auto().value(), true); },
                          InterposingStore::When::kBeforeReadingAll));
    EXPECT_EQ(second.unlock_auto().value(), true);
    EXPECT_EQ(first.entry(), key_text(3));
    EXPECT_EQ(keyring->read().value(), key_text(3));

    const auto from_first = first.vault->add_item("p", {{"type", "account"}}, "first").value();
    const auto from_second = second.add_item("p", {{"type", "account"}}, "second").value();
    Start later(dir.path(), key_text(4), {key_text(3), key_text(4)});
    EXPECT_EQ(later.vault->unlock_auto().value(), true);
    EXPECT_EQ(later.vault->reveal_secret(from_first).value(), "first");
    EXPECT_EQ(later.vault->reveal_secret(from_second).value(), "second");
}

// The same race the other way round: the first window has read the keyring and chosen the key
// that the entry held, C; then a start on another data folder puts its key D into the entry, and
// a second window binds the vault to D before the first writes. The first finds a check that it
// did not choose on: it writes nothing, reads the keyring again and takes D.
TEST_F(VaultTest, AWindowThatFindsTheCheckChangedSinceItChoseTakesTheKeyThatBoundIt) {
    init();
    RawDb(db_file()).exec("DELETE FROM key_check");
    vault.reset();
    auto keyring = platform::make_memory_store();
    ASSERT_TRUE(keyring->write(key_text(3)));
    ASSERT_TRUE(keyring->keep("3", key_text(3)));
    const auto view = [&](std::function<void()> hook = {}) {
        return std::make_unique<InterposingStore>(*keyring, std::move(hook),
                                                  InterposingStore::When::kAfterReadingAll);
    };

    TempDir other_folder;
    std::unique_ptr<VaultState> second;
    VaultState first(
        open_vault_db_in(dir.path()).value(), view([&] {
            ASSERT_TRUE(
                VaultState(open_vault_db_in(other_folder.path()).value(), view()).init_vault());
            second = std::make_unique<VaultState>(open_vault_db_in(dir.path()).value(), view());
            EXPECT_EQ(second->unlock_auto().value(), true);
        }));
    CaptureStderr();
    EXPECT_EQ(first.unlock_auto().value(), true);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(second);
    // The second window's line alone: the first wrote no check.
    const std::string written = "[vault] the vault's key check is written\n";
    EXPECT_NE(log.find(written), std::string::npos) << log;
    EXPECT_EQ(log.find("key check", log.find(written) + written.size()), std::string::npos) << log;

    const auto from_first = first.add_item("p", {{"type", "account"}}, "first").value();
    const auto from_second = second->add_item("p", {{"type", "account"}}, "second").value();
    Start later(dir.path(), key_text(3), {keyring->read().value().value()});
    EXPECT_EQ(later.vault->unlock_auto().value(), true);
    EXPECT_EQ(later.vault->reveal_secret(from_first).value(), "first");
    EXPECT_EQ(later.vault->reveal_secret(from_second).value(), "second");
}

// A check that can't be written leaves the vault locked rather than open with a key that only
// that write would have bound; the unlock tries again a few times, and the next start binds it.
TEST_F(VaultTest, AKeyThatOnlyAnUnwrittenCheckWouldBindIsNotTaken) {
    init();
    ASSERT_TRUE(vault->set_master_password("pass word"));
    RawDb raw(db_file());
    raw.exec("DELETE FROM key_check");
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON key_check BEGIN SELECT RAISE(ABORT, 'disk full'); "
        "END");
    reopen(platform::make_memory_store());
    CaptureStderr();
    EXPECT_EQ(error_text(vault->unlock_with_password("pass word")), "disk full");
    std::string log = GetCapturedStderr();
    EXPECT_FALSE(vault->vault_status()->unlocked);
    raw.exec("UPDATE meta SET dek_pw = NULL, pw_salt = NULL");
    ASSERT_TRUE(store().write(key_text(3)));
    CaptureStderr();
    EXPECT_EQ(vault->unlock_auto().value(), false);
    log += GetCapturedStderr();
    EXPECT_FALSE(vault->vault_status()->unlocked);
    const std::string tries =
        "[vault] writing the vault's key check failed: disk full\n"
        "[vault] writing the vault's key check failed: disk full\n"
        "[vault] writing the vault's key check failed: disk full\n"
        "[vault] no key is taken: the vault's key check could not be "
        "written\n";
    EXPECT_EQ(log, tries + tries);

    raw.exec("DROP TRIGGER refuse");
    EXPECT_EQ(vault->unlock_auto().value(), true);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM key_check"), "1");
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
    const std::string own = entry();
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
    // Another vault's key under the right password, while the keyring keeps the key that passes
    // the vault's check: that one is the vault's own, and nothing is written.
    wrap(key_text(7));
    const std::string check = raw.value("SELECT check_enc FROM key_check");
    reopen(platform::make_memory_store());
    ASSERT_TRUE(store().keep("own", own));
    EXPECT_EQ(vault->unlock_with_password("pass word").value(), false);
    EXPECT_FALSE(vault->vault_status()->unlocked);
    EXPECT_EQ(entry(), "<no entry>");
    EXPECT_EQ(raw.value("SELECT check_enc FROM key_check"), check);
    // Where no key passes the check, it counts as damaged: the password's key opens the vault,
    // which holds no secret, and binds it.
    reopen(platform::make_memory_store());
    EXPECT_EQ(vault->unlock_with_password("pass word").value(), true);
    EXPECT_EQ(entry(), key_text(7));
    EXPECT_NE(raw.value("SELECT check_enc FROM key_check"), check);
}

}  // namespace
}  // namespace hk::vault
