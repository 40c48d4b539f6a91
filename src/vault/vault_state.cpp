#include "vault/vault_state.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
// How often an unlock that would bind the vault tries: again when another process changed the key
// check since this one looked, or when the check could not be written.
constexpr int kBindAttempts = 3;
// How many stored secrets a quick look at the vault reads.
constexpr int kQuickSecrets = 16;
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

// Whether `key` decrypts one of `secrets`.
bool reads_any(const Key& key, const std::vector<std::string>& secrets) {
    return std::ranges::any_of(secrets, [&](const std::string& encrypted) {
        auto plain = decrypt_secret(key, encrypted);
        if (!plain) return false;
        const WipedText wiped(std::move(*plain));
        return true;
    });
}

}  // namespace

// Where a key that may be the vault's own comes from.
enum class KeySource { kEntry, kKept, kPassword };

struct Candidate {
    Key key;
    KeySource source;
};

// What the file tells of the vault's own key.
struct KeyEvidence {
    bool initialized = false;
    bool has_password = false;
    // The key check's text; nullopt when the vault has none, or when it can't be read, and then
    // `unreadable` says why.
    std::optional<std::string> check;
    std::optional<std::string> unreadable;
    // The stored secrets, in the order of the items: every one, or with `partial` only the first.
    std::vector<std::string> secrets;
    bool partial = false;
};

namespace {

// The candidate that a vault takes, and whether its key check is to be written for it.
struct KeyChoice {
    std::size_t index = 0;
    bool bind = false;
};

// The index of the first candidate that `wanted` accepts.
std::optional<std::size_t> first_of(std::span<const Candidate> candidates, auto wanted) {
    const auto found = std::ranges::find_if(candidates, wanted);
    if (found == candidates.end()) return std::nullopt;
    return static_cast<std::size_t>(found - candidates.begin());
}

// Whether a key check has the form that this program writes: Base64 of a sealed check text,
// whichever key sealed it. A changed byte keeps the form; a cut, emptied or foreign text does not.
bool in_written_form(const std::string& check) {
    auto sealed = codec::base64_decode(check);
    return sealed && sealed->size() == sealed_size(kKeyCheckText.size());
}

// The one rule that picks the vault's key, for both unlocks and again under the file's write
// lock. The candidates come in this order: the master password's key, the entry's key, the kept
// keys.
//  1. A key that passes the key check and decrypts a stored secret is taken; nothing is written.
//  2. Else a key that decrypts a stored secret is taken and the check written for it; except that
//     where the vault has a master password that is not at hand, a check in the written form
//     that no key at hand passes is not written over: none is taken, and the password decides.
//  3. Else, when no key decrypts any stored secret (none stored, or all damaged), secrets speak
//     for no key: the key that passes the check is taken, nothing written; else the master
//     password's key, check written; else, with no secret stored and no master password, the
//     first key (the entry's, else the first kept one), check written.
//  4. Else none is taken.
// Rule 1, and rule 3's first step for a vault without secrets, hold on any candidates and the
// first secrets; anything else waits for `complete`: every key there is and every secret. An
// uninitialised vault takes the first key and binds nothing.
std::optional<KeyChoice> choose_key(const KeyEvidence& vault, std::span<const Candidate> candidates,
                                    bool complete) {
    if (candidates.empty()) return std::nullopt;
    if (!vault.initialized) return KeyChoice{0, false};
    complete = complete && !vault.partial;
    const auto passes = [&](const Candidate& candidate) {
        return vault.check && passes_check(candidate.key, *vault.check);
    };
    const auto reads = [&](const Candidate& candidate) {
        return reads_any(candidate.key, vault.secrets);
    };
    const auto from_password = [](const Candidate& candidate) {
        return candidate.source == KeySource::kPassword;
    };
    if (const auto own = first_of(candidates, [&](const Candidate& candidate) {
            return passes(candidate) && reads(candidate);
        })) {
        return KeyChoice{*own, false};
    }
    const bool secretless = vault.secrets.empty() && !vault.partial;
    if (!secretless) {
        if (!complete) return std::nullopt;
        if (const auto reader = first_of(candidates, reads)) {
            const bool password_decides = vault.has_password &&
                                          std::ranges::none_of(candidates, from_password) &&
                                          vault.check && in_written_form(*vault.check) &&
                                          std::ranges::none_of(candidates, passes);
            if (password_decides) return std::nullopt;
            return KeyChoice{*reader, true};
        }
    }
    if (const auto own = first_of(candidates, passes)) return KeyChoice{*own, false};
    if (!complete) return std::nullopt;
    if (const auto password = first_of(candidates, from_password)) {
        return KeyChoice{*password, true};
    }
    if (secretless && !vault.has_password) return KeyChoice{0, true};
    return std::nullopt;
}

}  // namespace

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
    if (auto made = make_vault(); !made) {
        log_line("init: failed: " + made.error());
        return error_of(made);
    }
    return vault_status();
}

Result<bool> VaultState::is_made() {
    std::lock_guard lock(conn_mutex_);
    if (auto schema = ensure_schema(conn_); !schema) return error_of(schema);
    return is_initialized(conn_);
}

Result<void> VaultState::make_vault() {
    auto initialized = is_made();
    if (!initialized) return error_of(initialized);
    // Another start that is making this vault holds the folder's lock up to its meta row, whatever
    // keyring prompt it waits on: this start waits for it, then finds the vault made.
    std::optional<platform::FolderLock> folder_lock;
    if (!*initialized) {
        folder_lock = lock_folder();
        initialized = is_made();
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
    std::lock_guard lock(conn_mutex_);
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
    std::filesystem::path folder;
    {
        std::lock_guard lock(conn_mutex_);
        folder = folder_of(conn_);
    }
    auto folder_lock = platform::FolderLock::take(
        folder, [] { log_line("init: waiting for another start that is making this vault"); });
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

Result<KeyEvidence> VaultState::read_key_evidence(std::optional<int> secrets_wanted) {
    KeyEvidence vault;
    auto meta = Statement::prepare(conn_, "SELECT dek_pw IS NOT NULL FROM meta WHERE id = 1");
    if (!meta) return error_of(meta);
    auto meta_row = meta->step();
    if (!meta_row) return error_of(meta_row);
    vault.initialized = *meta_row;
    vault.has_password = *meta_row && meta->column_int(0) != 0;

    auto check = Statement::prepare(conn_, "SELECT check_enc FROM key_check WHERE id = 1");
    if (!check) return error_of(check);
    auto check_row = check->step();
    if (!check_row) return error_of(check_row);
    if (*check_row) {
        // A check that is no text is one that no key passes, not a failure of the unlock.
        if (auto text = check->column_unchecked_text(0)) {
            vault.check.emplace(*text);
        } else {
            vault.unreadable = text.error();
        }
    }

    auto secrets = Statement::prepare(conn_,
                                      "SELECT secret_enc FROM items WHERE typeof(secret_enc) = "
                                      "'text' ORDER BY id LIMIT ?1");
    if (!secrets) return error_of(secrets);
    // One more than wanted tells whether there are more.
    secrets->bind_int(1, secrets_wanted ? *secrets_wanted + 1 : -1);
    while (true) {
        auto row = secrets->step();
        if (!row) return error_of(row);
        if (!*row) return vault;
        if (secrets_wanted && std::cmp_equal(vault.secrets.size(), *secrets_wanted)) {
            vault.partial = true;
            return vault;
        }
        if (auto text = secrets->column_unchecked_text(0)) vault.secrets.emplace_back(*text);
    }
}

Result<KeyEvidence> VaultState::look_at_vault(std::optional<int> secrets_wanted) {
    std::lock_guard lock(conn_mutex_);
    return read_key_evidence(secrets_wanted);
}

Result<std::vector<Candidate>> VaultState::keyring_keys(bool with_kept) {
    std::vector<std::string> texts;
    if (with_kept) {
        auto all = store_->read_all();
        if (!all) return error_of(all);
        texts = std::move(*all);
    } else {
        auto entry = store_->read();
        if (!entry) return error_of(entry);
        if (*entry) texts.push_back(std::move(**entry));
    }
    std::vector<Candidate> keys;
    for (std::string& text : texts) {
        const WipedText wiped(std::move(text));
        if (auto key = key_from_text(wiped.str())) {
            keys.push_back({*key, with_kept ? KeySource::kKept : KeySource::kEntry});
        }
    }
    return keys;
}

Result<std::optional<std::size_t>> VaultState::settle_key(std::span<const Candidate> candidates,
                                                          const KeyEvidence& seen) {
    std::lock_guard lock(conn_mutex_);
    auto transaction = Transaction::begin_immediate(conn_);
    if (!transaction) return error_of(transaction);
    auto vault = read_key_evidence(std::nullopt);
    if (!vault) return error_of(vault);
    // Compare and set: the check is written only while it is the one the choice was made on.
    if (vault->check != seen.check || vault->unreadable != seen.unreadable) return std::nullopt;
    const auto choice = choose_key(*vault, candidates, true);
    if (!choice) return std::nullopt;
    if (!choice->bind) return choice->index;

    auto check = encrypt_secret(candidates[choice->index].key, kKeyCheckText);
    if (!check) return error_of(check);
    auto written =
        run_sql(conn_, "INSERT OR REPLACE INTO key_check (id, check_enc) VALUES (1, ?1)", *check);
    if (!written) return error_of(written);
    if (auto committed = transaction->commit(); !committed) return error_of(committed);
    if (vault->unreadable) {
        log_line("the vault's key check could not be read (" + *vault->unreadable +
                 "); it is written again");
    } else if (vault->check) {
        log_line("the vault's key check passes no key of this vault; it is written again");
    } else {
        log_line("the vault's key check is written");
    }
    return choice->index;
}

Result<std::optional<std::size_t>> VaultState::take_key(std::vector<Candidate>& candidates) {
    // The password's key needs no keyring: where there is none, nothing witnesses against it.
    const bool needs_keyring =
        candidates.empty() || candidates.front().source != KeySource::kPassword;
    std::optional<std::string> write_failure;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        write_failure.reset();
        // The first secrets suffice to confirm the key that passes the check; anything else is
        // decided on all of them.
        auto vault = look_at_vault(kQuickSecrets);
        if (!vault) return error_of(vault);
        auto choice = choose_key(*vault, candidates, false);
        if (choice && !choice->bind) return choice->index;
        if (vault->partial) {
            vault = look_at_vault(std::nullopt);
            if (!vault) return error_of(vault);
        }
        // Every kept key has its chance before anything is decided on more than the check; read
        // again on every attempt, for the key of a process that bound the vault meanwhile.
        if (auto kept = keyring_keys(true)) {
            for (Candidate& key : *kept) {
                if (std::ranges::none_of(
                        candidates, [&](const Candidate& known) { return known.key == key.key; })) {
                    candidates.push_back(std::move(key));
                }
            }
        } else if (needs_keyring) {
            return error_of(kept);
        }
        choice = choose_key(*vault, candidates, true);
        if (!choice) return std::nullopt;
        if (!choice->bind) return choice->index;
        auto settled = settle_key(candidates, *vault);
        if (!settled) {
            log_line("writing the vault's key check failed: " + settled.error());
            write_failure = settled.error();
            continue;
        }
        if (*settled) return *settled;
        // Another process changed the check since this one looked: look again.
    }
    // A key that only the unwritten check would have bound is never taken: the next start tries
    // again.
    if (write_failure) {
        log_line("no key is taken: the vault's key check could not be written");
        return fail(std::move(*write_failure));
    }
    log_line("no key is taken: the vault's key check kept changing while a key was chosen");
    return std::nullopt;
}

Result<bool> VaultState::unlock_auto() {
    // The entry first: it holds the key of the vault made or unlocked last. A store that can't be
    // read opens nothing.
    auto candidates = keyring_keys(false);
    if (!candidates) return false;
    auto taken = take_key(*candidates);
    if (!taken || !*taken) return false;
    const Candidate& found = (*candidates)[**taken];
    if (found.source != KeySource::kEntry) {
        // The entry holds this vault's key again; a failure there is logged and only means that
        // the next start looks among the kept keys once more.
        (void)store_dek_in_credential_store(found.key);
    }
    std::lock_guard key_lock(key_mutex_);
    key_ = found.key;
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

    // The keyring's keys only witness whether a check that refuses the password's key is sound:
    // a vault whose check or data name another key stays locked, and nothing is written.
    std::vector<Candidate> candidates{{*key, KeySource::kPassword}};
    auto taken = take_key(candidates);
    if (!taken) return error_of(taken);
    if (*taken != 0) return false;

    // The credential store gets the key back so the next start unlocks by itself; a failure
    // there is logged by the write and does not stop this unlock.
    (void)store_dek_in_credential_store(*key);
    std::lock_guard key_lock(key_mutex_);
    key_ = *key;
    return true;
}

}  // namespace hk::vault
