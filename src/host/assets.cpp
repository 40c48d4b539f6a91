/*
 * Serves embedded assets: each is stored Brotli-compressed in a key-sorted table and decoded in
 * full on lookup. Content types come from the key's suffix. The table's script hashes for a page
 * are added to the script-src directive of the Content-Security-Policy text, and that directive is
 * created when it is absent.
 */
#include "host/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "platform/handle.hpp"

namespace hk::host {

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
    platform::Handle<BrotliDecoderState, BrotliDecoderDestroyInstance> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::string out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::uint8_t buffer[16384];
    // Decodes in 16 KiB rounds and appends each round's output. All input is handed over at once,
    // so a request for more input means the stream is cut short.
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or the stream ends too early
    }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    // This is a binary search, so entries_ must be sorted by key in ascending order or lookups
    // miss.
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key) return std::nullopt;
    return brotli_decode(it->brotli);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page) const {
    // Global hashes come first, then those of every entry whose page equals the argument.
    std::vector<std::string> hashes(global_hashes_.begin(), global_hashes_.end());
    for (const PageHashes& p : page_hashes_) {
        if (p.page == page) hashes.insert(hashes.end(), p.hashes.begin(), p.hashes.end());
    }
    return hashes;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
    };
    // The first suffix that matches wins, and keys with none of these suffixes are served as raw
    // bytes.
    for (const auto& [ext, type] : kTypes) {
        if (key.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view base, const std::vector<std::string>& hashes) {
    std::string extra;
    for (const std::string& h : hashes) extra += " " + h;
    std::string policy(base);
    // Directives are separated by ';'; find one whose name is script-src.
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string::npos) end = policy.size();
        std::size_t name_at = policy.find_first_not_of(' ', start);
        // The name must be exactly script-src followed by a space or the directive's end, so
        // script-src-elem is not matched. For example, "default-src 'self'; script-src 'self'"
        // with hash 'h' becomes "default-src 'self'; script-src 'self' 'h'".
        if (name_at < end && policy.compare(name_at, 10, "script-src") == 0 &&
            (name_at + 10 == end || policy[name_at + 10] == ' ')) {
            policy.insert(end, extra);
            return policy;
        }
        start = end + 1;
    }
    // When there is no script-src directive, one is added that allows self plus the hashes; an
    // empty base yields only that directive.
    if (!policy.empty()) policy += "; ";
    policy += "script-src 'self'" + extra;
    return policy;
}

}  // namespace hk::host
