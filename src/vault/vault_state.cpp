#include "vault/vault_state.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/hex.hpp"
#include "platform/random.hpp"
#include "result.hpp"
#include "vault/log.hpp"
#include "vault/sqlite_statement.hpp"

namespace hk::vault {
namespace {

constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kMinPasswordLen = 4;
// How many stored secrets a key is tried on before it counts as not opening the vault.
constexpr int kProbeSecrets = 16;
// The diagnostic line's phrase when the key could not be written into the entry.
constexpr std::string_view kSetFailed = "setting the keyring entry's password failed";
// The text that a vault keeps encrypted under its own data key.
constexpr std::string_view kKeyCheckText = "HoardKit data key";
// The bytes of a key's SHA-256 that name the keyring item keeping it.
constexpr std::size_t kFingerprintLen = 8;

// The Base64 text of a key: the form that the keyring and the wrapped key hold.
WipedText key_text(const Key& key) {
    return WipedText(codec::base64_encode(key));
}

// The key that a Base64 text holds; the decoder's error text, or "bad key length" when it does not
// decode to exactly 32 bytes.
Result<Key> key_from_text(std::string_view text) {
    auto bytes = codec::base64_decode(text);
    if (!bytes) return error_of(bytes);
    Key key{};
    const bool right_length = bytes->size() == key.size();
    if (right_length) std::copy(bytes->begin(), bytes->end(), key.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!right_length) return fail("bad key length");
    return key;
}

// Hex digits of the start of the SHA-256 of `bytes`.
Result<std::string> digest_hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        return fail("the keyring item's name could not be computed");
    }
    std::string hex;
    codec::hex_encode(std::span(digest).first(kFingerprintLen), hex);
    return hex;
}

// Names the kept item of an entry's text: a key by the digest of its bytes; any other text by the
// digest of the text, after "text-", so it never takes a key's name.
Result<std::string> kept_name(std::string_view text) {
    if (auto key = key_from_text(text)) return digest_hex(*key);
    auto hex =
        digest_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!hex) return hex;
    return "text-" + *hex;
}

// The folder of the connection's file.
std::filesystem::path folder_of(Connection& conn) {
    return std::filesystem::path(sqlite3_db_filename(conn.get(), "main")).parent_path();
}

// Whether `key` decrypts a vault's key check to its text.
bool passes_check(const Key& key, const std::string& check) {
    auto plain = decrypt_secret(key, check);
    return plain && *plain == kKeyCheckText;
}

}  // namespace

struct KeyTest {
    // The vault's key check; without one, its first stored secrets.
    std::optional<std::string> check;
    std::vector<std::string> probes;

    // Whether a key that passes is proven this vault's own, rather than merely not refused.
    bool proves() const { return check || !probes.empty(); }

    // Whether `key` decrypts the check to its text, else one of the probes; any key passes a vault
    // with neither.
    bool passes(const Key& key) const {
        if (check) return passes_check(key, *check);
        return probes.empty() || std::ranges::any_of(probes, [&](const std::string& encrypted) {
                   auto plain = decrypt_secret(key, encrypted);
                   if (!plain) return false;
                   const WipedText wiped(std::move(*plain));
                   return true;
               });
    }
};

std::string VaultStatus::serialize() const {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"initialized\":") + flag(initialized) +
           ",\"unlocked\":" + flag(unlocked) + ",\"has_password\":" + flag(has_password) + "}";
}

VaultState::VaultState(Connection conn, std::unique_ptr<platform::CredentialStore> store)
    : conn_(std::move(conn)), store_(std::move(store)) {}

Result<Key> VaultState::copy_key() {
    std::lock_guard lock(key_mutex_);
    if (!key_) return fail("Хранилище заблокировано");
    return *key_;
}

Result<VaultStatus> VaultState::status_locked_conn() {
    if (auto schema = ensure_schema(conn_); !schema) return error_of(schema);
    auto initialized = is_initialized(conn_);
    if (!initialized) return error_of(initialized);

    VaultStatus status;
    status.initialized = *initialized;
    if (status.initialized) {
        auto stmt = Statement::prepare(conn_, "SELECT dek_pw FROM meta WHERE id = 1");
        if (!stmt) return error_of(stmt);
        auto row = stmt->step();
        if (!row) return error_of(row);
        if (*row) {
            auto dek_pw = stmt->column_optional_text(0);
            if (!dek_pw) return error_of(dek_pw);
            status.has_password = dek_pw->has_value();
        }
    }
    std::lock_guard key_lock(key_mutex_);
    status.unlocked = key_.has_value();
    return status;
}

Result<VaultStatus> VaultState::vault_status() {
    std::lock_guard lock(conn_mutex_);
    return status_locked_conn();
}

Result<VaultStatus> VaultState::init_vault() {
    {
        std::lock_guard lock(conn_mutex_);
        if (auto made = make_vault(); !made) {
            log_line("init: failed: " + made.error());
            return error_of(made);
        }
    }
    return vault_status();
}

Result<void> VaultState::make_vault() {
    if (auto schema = ensure_schema(conn_); !schema) return schema;
    auto initialized = is_initialized(conn_);
    if (!initialized) return error_of(initialized);
    // Another start that is making this vault holds the folder's lock up to its meta row, whatever
    // keyring prompt it waits on: this start waits for it, then finds the vault made.
    std::optional<platform::FolderLock> folder_lock;
    if (!*initialized) {
        folder_lock = lock_folder();
        initialized = is_initialized(conn_);
        if (!initialized) return error_of(initialized);
    }
    if (*initialized) {
        log_line("init: already initialized");
        return {};
    }

    log_line("init: creating DEK + meta");
    Key key{};
    platform::random_bytes(key);
    {
        const auto entry_lock = lock_entry();
        if (auto stored = replace_entry(key); !stored) return stored;
    }
    log_line("init: keyring stored OK");
    auto check = encrypt_secret(key, kKeyCheckText);
    if (!check) return error_of(check);

    // Checked again under the file's write lock, for a start that could not take the folder's
    // lock (or a build without it); its key then stays kept in the keyring unused.
    auto transaction = Transaction::begin_immediate(conn_);
    if (!transaction) return error_of(transaction);
    initialized = is_initialized(conn_);
    if (!initialized) return error_of(initialized);
    if (*initialized) {
        log_line("init: already initialized");
        return {};
    }
    auto insert = exec(conn_,
                       "INSERT INTO meta (id, dek_pw, pw_salt, version) "
                       "VALUES (1, NULL, NULL, 1)");
    if (!insert) return error_of(insert);
    auto bound =
        run_sql(conn_, "INSERT OR REPLACE INTO key_check (id, check_enc) VALUES (1, ?1)", *check);
    if (!bound) return error_of(bound);
    if (auto committed = transaction->commit(); !committed) return committed;
    {
        std::lock_guard key_lock(key_mutex_);
        key_ = key;
    }
    log_line("init: meta inserted, unlocked");
    return {};
}

std::optional<platform::FolderLock> VaultState::lock_folder() {
    auto folder_lock = platform::FolderLock::take(folder_of(conn_), [] {
        log_line("init: waiting for another start that is making this vault");
    });
    if (folder_lock) return std::move(*folder_lock);
    log_line("init: going on without the data folder's lock: " + folder_lock.error());
    return std::nullopt;
}

std::unique_ptr<platform::EntryLock> VaultState::lock_entry() {
    auto entry_lock = store_->lock_entry();
    if (entry_lock) return std::move(*entry_lock);
    log_line("going on without the keyring entry's lock: " + entry_lock.error());
    return nullptr;
}

Result<void> VaultState::store_dek_in_credential_store(const Key& key) {
    const auto entry_lock = lock_entry();
    return replace_entry(key);
}

Result<void> VaultState::keep_apart(std::string_view text, std::string_view failure) {
    auto name = kept_name(text);
    auto kept = name ? store_->keep(*name, text) : error_of(name);
    if (!kept) log_line(std::string(failure) + ": " + kept.error());
    return kept;
}

Result<void> VaultState::replace_entry(const Key& key) {
    // When the entry can't be read, nothing is written.
    auto current = store_->read();
    if (!current) {
        log_line("reading the keyring entry before writing it failed: " + current.error());
        return error_of(current);
    }
    std::optional<WipedText> previous;
    if (*current) previous.emplace(std::move(**current));

    // The key first goes into an item of its own, which no other key ever takes: whatever then
    // happens to the entry, a process that does not share the entry's lock included, the key is
    // found among the kept ones. Whatever the entry held, another vault's key or a text that is no
    // key at all, is kept the same way, so no write ever destroys it.
    const WipedText written = key_text(key);
    if (auto kept =
            keep_apart(written.str(), "keeping the key in a keyring item of its own failed");
        !kept) {
        return kept;
    }
    if (previous && previous->str() != written.str()) {
        if (auto kept =
                keep_apart(previous->str(), "keeping the keyring entry's previous text failed");
            !kept) {
            return kept;
        }
        log_line("keyring: the entry's previous text is kept in an item of its own");
    }
    auto stored = store_->write(written.str());
    if (!stored) {
        log_line(std::string(kSetFailed) + ": " + stored.error());
        return error_of(stored);
    }
    return {};
}

Result<std::optional<std::string>> VaultState::read_key_check() {
    auto stmt = Statement::prepare(conn_, "SELECT check_enc FROM key_check WHERE id = 1");
    if (!stmt) return error_of(stmt);
    auto row = stmt->step();
    if (!row) return error_of(row);
    if (!*row) return std::nullopt;
    auto text = stmt->column_text(0);
    if (!text) return error_of(text);
    return std::move(*text);
}

Result<KeyTest> VaultState::read_key_test() {
    std::lock_guard lock(conn_mutex_);
    KeyTest test;
    auto check = read_key_check();
    if (!check) return error_of(check);
    test.check = std::move(*check);
    if (test.check) return test;

    auto stmt = Statement::prepare(conn_,
                                   "SELECT secret_enc FROM items WHERE typeof(secret_enc) = 'text' "
                                   "ORDER BY id LIMIT ?1");
    if (!stmt) return error_of(stmt);
    stmt->bind_int(1, kProbeSecrets);
    while (true) {
        auto row = stmt->step();
        if (!row) return error_of(row);
        if (!*row) return test;
        auto text = stmt->column_text(0);
        if (!text) return error_of(text);
        test.probes.push_back(std::move(*text));
    }
}

void VaultState::bind_key(const Key& key) {
    auto check = encrypt_secret(key, kKeyCheckText);
    // Only an initialised vault is bound, and only once: a check that another process wrote in
    // the meantime stays.
    auto bound = check ? run_sql(conn_,
                                 "INSERT OR IGNORE INTO key_check (id, check_enc) "
                                 "SELECT 1, ?1 WHERE EXISTS (SELECT 1 FROM meta WHERE id = 1)",
                                 *check)
                       : error_of(check);
    if (!bound) {
        log_line("writing the vault's key check failed: " + bound.error());
    } else if (*bound > 0) {
        log_line("the vault's key check is written");
    }
}

Result<bool> VaultState::unlock_auto() {
    auto test = read_key_test();
    if (!test) return false;
    if (!test->proves()) {
        // Without a check or a secret only the master password knows this vault's key: a key
        // from the keyring may be another vault's, and secrets written under it would not open
        // with the password. A vault made before the check existed, without a master password,
        // has nothing that binds it to a key.
        auto status = vault_status();
        if (!status || status->has_password) return false;
    }

    // The entry first: it holds the key of the vault made or unlocked last. A store that can't be
    // read opens nothing.
    auto read = store_->read();
    if (!read) return false;
    std::optional<Key> found;
    if (*read) {
        const WipedText text(std::move(**read));
        if (auto key = key_from_text(text.str()); key && test->passes(*key)) found = *key;
    }
    if (!found) {
        // Then the kept keys: another vault's may have taken the entry since this one was open.
        auto all = store_->read_all();
        if (!all) return false;
        std::vector<WipedText> texts;
        for (std::string& text : *all) texts.emplace_back(std::move(text));
        for (const WipedText& text : texts) {
            auto key = key_from_text(text.str());
            if (!key || !test->passes(*key)) continue;
            found = *key;
            break;
        }
        if (!found) return false;
        // The entry holds this vault's key again; a failure there is logged and only means that
        // the next start looks among the kept keys once more.
        (void)store_dek_in_credential_store(*found);
    }
    if (!test->check && test->proves()) {
        std::lock_guard lock(conn_mutex_);
        bind_key(*found);
    }
    std::lock_guard key_lock(key_mutex_);
    key_ = *found;
    return true;
}

Result<void> VaultState::set_master_password(std::string_view password) {
    if (password.size() < kMinPasswordLen) {
        return fail("Пароль слишком короткий");
    }
    const auto key = copy_key();
    if (!key) return error_of(key);

    std::array<std::uint8_t, kSaltLen> salt{};
    platform::random_bytes(salt);
    auto password_key = derive_key(password, salt);
    if (!password_key) return error_of(password_key);

    auto dek_pw = encrypt_secret(*password_key, key_text(*key).str());
    if (!dek_pw) return error_of(dek_pw);
    const std::string salt_text = codec::base64_encode(salt);

    std::lock_guard lock(conn_mutex_);
    auto ran = run_sql(conn_, "UPDATE meta SET dek_pw = ?1, pw_salt = ?2 WHERE id = 1", *dek_pw,
                       salt_text);
    if (!ran) return error_of(ran);
    return {};
}

Result<bool> VaultState::unlock_with_password(std::string_view password) {
    std::optional<std::string> dek_pw;
    std::optional<std::string> pw_salt;
    std::optional<std::string> check;
    {
        std::lock_guard lock(conn_mutex_);
        auto stmt = Statement::prepare(conn_, "SELECT dek_pw, pw_salt FROM meta WHERE id = 1");
        if (!stmt) return error_of(stmt);
        auto row = stmt->step();
        if (!row) return error_of(row);
        if (!*row) return fail("Query returned no rows");
        auto first = stmt->column_optional_text(0);
        if (!first) return error_of(first);
        auto second = stmt->column_optional_text(1);
        if (!second) return error_of(second);
        dek_pw = std::move(*first);
        pw_salt = std::move(*second);
        auto key_check = read_key_check();
        if (!key_check) return error_of(key_check);
        check = std::move(*key_check);
    }
    if (!dek_pw || !pw_salt) return fail("Мастер-пароль не задан");

    auto salt = codec::base64_decode(*pw_salt);
    if (!salt) return error_of(salt);
    auto password_key = derive_key(password, *salt);
    if (!password_key) return error_of(password_key);
    auto unwrapped = decrypt_secret(*password_key, *dek_pw);
    if (!unwrapped) return false;
    const WipedText text(std::move(*unwrapped));
    auto key = key_from_text(text.str());
    if (!key) return error_of(key);
    // A wrapped key that is not the vault's own counts as damaged: the vault stays locked.
    if (check && !passes_check(*key, *check)) return false;

    // The credential store gets the key back so the next start unlocks by itself; a failure
    // there is logged by the write and does not stop this unlock.
    (void)store_dek_in_credential_store(*key);
    if (!check) {
        std::lock_guard lock(conn_mutex_);
        bind_key(*key);
    }
    std::lock_guard key_lock(key_mutex_);
    key_ = *key;
    return true;
}

}  // namespace hk::vault
