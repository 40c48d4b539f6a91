#pragma once

#include <functional>
#include <optional>
#include <string>

#include "result.hpp"
#include "updates/config.hpp"
#include "updates/pending.hpp"
#include "updates/semver.hpp"

namespace hk::updates {

// The answer of a check that found a release, as compact JSON text with the keys in the order
// version, current, notes, date.
std::string update_info_json(const AvailableUpdate& update);

// Asks the release feed for a newer version than `current`. On success stores the outcome in
// `pending` and returns the JSON text to answer with: an UpdateInfo object or "null". On failure
// returns the error text and leaves `pending` as it was. Writes one "[update] " line on stderr.
// Blocks on the network: run it on a worker thread.
Result<std::string> check_update(const UpdaterConfig& config, const SemVer& current,
                                 PendingUpdate& pending);

// Receives each progress message as compact JSON text; failures inside it are the sink's own.
using ProgressSink = std::function<void(const std::string& message)>;

// Takes the pending update, downloads it (reporting progress), verifies its signature and starts
// its installer. The package is fetched over HTTPS only, every redirect included: another
// address is refused with "the update package `<url>` is not an HTTPS address". On success the
// installer is running and the caller must end the process with exit status 0 (from the main loop).
// On failure returns the error text (and writes the
// "[update] install error: " line, except for the empty slot).
Result<void> install_update(PendingUpdate& pending, const ProgressSink& progress);

}  // namespace hk::updates
