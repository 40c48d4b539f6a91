#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace hk::platform {

// How long a caller waits for the entry's lock: a stopped process (a terminal's Ctrl+Z, a
// debugger) may hold it without end.
inline constexpr std::chrono::milliseconds kEntryLockPatience{3000};

// Held while one read, keep and write of the entry runs: every other one waits until it goes
// away, in this process and in this user's other HoardKit processes alike. It only spares work:
// every key is kept in an item of its own before the entry is written, so an entry written
// without it loses no key.
class EntryLock {
  public:
    virtual ~EntryLock();
};

// The credential entry that holds the data key as Base64 text, and beside it the items that keep
// what the entry held before: earlier keys, or texts that are no key. Nothing in the program
// removes an item.
class CredentialStore {
  public:
    virtual ~CredentialStore();
    // The entry's text; nullopt when there is no entry; an error text when the store can't be
    // read (also when it stays locked), which never counts as no entry.
    virtual Result<std::optional<std::string>> read() = 0;
    // Replaces the entry's text as a whole.
    virtual Result<void> write(std::string_view secret) = 0;
    // Stores `secret` in an item of its own, whose user name is the entry's followed by "." and
    // `tag`; a later keep with the same tag replaces that item.
    virtual Result<void> keep(std::string_view tag, std::string_view secret) = 0;
    // The texts of the entry and of every kept item, in no particular order.
    virtual Result<std::vector<std::string>> read_all() = 0;
    // Waits for the entry's lock, kEntryLockPatience at most, and holds it while the answer lives;
    // the error text says why it was not had (another holder kept it longer, or a lock file that
    // can't be used).
    virtual Result<std::unique_ptr<EntryLock>> lock_entry() = 0;
};

// The desktop's Secret Service (libsecret): items in the default collection with the attribute
// service="HoardKit"; the entry's username is "data-encryption-key". Its entry lock is the
// UserLock of all this user's HoardKit processes.
std::unique_ptr<CredentialStore> make_secret_service_store();
// An in-process store that starts empty, with a lock of its own (test host).
std::unique_ptr<CredentialStore> make_memory_store();
// A store that refuses every write and has nothing to read (test host).
std::unique_ptr<CredentialStore> make_refusing_store();

}  // namespace hk::platform
