// The command dispatcher behind the host: any command name with any payload (JSON, or raw bytes)
// is answered exactly once, at once or (init_vault) from its task through the main loop, with
// {"ok":<value>} or {"err":<text>}; a name that is no command gets "Command <name> not found".
// The vault is a real SQLite file with an in-memory key store, unlocked, and made anew now and
// then so that it stays small; a refused call must leave its file byte for byte as it was.
// Commands that start programs, show notifications or reach the network are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "check.hpp"
#include "embedded/ui_assets.hpp"
#include "host/app.hpp"
#include "lib/context.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "platform/credential_store.hpp"
#include "vault/database.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRunsPerVault = 2000;
constexpr std::string_view kLeftOut[] = {"reveal_path", "open_in_editor", "notify", "check_update",
                                         "install_update"};

struct Harness {
    fs::path folder;
    std::unique_ptr<hk::host::App> app;
    int runs = 0;
};

Harness& harness() {
    static Harness h;
    return h;
}

std::vector<std::string> dispatch(std::string_view name, hk::host::Payload payload) {
    std::vector<std::string> answers;
    hk::host::Call call{
        std::string(name), std::move(payload), *harness().app,
        hk::host::Responder([&](std::string envelope) { answers.push_back(std::move(envelope)); }),
        nullptr};
    harness().app->dispatch(call);
    // A task's answer comes through the main loop; one that never comes is the fuzzer's timeout.
    while (answers.empty()) g_main_context_iteration(nullptr, TRUE);
    return answers;
}

void fresh_vault() {
    Harness& h = harness();
    h.app.reset();
    fs::remove_all(h.folder);
    auto conn = hk::vault::open_vault_db_in(h.folder);
    HK_FUZZ_CHECK(conn.has_value());
    auto context = hk::lib::build_app_context(hk::embedded::ui_assets());
    HK_FUZZ_CHECK(context.has_value());
    hk::host::AppBuilder builder = hk::lib::assemble_app({
        .connection = std::move(*conn),
        .credentials = hk::platform::make_memory_store(),
        .package = std::move(context->package),
    });
    h.app = builder.build(hk::host::AppContext{});
    const auto answers = dispatch("init_vault", json::object());
    HK_FUZZ_CHECK(answers.size() == 1 && answers[0].starts_with("{\"ok\":"));
    h.runs = 0;
}

std::string vault_bytes() {
    std::ifstream file(harness().folder / "vault.db", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool is_command(std::string_view name) {
    for (const auto& command : hk::lib::command_table()) {
        if (command.name == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs where there is one: every command that writes ends with a sync of the file.
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/hk-fuzz-dispatcher.XXXXXX";
    const char* root = mkdtemp(pattern.data());
    HK_FUZZ_CHECK(root != nullptr);
    harness().folder = fs::path(root) / "data";
    std::atexit([] { fs::remove_all(harness().folder.parent_path()); });
    fresh_vault();
    return 0;
}

// Input: a selector byte, then the name up to the first line feed, then the payload. An even
// selector names a command from the table by the second byte instead; a selector with bit 1 set
// sends the payload as raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string name;
    if (data[0] % 2 == 0) {
        const auto table = hk::lib::command_table();
        name = table[data[1] % table.size()].name;
        rest.remove_prefix(1);
    } else {
        const std::size_t end = rest.find('\n');
        name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    for (std::string_view left_out : kLeftOut) {
        if (name == left_out) return 0;
    }

    hk::host::Payload payload;
    if (data[0] & 2) {
        payload = hk::host::RawBytes{std::vector<std::uint8_t>(rest.begin(), rest.end())};
    } else {
        json value = json::parse(rest, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return 0;
        payload = std::move(value);
    }

    if (++harness().runs > kRunsPerVault) fresh_vault();
    const std::string before = vault_bytes();
    const auto answers = dispatch(name, std::move(payload));
    HK_FUZZ_CHECK(answers.size() == 1);
    const json envelope = json::parse(answers[0], nullptr, /*allow_exceptions=*/false);
    HK_FUZZ_CHECK(envelope.is_object() && envelope.size() == 1);
    if (envelope.contains("err")) {
        HK_FUZZ_CHECK(envelope["err"].is_string());
        HK_FUZZ_CHECK(vault_bytes() == before);  // a refused call leaves the file as it was
        if (!is_command(name)) {
            // Bytes of the name that are no UTF-8 come back as U+FFFD.
            const json expected =
                json::parse(json("Command " + name + " not found")
                                .dump(-1, ' ', false, json::error_handler_t::replace));
            HK_FUZZ_CHECK(envelope["err"] == expected);
        }
    } else {
        HK_FUZZ_CHECK(envelope.contains("ok") && is_command(name));
    }
    return 0;
}
