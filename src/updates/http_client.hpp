#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hk::updates {

struct HttpOptions {
    std::string accept;                            // value of the Accept header
    std::string user_agent;                        // value of the User-Agent header
    std::optional<std::filesystem::path> ca_file;  // trusted in addition to the system store
    bool https_only = false;                       // refuse plain HTTP, also on redirects
    // A stalled peer must not hang a check or a download forever: a connection attempt gives up
    // after `connect_timeout_s`, and a transfer that moves less than one byte per second for
    // `stall_timeout_s` is aborted. There is no overall limit, so a large download on a slow but
    // live link still finishes.
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;
};

struct HttpResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // a plain decimal Content-Length, else none
    std::string body;                             // only read for a status in 200-299
};

struct HttpError {
    std::string message;
    bool during_body = false;  // the failure came after a 2xx status, while reading the body
};

// Called for each piece of a 2xx body as it arrives, with the total from Content-Length.
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// One GET request with libcurl (proxy variables honoured, certificate and host name verified,
// redirects followed). The body of an answer outside 200-299 is not read.
std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options,
                                                const ChunkFn& on_chunk = {});

// "404 Not Found"; an unknown code gives "<code> <unknown status code>".
std::string status_with_reason(long status);

}  // namespace hk::updates
