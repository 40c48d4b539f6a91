/*
 * Implements the two update commands: checking the configured endpoints for a newer release, and
 * installing the release that the check found. check_update validates the configuration, runs
 * run_check, answers with JSON or "null" and stores the outcome in a PendingUpdate. install_update
 * takes the stored update out, so each installation needs a check before it, and a second install
 * without a new check fails. Installation downloads the package into a private temporary folder,
 * verifies its minisign signature against the configured key and the expected version, extracts
 * the installer with write_installer and starts it detached. Both commands turn allocation
 * failures into error results.
 */
#include "updates/update_commands.hpp"

#include <new>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"
#include "result.hpp"
#include "updates/http_client.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"

namespace hk::updates {
namespace {

void diagnostic(const std::string& line) {
    platform::diagnostic("update", line);
}

std::string user_agent(const SemVer& current) {
    return "HoardKit/" + current.to_string();
}

constexpr std::string_view kNoManifest = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kPackageTooLarge = "the update package is too large";

// A feed can make an allocation fail (a huge but valid manifest, say): that is the check's or the
// installation's error, not the end of the program.
template <class F>
auto out_of_memory_as_error(const F& f) -> decltype(f()) {
    // Only std::bad_alloc is caught; any other exception still propagates.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the update");
    }
}

// Refuses an address that is not HTTPS; `what` names it in the text.
Result<void> require_https(std::string_view what, const std::string& address) {
    if (address.starts_with("https://")) return {};
    return fail(std::string(what) + " `" + address + "` is not an HTTPS address");
}

// What the checker needs before it asks anything.
Result<void> validate(const UpdaterConfig& config) {
    if (config.endpoints.empty()) {
        return fail("Updater does not have any endpoints set.");
    }
    for (const auto& endpoint : config.endpoints) {
        if (auto https = require_https("the update endpoint", endpoint); !https) return https;
    }
    return {};
}

// Asks the endpoints in order; the outcome is a found update, no update, or an error.
Result<std::optional<AvailableUpdate>> run_check(const UpdaterConfig& config,
                                                 const SemVer& current) {
    // The same HTTPS-only options serve every endpoint, with the manifest limits bounding both
    // time and body size.
    HttpOptions options;
    options.accept = "application/json";
    options.user_agent = user_agent(current);
    options.ca_file = config.ca_file;
    options.https_only = true;
    options.deadline = config.limits.manifest.deadline;
    options.max_body_bytes = config.limits.manifest.max_bytes;

    std::optional<std::string> latest_error;
    std::optional<ReleaseManifest> manifest;
    for (const auto& endpoint : config.endpoints) {
        std::string text;
        // The whole body is gathered before parsing; max_body_bytes bounds how much can
        // accumulate.
        auto response = http_get(endpoint, options, [&](std::string_view piece, auto) {
            text.append(piece);
            return Result<void>();
        });
        if (!response) {
            // A body that is too large, or a failure during the body, ends the check at once. Only
            // a failure before the body falls through to the next endpoint.
            if (response.error().too_large) return fail(std::string(kNoManifest));
            if (response.error().during_body) return fail(response.error().message);
            latest_error = response.error().message;
            continue;
        }
        // A 204 means the server has no update, which ends the check without asking later
        // endpoints.
        if (response->status == 204) return std::nullopt;
        // Any other non-2xx status moves on without recording an error, so if every endpoint
        // answers that way the check ends with kNoManifest.
        if (response->status < 200 || response->status > 299) continue;

        // Copying a parsed value recurses once per level, so a body nested deeper than any
        // manifest is refused while it is read.
        constexpr int kMaxNesting = 64;
        bool too_deep = false;
        // Once any event goes deeper than kMaxNesting, the flag stays set and the callback returns
        // false for every later event, so those values are discarded. The flag is then checked
        // after parsing.
        const auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            too_deep = too_deep || depth > kMaxNesting;
            return !too_deep;
        };
        nlohmann::json body;
        try {
            body = nlohmann::json::parse(text, limit);
        } catch (const nlohmann::json::exception& e) {
            // Malformed JSON fails the check outright, while a body that parses but fails
            // parse_manifest lets the next endpoint be tried.
            return fail("error decoding response body: " + std::string(e.what()));
        }
        if (too_deep) {
            return fail("error decoding response body: nested deeper than " +
                        std::to_string(kMaxNesting) + " levels");
        }
        auto parsed = parse_manifest(body);
        if (!parsed) {
            latest_error = parsed.error();
            continue;
        }
        manifest = std::move(*parsed);
        // A valid manifest clears any error from earlier endpoints, so success at a later endpoint
        // wins.
        latest_error.reset();
        break;
    }
    // latest_error is set when some endpoint failed before its body or with a bad manifest, and no
    // later endpoint produced a manifest.
    if (latest_error) return fail(*latest_error);
    if (!manifest) return fail(std::string(kNoManifest));
    // Only a strictly greater version counts; an equal or older one means no update. Build
    // metadata takes part, so 1.2.0+2 is newer than 1.2.0+1.
    if (!(manifest->version > current)) return std::nullopt;

    // Failing to pick this platform's download fails the whole check rather than reporting no
    // update.
    auto download = download_for_platform(*manifest);
    if (!download) return error_of(download);
    // The key, CA file and package limits are copied from the configuration, so installation needs
    // nothing but this record.
    return AvailableUpdate{
        .version = std::move(manifest->version),
        .current = current,
        .notes = std::move(manifest->notes),
        .date = std::move(manifest->date),
        .download_url = std::move(download->url),
        .signature = std::move(download->signature),
        .pubkey = config.pubkey,
        .ca_file = config.ca_file,
        .package_limits = config.limits.package,
    };
}

// Gives JSON null when the server sent no total size.
std::string total_json(std::optional<std::uint64_t> total) {
    return total ? std::to_string(*total) : "null";
}

// The folder of one installation: the package and the installer are written into it. It is
// removed unless the installer was started from it, so a failed attempt leaves nothing behind.
class UpdateFolder {
  public:
    static Result<UpdateFolder> create() {
        auto path = platform::make_private_temp_folder("hoardkit-update-");
        if (!path) return error_of(path);
        return UpdateFolder(std::move(*path));
    }
    // Moving empties the source's path, so only the moved-to object removes the folder.
    UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    UpdateFolder& operator=(UpdateFolder&&) = delete;
    // Removal errors are ignored. An empty path means the folder was kept or moved away, so
    // nothing is removed.
    ~UpdateFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    // Clearing the path makes the destructor leave the folder in place.
    void keep() { path_.clear(); }

  private:
    explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Downloads the package of `update` into `file`, reporting progress as it arrives.
Result<void> download(const AvailableUpdate& update, platform::NewFile& file,
                      const ProgressSink& progress) {
    const auto send = [&](const std::string& message) {
        if (!progress) return;
        try {
            progress(message);
        } catch (...) {
            // A gone or failing channel never stops the installation.
        }
    };

    HttpOptions options;
    options.accept = "application/octet-stream";
    options.user_agent = user_agent(update.current);
    options.ca_file = update.ca_file;
    options.https_only = true;
    options.deadline = update.package_limits.deadline;
    options.max_body_bytes = update.package_limits.max_bytes;

    std::uint64_t downloaded = 0;
    bool started = false;
    // Each piece is written before progress is reported. "started" is sent once, with the first
    // piece, and every piece, the first included, then sends the running "chunk" total. A write
    // failure is returned to http_get.
    const BodyFn store = [&](std::string_view piece, std::optional<std::uint64_t> total) {
        if (auto written = file.write(piece); !written) return written;
        if (!started) {
            started = true;
            send(R"({"event":"started","total":)" + total_json(total) + "}");
        }
        downloaded += piece.size();
        send(R"({"event":"chunk","downloaded":)" + std::to_string(downloaded) + R"(,"total":)" +
             total_json(total) + "}");
        return Result<void>();
    };

    auto response = http_get(update.download_url, options, store);
    if (!response) {
        // Unlike the check, any transfer error ends the installation; an oversized body gets a
        // fixed message.
        if (response.error().too_large) return fail(std::string(kPackageTooLarge));
        return fail(response.error().message);
    }
    if (response->status < 200 || response->status > 299) {
        return fail("Download request failed with status: " + status_with_reason(response->status));
    }
    // The file is closed only after a 2xx status and before "finished" is sent, so a failure when
    // closing fails the download.
    if (auto closed = file.close(); !closed) return closed;
    send(R"({"event":"finished"})");
    return {};
}

// Downloads, verifies and starts the installer of `update`. The package goes to a file as it
// arrives and is verified and unpacked from there, so its size costs no memory.
Result<void> download_and_install(const AvailableUpdate& update, const ProgressSink& progress) {
    // The address comes from the manifest, which validate never saw, so it is checked here.
    if (auto https = require_https("the update package", update.download_url); !https) {
        return https;
    }
    auto folder = UpdateFolder::create();
    if (!folder) return error_of(folder);
    const std::filesystem::path package_path = folder->path() / "package";
    const std::filesystem::path installer_path = folder->path() / "hoardkit-installer";
    {
        // The file is readable and writable by the owner only, and it goes out of scope before the
        // package is mapped below.
        auto file = platform::NewFile::create(
            package_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (!file) return error_of(file);
        if (auto downloaded = download(update, *file, progress); !downloaded) return downloaded;
    }
    {
        // The mapping is released at the end of this block, before the package file is removed.
        auto package = platform::MappedFile::open(package_path);
        if (!package) return error_of(package);
        // Verification comes before extraction, so an unverified package is never unpacked or
        // started.
        if (auto ok =
                verify_minisign(package->bytes(), update.pubkey, update.signature, update.version);
            !ok) {
            return ok;
        }
        // The package size limit also caps each archive entry.
        if (auto written =
                write_installer(package->bytes(), installer_path, update.package_limits.max_bytes);
            !written) {
            return written;
        }
    }
    std::error_code ignored;
    // The package is no longer needed once the installer exists, and a failure to remove it is
    // ignored.
    std::filesystem::remove(package_path, ignored);
    // The installer runs unattended, in a session of its own so that it outlives us, and starts
    // the new version when it is done.
    if (auto started = platform::spawn_detached(
            installer_path.string(), {"/P", "/UPDATE", "/R", "/ARGS"}, {.own_session = true});
        !started) {
        return started;
    }
    // Only a started installer keeps the folder. Every earlier return leaves the folder to be
    // deleted with everything in it.
    folder->keep();
    return {};
}

}  // namespace

// Missing notes or date become JSON null; ordered_json keeps the keys in insertion order.
std::string update_info_json(const AvailableUpdate& update) {
    nlohmann::ordered_json info;
    info["version"] = update.version.to_string();
    info["current"] = update.current.to_string();
    info["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nullptr;
    info["date"] = update.date ? nlohmann::ordered_json(*update.date) : nullptr;
    return info.dump();
}

Result<std::string> check_update(const UpdaterConfig& config, const SemVer& current,
                                 PendingUpdate& pending) {
    if (auto valid = validate(config); !valid) return error_of(valid);

    auto outcome = out_of_memory_as_error([&] { return run_check(config, current); });
    if (!outcome) {
        diagnostic("check error: " + outcome.error());
        return error_of(outcome);
    }
    // The answer stays "null" when no newer release was found.
    std::string answer = "null";
    if (*outcome) {
        answer = update_info_json(**outcome);
        diagnostic("check: " + (*outcome)->version.to_string());
    } else {
        diagnostic("check: нет новой версии");
    }
    // The outcome replaces any earlier pending update, even when it holds nothing. A failed check
    // returns before this line and leaves the earlier pending update in place.
    pending.replace(std::move(*outcome));
    return answer;
}

Result<void> install_update(PendingUpdate& pending, const ProgressSink& progress) {
    // take empties the slot first, so a failed installation needs a new check before another
    // attempt.
    std::optional<AvailableUpdate> update = pending.take();
    if (!update) return fail("Сначала проверьте обновления");
    auto result = out_of_memory_as_error([&] { return download_and_install(*update, progress); });
    if (!result) diagnostic("install error: " + result.error());
    return result;
}

}  // namespace hk::updates
