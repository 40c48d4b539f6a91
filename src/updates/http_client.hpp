#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace hk::updates {

struct HttpOptions {
    std::string accept;                            // value of the Accept header
    std::string user_agent;                        // value of the User-Agent header
    std::optional<std::filesystem::path> ca_file;  // trusted in addition to the system store
    bool https_only = false;                       // refuse plain HTTP, also on redirects
    // A stalled peer must not hang a check or a download forever: a connection attempt gives up
    // after `connect_timeout_s`, and a transfer that moves less than one byte per second for
    // `stall_timeout_s` is aborted. A peer that trickles just fast enough is ended by `deadline`,
    // the limit for the whole request, redirects included (zero: none).
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;
    std::chrono::milliseconds deadline{0};
    // A 2xx body longer than this is refused: at once when Content-Length says so, else as soon as
    // the bytes received pass it.
    std::optional<std::uint64_t> max_body_bytes;
};

struct HttpResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // a plain decimal Content-Length, else none
};

struct HttpError {
    std::string message;
    bool during_body = false;  // the failure came after a 2xx status, while reading the body
    bool too_large = false;    // the body was longer than `max_body_bytes`
};

// Receives each piece of a 2xx body as it arrives, with the total from Content-Length. An error
// ends the transfer and becomes the request's error; an exception is rethrown from http_get.
using BodyFn =
    std::function<Result<void>(std::string_view piece, std::optional<std::uint64_t> total)>;

// One GET request with libcurl (proxy variables honoured, certificate and host name verified,
// redirects followed). The body of an answer outside 200-299 is not read.
std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options,
                                                const BodyFn& on_body = {});

// "404 Not Found"; an unknown code gives "<code> <unknown status code>".
std::string status_with_reason(long status);

}  // namespace hk::updates
