/*
 * Runs one libcurl GET for the update service and reports the final status, the Content-Length and
 * how the request failed. http_get builds a Transfer record on its stack and gives its address to
 * the header, body and TLS callbacks. Because a libcurl callback can only report trouble through
 * its return value, those callbacks fill in the response and set flags instead of throwing or
 * passing errors up. on_header refuses an oversized 2xx body from its Content-Length, and
 * receive_body enforces the byte limit as data arrives and feeds each piece to the caller's
 * BodyFn. When curl_easy_perform returns, http_get reads those flags in a fixed order to choose
 * the result.
 */
#include "updates/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/handle.hpp"
#include "result.hpp"

namespace hk::updates {
namespace {

// Only 2xx answers have their body read, counted against the limit or passed to the body function;
// any other status stops the body at its first piece.
bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// The shared state of one request, alive on http_get's stack for the whole curl_easy_perform call.
// The callbacks receive its address as their user pointer and record outcomes in it, and http_get
// reads these back after the transfer.
struct Transfer {
    CURL* curl = nullptr;
    const BodyFn* on_body = nullptr;
    std::optional<std::uint64_t> max_body_bytes;
    HttpResponse response;
    std::uint64_t received = 0;
    bool headers_done = false;  // the final answer's header block has ended
    // Set when a non-2xx answer began sending a body; http_get then returns the response with its
    // status instead of an error.
    bool stopped_for_status = false;
    // Set by either callback when the body would pass max_body_bytes.
    bool too_large = false;
    std::optional<std::string> body_error;  // the error that `on_body` returned
    std::exception_ptr body_exception;      // kept to be rethrown outside libcurl
    // Points into the caller's HttpOptions and stays null without an extra CA; add_ca_file is
    // installed only when it is set.
    const std::filesystem::path* ca_file = nullptr;
};

// Header lines reach on_header with their line end still attached, so " 42\r\n" trims to "42".
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Accepts plain decimal digits only, so "1024" gives 1024, while "", "-1", "1e3" or "12, 12" give
// none. A value too big for 64 bits makes from_chars fail, which also gives none.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim(value);
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

// Called for each header line of every answer in the request, the status line and the blank
// terminator included. Any return other than size * count makes libcurl abort the transfer, which
// is how an oversized body is refused.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a redirect or an interim 1xx): forget the previous one.
        t->response.content_length.reset();
        t->headers_done = false;
    } else if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->response.status = status;
        t->headers_done = true;
        // Example: a 200 with Content-Length 2000000 and max_body_bytes 1048576 sets too_large and
        // stops the transfer before any body byte arrives.
        if (is_success(status) && t->max_body_bytes && t->response.content_length &&
            *t->response.content_length > *t->max_body_bytes) {
            t->too_large = true;
            return 0;  // refused before any of the body is read
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Compared in place: nothing in a libcurl callback may throw, an allocation included.
        constexpr std::string_view kContentLength = "content-length";
        const std::string_view name = line.substr(0, colon);
        const auto same = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        };
        // Header names are case-insensitive and kContentLength is already lower case, so only the
        // received name is folded. A later Content-Length line replaces an earlier one.
        if (std::ranges::equal(name, kContentLength, same)) {
            t->response.content_length = parse_content_length(line.substr(colon + 1));
        }
    }
    return size * count;
}

// Called for each piece of body data. The status is read again here, so an error page from a
// non-2xx answer is stopped at its first piece and never reaches the body function.
size_t receive_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    if (!is_success(status)) {
        t->stopped_for_status = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // For an empty piece, 0 equals its length, so libcurl goes on.
    if (length == 0) return 0;
    // The piece is compared with the room left instead of adding to received, so the sum can't
    // overflow. received never passes the limit, so the subtraction never wraps. Example: with a
    // limit of 100 and 90 received, a 20-byte piece is refused and a 10-byte piece fills the limit
    // exactly.
    if (t->max_body_bytes && length > *t->max_body_bytes - t->received) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += length;
    // With no body function, or an empty one, the bytes are only counted against the limit and
    // then dropped.
    if (!t->on_body || !*t->on_body) return length;
    try {
        auto taken = (*t->on_body)(std::string_view(data, length), t->response.content_length);
        // The function's error text is kept so that http_get returns it as a during-body error.
        if (!taken) {
            t->body_error = std::move(taken.error());
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        // An exception must not unwind through libcurl's C frames.
        t->body_exception = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Adds the extra CA certificate to the connection's trust store, keeping the system's.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
    const auto* t = static_cast<const Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // A file that can't be loaded fails the connection with CURLE_SSL_CACERT_BADFILE; the request
    // then fails rather than going on without the extra CA.
    if (X509_STORE_load_file(store, t->ca_file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// call_once runs curl_global_init a single time per process, however many threads call http_get;
// it runs before the first easy handle is made.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Each call makes its own easy handle, so requests share no connection or libcurl state.
std::expected<HttpResponse, HttpError> http_get(const std::string& url, const HttpOptions& options,
                                                const BodyFn& on_body) {
    global_init();
    platform::Handle<CURL, curl_easy_cleanup> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpError{"could not create an HTTP client", false});

    Transfer t;
    t.curl = curl.get();
    t.on_body = &on_body;
    t.max_body_bytes = options.max_body_bytes;
    if (options.ca_file) t.ca_file = &*options.ca_file;

    // libcurl keeps pointers to the header list and to the error buffer, so both live in this
    // frame until curl_easy_perform returns.
    curl_slist* raw_headers = curl_slist_append(nullptr, ("Accept: " + options.accept).c_str());
    platform::Handle<curl_slist, curl_slist_free_all> headers(raw_headers);
    char error_text[CURL_ERROR_SIZE] = {};
    // The same protocol list also limits redirects, so with https_only a redirect to a plain http
    // address fails instead of being followed.
    const char* protocols = options.https_only ? "https" : "http,https";

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when requests run
    // on threads other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    // A floor of 1 byte per second, held for stall_timeout_s seconds, is what aborts a stalled
    // peer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (options.ca_file) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_ca_file);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
    }

    // One abort can leave several traces, so the checks run in a fixed order. An exception from
    // on_body comes first, then a refused status, then the size limit, then on_body's own error.
    // libcurl's code comes last, because in the earlier cases it only reflects the write error
    // that the callback caused.
    const CURLcode code = curl_easy_perform(c);
    if (t.body_exception) std::rethrow_exception(t.body_exception);
    // A non-2xx answer counts as a completed request whose status the caller must judge;
    // receive_body has already stored that status.
    if (t.stopped_for_status) return t.response;
    if (t.too_large) {
        return std::unexpected(
            HttpError{"the answer is longer than " + std::to_string(*t.max_body_bytes) + " bytes",
                      true, true});
    }
    if (t.body_error) return std::unexpected(HttpError{std::move(*t.body_error), true, false});
    if (code != CURLE_OK) {
        // Uses libcurl's detailed text when it wrote one into the buffer, else the generic text
        // for the code.
        std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        // True when a 2xx header block had ended, such as a connection reset halfway through a
        // package, so a broken download can be told apart from a failed connection.
        const bool during_body = t.headers_done && is_success(t.response.status);
        return std::unexpected(HttpError{std::move(message), during_body, false});
    }
    // The final code is read again on success, because with an empty body receive_body never ran.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    return t.response;
}

// Searches the table in order. An unlisted code such as 299 gives "299 <unknown status code>".
std::string status_with_reason(long status) {
    struct Reason {
        long code;
        std::string_view text;
    };
    static constexpr Reason kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& r : kReasons) {
        if (r.code == status) return std::to_string(status) + ' ' + std::string(r.text);
    }
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace hk::updates
