#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "updates/semver.hpp"

namespace hk::updates {

// Verifies `data` against a minisign signature.
// `pubkey_b64`: Base64 of the public key file (its comment line and its key line).
// `signature_b64`: Base64 of the signature file (untrusted comment, signature, trusted comment,
// global signature). Both the signature over the data (Ed25519 over the data itself, or over its
// BLAKE2b-512 hash for the prehashed form) and the global signature over the trusted comment must
// verify, with the key id of the public key. When the trusted comment has a tab-separated field
// "version:<v>", <v> must be `release` (else the caller may be installing another release).
Result<void> verify_minisign(std::string_view data, std::string_view pubkey_b64,
                             std::string_view signature_b64, const SemVer& release);

}  // namespace hk::updates
