/*
 * Converts bytes to and from standard Base64 text. Encoding packs each three bytes into four
 * six-bit symbols and pads a short last group with "=". Decoding first checks the whole text
 * against the canonical form, then shifts each symbol's six bits into an accumulator and emits a
 * byte once eight bits are gathered. The decode table is built at compile time from the same
 * alphabet, so both directions agree on symbol values.
 */
#include "codec/base64.hpp"
#include "result.hpp"

#include <array>

namespace hk::codec {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values are 0 to 63, so this marker never collides with one.
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::string_view prefix, unsigned char byte, std::size_t offset) {
    return std::string(prefix) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four symbols for each started group of three bytes: for example, 4 bytes reserve (4+2)/3*4 =
    // 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two symbols whose low 4 bits are zero. For example, 0xff makes n =
    // 0xff0000, which yields symbols 63 and 48 and the text "/w==".
    if (rest == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// The text is read as data symbols followed by a run of "=". Checks, in order: every character
// is a symbol or part of that final run; no "=" stands where the data length allows none; the
// data length is not 4k+1; the last symbol carries no unused bits; the padding is complete.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i < data_len ? kDecode[c] == kInvalid : c != '=') {
            return fail(invalid_symbol("Invalid symbol ", c, i));
        }
    }

    // A tail of 2 symbols carries one byte and a tail of 3 carries two bytes. A tail of 1 has only
    // six bits, so it can never form a byte.
    const std::size_t tail = data_len % 4;
    const std::size_t pad_len = text.size() - data_len;
    const std::size_t needed_pad = tail == 2 ? 2 : tail == 3 ? 1 : 0;
    if (pad_len > needed_pad || (tail == 1 && pad_len > 0)) {
        // Points at the first surplus "=". For example, in "QQ===" the data length is 2 and two
        // "=" are needed, so the error names offset 4.
        const std::size_t offset = data_len + (tail == 1 ? 0 : needed_pad);
        return fail(invalid_symbol("Invalid symbol ", '=', offset));
    }
    if (tail == 1) {
        return fail("Invalid input length: " + std::to_string(text.size()));
    }
    if (tail != 0) {
        const auto last = static_cast<unsigned char>(text[data_len - 1]);
        // Two symbols hold 12 bits but only 8 are used, and three symbols hold 18 bits but only 16
        // are used. The unused low bits must be zero.
        const std::uint8_t unused_mask = tail == 2 ? 0x0f : 0x03;
        if ((kDecode[last] & unused_mask) != 0) {
            return fail(invalid_symbol("Invalid last symbol ", last, data_len - 1));
        }
    }
    // Surplus padding was rejected above, so only missing padding reaches this check, for example
    // "QQ" or "QQ=".
    if (pad_len != needed_pad) return fail("Invalid padding");

    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        // After each emitted byte, bits drops below 8, so only the low bits of acc are read. High
        // bits shifted out of the 32-bit value do not affect the result.
        acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace hk::codec
