#include <atomic>
#include <thread>

#include "vault_fixture.hpp"

namespace hk::vault {
namespace {

using namespace test_support;

// The connection has no mutex of its own, so only VaultState's locks keep callers on several
// threads from corrupting it; the key slot is read while other threads refill it.
TEST_F(VaultTest, CallersOnSeveralThreadsAreSerialised) {
    init();
    ASSERT_TRUE(vault->add_project({{"name", "shared"}, {"id", "p"}}));
    constexpr int kItems = 150;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    const auto check = [&](bool ok) { failures += ok ? 0 : 1; };

    std::thread writer([&] {
        for (int i = 0; i < kItems; ++i) {
            auto id = vault->add_item("p", {{"n", i}}, "secret-" + std::to_string(i));
            check(id.has_value());
            if (id) check(vault->reveal_secret(*id).value_or("") == "secret-" + std::to_string(i));
        }
        writing = false;
    });
    std::thread reader([&] {
        while (writing) {
            auto listed = vault->list_projects();
            check(listed &&
                  !nlohmann::json::parse(listed->json_text, nullptr, false).is_discarded());
        }
    });
    std::thread unlocker([&] {
        while (writing) {
            check(vault->unlock_auto().value_or(false));
            auto status = vault->vault_status();
            check(status && status->unlocked && status->initialized);
        }
    });
    writer.join();
    reader.join();
    unlocker.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(listing()[0]["items"].size(), static_cast<std::size_t>(kItems));
}

}  // namespace
}  // namespace hk::vault
