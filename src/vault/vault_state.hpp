#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "platform/user_lock.hpp"
#include "result.hpp"
#include "vault/cipher.hpp"
#include "vault/database.hpp"

namespace hk::vault {

struct VaultStatus {
    bool initialized = false;
    bool unlocked = false;
    bool has_password = false;
    // {"initialized":…,"unlocked":…,"has_password":…}, compact.
    std::string serialize() const;
};

// The listed register as compact JSON text: a JSON array of projects, each with its `items`.
// Kept as text because the register is read whole on every change and only travels on.
struct ListedRegister {
    std::string json_text;
    const std::string& serialize() const { return json_text; }
};

// What the file tells of the vault's own key, and a key that may be it (vault_state.cpp).
struct KeyEvidence;
struct Candidate;

// The open vault shared by every vault command. Lock order: the data folder's lock (held by the
// start that makes the vault, shared with every process that opens it), then the keyring entry's
// lock (store_->lock_entry(), shared with this user's other HoardKit processes), then
// `conn_mutex_`, then the database file's write lock, then `key_mutex_`; an operation that needs
// the data key copies it under `key_mutex_` alone before it takes `conn_mutex_`. Every copy of the
// key is a `Key`, which wipes itself. The operations are grouped by subject below, each group with
// the file it lives in.
class VaultState {
  public:
    VaultState(Connection conn, std::unique_ptr<platform::CredentialStore> store);
    VaultState(const VaultState&) = delete;
    VaultState& operator=(const VaultState&) = delete;

    // Status, first start, unlocking and the master password: vault_state.cpp.
    Result<VaultStatus> vault_status();
    // Makes a new vault: its key goes into the keyring first, then its meta row and key check
    // into the file in one transaction, so no keyring call (and no keyring prompt) holds the
    // file's write lock. A start that finds another start making the vault waits for it, as long
    // as that start lives, and then answers as for a vault that exists. It waits for that start
    // and for the keyring without `conn_mutex_`, so the other vault commands answer meanwhile.
    Result<VaultStatus> init_vault();
    // Takes a key from the keyring by the rule that picks the vault's key (choose_key in
    // vault_state.cpp): the key check and the stored secrets decide, and a vault whose check
    // names no key at hand, or none at all, is bound to the key taken by writing the check. The
    // entry's key first, else the first kept key that is taken, which then goes back into the
    // entry. Its error is never set (the result has the form every vault command answers with):
    // false when no key opens the vault, or when the check that would bind it can't be written.
    Result<bool> unlock_auto();
    // The key that the password unwraps opens the vault when the same rule takes it over the
    // keyring's keys, which only witness; otherwise the answer is false. A check that can't be
    // written answers with its error.
    Result<bool> unlock_with_password(std::string_view password);
    Result<void> set_master_password(std::string_view password);

    // The whole register, written at once and listed: register.cpp.
    Result<void> seed(const nlohmann::json& projects);
    // The listed register: every project with its listed items.
    Result<ListedRegister> list_projects();

    // Projects: projects.cpp.
    Result<std::string> add_project(const nlohmann::json& data);
    Result<void> update_project(const std::string& id, const nlohmann::json& data);
    Result<std::int64_t> delete_project(const std::string& id);

    // Items and their secrets: items.cpp.
    Result<std::int64_t> add_item(const std::string& project_id, const nlohmann::json& data,
                                  const std::optional<std::string>& secret);
    Result<void> update_item(std::int64_t id, const nlohmann::json& data,
                             const std::optional<std::string>& secret);
    Result<void> delete_item(std::int64_t id);
    Result<std::string> reveal_secret(std::int64_t id);

  private:
    // The key and the keyring: vault_state.cpp.
    Result<VaultStatus> status_locked_conn();
    // init_vault's work up to its answer.
    Result<void> make_vault();
    // Whether the vault has its meta row, its tables made first.
    Result<bool> is_made();
    // The data folder's lock, or nothing when the folder can't be locked (logged): the meta row
    // is checked again inside the file's write lock anyway.
    std::optional<platform::FolderLock> lock_folder();
    // A copy of the data key; "Хранилище заблокировано" while the vault is locked.
    Result<Key> copy_key();
    // The entry's lock, or nothing when it can't be had in time: it only spares work, since every
    // key is kept in an item of its own before the entry is written (the failure is logged).
    std::unique_ptr<platform::EntryLock> lock_entry();
    // Puts `key` into the keyring entry under the entry's lock (replace_entry).
    Result<void> store_dek_in_credential_store(const Key& key);
    // Puts `key` into an item of its own, then keeps whatever other text the entry holds in an
    // item of its own, then writes `key` into the entry; the caller holds the entry's lock when
    // it can be had.
    Result<void> replace_entry(const Key& key);
    // Keeps `text` in the item named after it; a failure is logged after the phrase `failure`.
    Result<void> keep_apart(std::string_view text, std::string_view failure);
    // The meta row's state, the key check and the stored secrets, all or `secrets_wanted` at
    // most; the caller holds `conn_mutex_` (look_at_vault takes it).
    Result<KeyEvidence> read_key_evidence(std::optional<int> secrets_wanted);
    Result<KeyEvidence> look_at_vault(std::optional<int> secrets_wanted);
    // The keys in the keyring entry, or with `with_kept` in the entry and every kept item; texts
    // that are no key are left out.
    Result<std::vector<Candidate>> keyring_keys(bool with_kept);
    // The index of the candidate that the vault takes, adding the keyring's kept keys to
    // `candidates` when the first look takes none or would bind; nullopt when it takes none. A
    // choice that binds is written under the file's write lock, tried a few times; when it can't
    // be written, the error, and no key is taken.
    Result<std::optional<std::size_t>> take_key(std::vector<Candidate>& candidates);
    // Compare and set: under the file's write lock, writes the key check when it is still the one
    // in `seen` and the choice, made again, binds. nullopt when the check changed meanwhile (of
    // two processes that bind at once, the check written first stands) or the file now takes
    // none: the caller looks again, the keyring included.
    Result<std::optional<std::size_t>> settle_key(std::span<const Candidate> candidates,
                                                  const KeyEvidence& seen);

    std::mutex conn_mutex_;
    Connection conn_;
    std::mutex key_mutex_;
    std::optional<Key> key_;
    std::unique_ptr<platform::CredentialStore> store_;
};

}  // namespace hk::vault
