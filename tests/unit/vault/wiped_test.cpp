#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "vault/cipher.hpp"
#include "vault/wiped.hpp"

namespace hk::vault {
namespace {

// The bytes that an object leaves in its memory once destroyed. It lives in a byte array of
// ours, which outlives it, so reading them afterwards is well defined.
template <class T>
class Storage {
  public:
    template <class... Args>
    T& make(Args&&... args) {
        return *new (bytes_) T(std::forward<Args>(args)...);
    }
    void destroy(T& object) { object.~T(); }
    bool holds(std::string_view text) const {
        const std::string_view all(reinterpret_cast<const char*>(bytes_), sizeof bytes_);
        return all.find(text) != std::string_view::npos;
    }
    bool all_zero() const {
        return std::all_of(std::begin(bytes_), std::end(bytes_),
                           [](unsigned char b) { return b == 0; });
    }

  private:
    alignas(T) unsigned char bytes_[sizeof(T)] = {};
};

TEST(Wiped, KeyClearsItsBytesWhenItGoesAway) {
    Storage<Key> storage;
    Key& key = storage.make();
    key.fill(0xa5);
    ASSERT_FALSE(storage.all_zero());
    storage.destroy(key);
    EXPECT_TRUE(storage.all_zero());
}

// A short text sits inside the string object itself, so what it leaves there can be seen. A
// moved-from string clears only its first character unless it is wiped.
TEST(Wiped, TextLeavesNoCopyBehind) {
    const std::string secret = "pw:ab12";
    const std::string rest = secret.substr(1);

    Storage<WipedText> own;
    WipedText& text = own.make(std::string(secret));
    ASSERT_TRUE(own.holds(secret));
    own.destroy(text);
    EXPECT_FALSE(own.holds(rest));

    Storage<std::string> taken;
    std::string& source = taken.make(secret);
    const WipedText holder(std::move(source));
    EXPECT_EQ(holder.str(), secret);
    EXPECT_FALSE(taken.holds(rest));
    taken.destroy(source);

    Storage<WipedText> moved;
    WipedText& first = moved.make(std::string(secret));
    const WipedText second(std::move(first));
    EXPECT_EQ(second.str(), secret);
    EXPECT_FALSE(moved.holds(rest));
    moved.destroy(first);
}

}  // namespace
}  // namespace hk::vault
