#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace hk::vault {

// Key material and typed passwords, once the program reads them as such, live in these two types:
// each clears its memory when it goes away, so no copy they release stays readable. The call that
// brings a typed password has copies of its own that are not cleared: the bridge's message text
// and the parsed payload hold it unwiped until they are released after the call.

// Fixed-size secret bytes (a data key, a password key).
template <std::size_t N>
struct WipedBytes : std::array<std::uint8_t, N> {
    ~WipedBytes() { OPENSSL_cleanse(this->data(), N); }
};

// A secret text (a password, the Base64 text of a key). It cannot grow, so its buffer never
// moves and leaves no copy behind; a moved-from string is cleared as well.
class WipedText {
  public:
    explicit WipedText(std::string&& text) : text_(std::move(text)) { wipe(text); }
    WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    WipedText& operator=(WipedText&&) = delete;
    ~WipedText() { wipe(text_); }

    const std::string& str() const { return text_; }

  private:
    // The whole buffer, including bytes past the end that an earlier, longer text may have left.
    static void wipe(std::string& text) noexcept {
        text.resize(text.capacity());
        OPENSSL_cleanse(text.data(), text.size());
        text.clear();
    }

    std::string text_;
};

}  // namespace hk::vault
