#include "updates/update_commands.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "updates/http_client.hpp"
#include "updates/installer_start.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"

namespace hk::updates {
namespace {

void diagnostic(const std::string& line) {
    const std::string text = "[update] " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string user_agent(const SemVer& current) {
    return "HoardKit/" + current.to_string();
}

// What the checker needs before it asks anything.
std::expected<void, std::string> validate(const UpdaterConfig& config) {
    if (config.endpoints.empty()) {
        return std::unexpected(std::string("Updater does not have any endpoints set."));
    }
    for (const auto& endpoint : config.endpoints) {
        if (!endpoint.starts_with("https://")) {
            return std::unexpected("the update endpoint `" + endpoint +
                                   "` is not an HTTPS address");
        }
    }
    return {};
}

// Asks the endpoints in order; the outcome is a found update, no update, or an error.
std::expected<std::optional<AvailableUpdate>, std::string> run_check(const UpdaterConfig& config,
                                                                     const SemVer& current) {
    HttpOptions options;
    options.accept = "application/json";
    options.user_agent = user_agent(current);
    options.ca_file = config.ca_file;
    options.https_only = true;

    std::optional<std::string> latest_error;
    std::optional<ReleaseManifest> manifest;
    for (const auto& endpoint : config.endpoints) {
        auto response = http_get(endpoint, options);
        if (!response) {
            if (response.error().during_body) return std::unexpected(response.error().message);
            latest_error = response.error().message;
            continue;
        }
        if (response->status == 204) return std::nullopt;
        if (response->status < 200 || response->status > 299) continue;

        // Copying a parsed value recurses once per level, so a body nested deeper than any
        // manifest is refused while it is read.
        constexpr int kMaxNesting = 64;
        bool too_deep = false;
        const auto limit = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            too_deep = too_deep || depth > kMaxNesting;
            return !too_deep;
        };
        nlohmann::json body;
        try {
            body = nlohmann::json::parse(response->body, limit);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected("error decoding response body: " + std::string(e.what()));
        }
        if (too_deep) {
            return std::unexpected("error decoding response body: nested deeper than " +
                                   std::to_string(kMaxNesting) + " levels");
        }
        auto parsed = parse_manifest(body);
        if (!parsed) {
            latest_error = parsed.error();
            continue;
        }
        manifest = std::move(*parsed);
        latest_error.reset();
        break;
    }
    if (latest_error) return std::unexpected(*latest_error);
    if (!manifest) {
        return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
    }
    if (!(manifest->version > current)) return std::nullopt;

    auto download = download_for_platform(*manifest);
    if (!download) return std::unexpected(download.error());
    return AvailableUpdate{
        .version = std::move(manifest->version),
        .current = current,
        .notes = std::move(manifest->notes),
        .date = std::move(manifest->date),
        .download_url = std::move(download->url),
        .signature = std::move(download->signature),
        .pubkey = config.pubkey,
        .ca_file = config.ca_file,
    };
}

std::string total_json(std::optional<std::uint64_t> total) {
    return total ? std::to_string(*total) : "null";
}

// Downloads, verifies and starts the installer of `update`.
std::expected<void, std::string> download_and_install(const AvailableUpdate& update,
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

    std::uint64_t downloaded = 0;
    bool started = false;
    const ChunkFn report_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        if (!started) {
            started = true;
            send(R"({"event":"started","total":)" + total_json(total) + "}");
        }
        downloaded += length;
        send(R"({"event":"chunk","downloaded":)" + std::to_string(downloaded) + R"(,"total":)" +
             total_json(total) + "}");
    };

    auto response = http_get(update.download_url, options, report_chunk);
    if (!response) return std::unexpected(response.error().message);
    if (response->status < 200 || response->status > 299) {
        return std::unexpected("Download request failed with status: " +
                               status_with_reason(response->status));
    }
    send(R"({"event":"finished"})");

    if (auto ok = verify_minisign(response->body, update.pubkey, update.signature, update.version);
        !ok) {
        return std::unexpected(ok.error());
    }
    auto installer = installer_from_package(response->body);
    if (!installer) return std::unexpected(installer.error());
    // The installer runs unattended and starts the new version when it is done.
    auto path = start_installer(*installer, {"/P", "/UPDATE", "/R", "/ARGS"});
    if (!path) return std::unexpected(path.error());
    return {};
}

}  // namespace

std::string update_info_json(const AvailableUpdate& update) {
    nlohmann::ordered_json info;
    info["version"] = update.version.to_string();
    info["current"] = update.current.to_string();
    info["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nullptr;
    info["date"] = update.date ? nlohmann::ordered_json(*update.date) : nullptr;
    return info.dump();
}

std::expected<std::string, std::string> check_update(const UpdaterConfig& config,
                                                     const SemVer& current,
                                                     PendingUpdate& pending) {
    if (auto valid = validate(config); !valid) return std::unexpected(valid.error());

    auto outcome = run_check(config, current);
    if (!outcome) {
        diagnostic("check error: " + outcome.error());
        return std::unexpected(outcome.error());
    }
    std::string answer = "null";
    if (*outcome) {
        answer = update_info_json(**outcome);
        diagnostic("check: " + (*outcome)->version.to_string());
    } else {
        diagnostic("check: нет новой версии");
    }
    pending.replace(std::move(*outcome));
    return answer;
}

std::expected<void, std::string> install_update(PendingUpdate& pending,
                                                const ProgressSink& progress) {
    std::optional<AvailableUpdate> update = pending.take();
    if (!update) return std::unexpected(std::string("Сначала проверьте обновления"));
    auto result = download_and_install(*update, progress);
    if (!result) diagnostic("install error: " + result.error());
    return result;
}

}  // namespace hk::updates
