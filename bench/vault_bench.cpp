// Vault operations on a register of 1,000 projects with 20 items each, a secret on every third
// item, shaped like the page's sample register; the automatic unlock on the same register with a
// secret on every item.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/handle.hpp"
#include "vault/cipher.hpp"
#include "vault/vault_state.hpp"

namespace {

using hk::vault::VaultState;
using nlohmann::json;

// The shared register holds 1,000 × 20 = 20,000 items. A secret goes on each i with i % 3 == 0,
// which is i = 0, 3, …, 18, seven per project, so the register carries 7,000 secrets.
constexpr int kProjects = 1000;
constexpr int kItemsPerProject = 20;

// Builds item i of project p. The name, account and panel fields embed "p-i", so every item's text
// differs; for example, p=5 and i=12 give "5-12".
json make_item(int p, int i) {
    static const char* kTypes[] = {"domain", "hosting", "account", "repo",    "ssl",
                                   "apikey", "db",      "backup",  "channel", "env"};
    const std::string n = std::to_string(p) + "-" + std::to_string(i);
    // "exp" is a date only for even i, with day 10+i ranging from 10 to 28; for odd i it is JSON
    // null.
    json item = {
        {"type", kTypes[i % 10]},
        {"name", "Запись " + n + " · lavka-chaya.ru"},
        {"sub", "ДоменПорт · автопродление вкл."},
        {"exp", i % 2 == 0 ? json("2026-11-" + std::to_string(10 + i)) : json()},
        {"fields",
         {{"Регистратор", "ДоменПорт"},
          {"Аккаунт", "admin" + n + "@lavka-chaya.ru"},
          {"NS", "ns1.hostpark.ru, ns2.hostpark.ru"},
          {"Панель", "https://panel.hostpark.ru/" + n},
          {"Истекает", "2026-11-27"}}},
    };
    // i % 10 == 8 picks type "channel" (kTypes[8]), and only those items get the chat fields,
    // which is two per project (i = 8 and 18).
    if (i % 10 == 8) {
        item["platform"] = "telegram";
        item["members"] = 6;
        item["note"] = "Согласовали баннер на главную";
        item["time"] = "13:20";
        item["unread"] = 2;
    }
    if (i % 3 == 0) item["secret"] = "Kx7-mP2q-Rw9t-Lz4!-" + n;
    return item;
}

json make_register() {
    json projects = json::array();
    for (int p = 0; p < kProjects; ++p) {
        json items = json::array();
        for (int i = 0; i < kItemsPerProject; ++i) items.push_back(make_item(p, i));
        projects.push_back({{"id", "p" + std::to_string(100000 + p)},
                            {"name", "project-" + std::to_string(p) + ".ru"},
                            {"group", "Клиенты"},
                            {"color", "#e8734a"},
                            {"glyph", "domain"},
                            {"desc", "Интернет-магазин чая · Next.js + Postgres"},
                            {"spend", "₽ 18 400"},
                            {"trend", {117, 99, 96}},
                            {"items", std::move(items)}});
    }
    return projects;
}

// The register is built once, on the first call, and shared afterwards, so building 20,000 items
// never lands inside a timed loop.
const json& sample_register() {
    static const json projects = make_register();
    return projects;
}

// A fresh, unlocked vault in its own temporary folder.
class BenchVault {
  public:
    BenchVault() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "hk-vault-bench-XXXXXX").string();
        // mkdtemp creates the folder and rewrites the trailing X's in place, which is why the
        // pattern must be a writable buffer.
        folder_ = mkdtemp(pattern.data());
        // The vault owns the opened database and an in-memory credential store; the result of
        // init_vault is discarded.
        vault_ = std::make_unique<VaultState>(hk::vault::open_vault_db_in(folder_).value(),
                                              hk::platform::make_memory_store());
        (void)vault_->init_vault();
    }
    ~BenchVault() {
        // The vault is dropped first, so that its database connection closes before the folder
        // holding vault.db is removed.
        vault_.reset();
        std::filesystem::remove_all(folder_);
    }
    VaultState& vault() { return *vault_; }
    // BM_ListBaseline opens this file with its own connection, bypassing VaultState.
    std::filesystem::path file() const { return folder_ / "vault.db"; }

  private:
    std::filesystem::path folder_;
    std::unique_ptr<VaultState> vault_;
};

BenchVault& seeded_vault() {
    // A single seeded vault is shared by the listing and reveal benchmarks. It is seeded lazily on
    // first use, and being static, its destructor removes the folder at exit.
    static const std::unique_ptr<BenchVault> bench = [] {
        auto fresh = std::make_unique<BenchVault>();
        (void)fresh->vault().seed(sample_register());
        return fresh;
    }();
    return *bench;
}

void BM_ListProjects(benchmark::State& state) {
    auto& vault = seeded_vault().vault();
    for (auto _ : state) {
        auto listed = vault.list_projects();
        if (!listed) state.SkipWithError(listed.error().c_str());
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

// The floor for listing: the same two queries and one JSON parse per row, nothing assembled.
void BM_ListBaseline(benchmark::State& state) {
    using StatementPtr = hk::platform::Handle<sqlite3_stmt, sqlite3_finalize>;
    sqlite3* raw_db = nullptr;
    sqlite3_open(seeded_vault().file().c_str(), &raw_db);
    hk::platform::Handle<sqlite3, sqlite3_close> db(raw_db);
    for (auto _ : state) {
        sqlite3_stmt* raw_projects = nullptr;
        sqlite3_stmt* raw_items = nullptr;
        // Both statements are prepared inside the loop, so preparation is counted in every
        // iteration.
        sqlite3_prepare_v2(db.get(), "SELECT id, data FROM projects ORDER BY sort, id", -1,
                           &raw_projects, nullptr);
        StatementPtr projects(raw_projects);
        sqlite3_prepare_v2(
            db.get(),
            "SELECT id, data, secret_enc FROM items WHERE project_id = ?1 ORDER BY sort, id", -1,
            &raw_items, nullptr);
        StatementPtr items(raw_items);
        while (sqlite3_step(projects.get()) == SQLITE_ROW) {
            benchmark::DoNotOptimize(
                json::parse(reinterpret_cast<const char*>(sqlite3_column_text(projects.get(), 1))));
            // The reset lets the items statement run again for the next project. SQLITE_TRANSIENT
            // makes SQLite copy the id, because the column text pointer is invalidated by the next
            // step of the projects statement.
            sqlite3_reset(items.get());
            sqlite3_bind_text(items.get(), 1,
                              reinterpret_cast<const char*>(sqlite3_column_text(projects.get(), 0)),
                              -1, SQLITE_TRANSIENT);
            // Only the data column is parsed; secret_enc is selected but never read.
            while (sqlite3_step(items.get()) == SQLITE_ROW) {
                benchmark::DoNotOptimize(json::parse(
                    reinterpret_cast<const char*>(sqlite3_column_text(items.get(), 1))));
            }
        }
    }
}
BENCHMARK(BM_ListBaseline)->Unit(benchmark::kMillisecond);

void BM_SeedWholeRegister(benchmark::State& state) {
    for (auto _ : state) {
        // Creating and tearing down a fresh vault happen while timing is paused, so only seed() is
        // measured. Iterations(5) caps the run because each seed writes the whole register.
        state.PauseTiming();
        auto bench = std::make_unique<BenchVault>();
        state.ResumeTiming();
        auto seeded = bench->vault().seed(sample_register());
        if (!seeded) state.SkipWithError(seeded.error().c_str());
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SeedWholeRegister)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AddItem(benchmark::State& state) {
    BenchVault bench;
    (void)bench.vault().seed(sample_register());
    const json item = make_item(1, 1);
    for (auto _ : state) {
        // "p100001" is project p=1 (100000 + 1). Every iteration adds one more item to it, so the
        // project keeps growing during the run.
        auto id = bench.vault().add_item("p100001", item, std::string("s3cret"));
        if (!id) state.SkipWithError(id.error().c_str());
    }
}
BENCHMARK(BM_AddItem)->Unit(benchmark::kMicrosecond);

void BM_RevealSecret(benchmark::State& state) {
    auto& vault = seeded_vault().vault();
    // json_text is parsed once, outside the loop.
    const auto listed = json::parse(vault.list_projects().value().json_text);
    // This is project 500's item i = 3, which has a secret because 3 % 3 == 0.
    const std::int64_t id = listed[500]["items"][3]["id"];
    for (auto _ : state) {
        auto secret = vault.reveal_secret(id);
        if (!secret) state.SkipWithError(secret.error().c_str());
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(BM_RevealSecret)->Unit(benchmark::kMicrosecond);

// A start's automatic unlock of a vault of 20,000 secrets with a sound key check: the key in the
// keyring's entry is confirmed by the check and the first secrets.
void BM_UnlockAuto(benchmark::State& state) {
    BenchVault bench;
    // Every item's secret is overwritten, so all 20,000 carry one. This benchmark uses its own
    // vault, which leaves the shared seeded vault untouched.
    json projects = sample_register();
    for (json& project : projects) {
        for (json& item : project["items"]) item["secret"] = "Kx7-mP2q-Rw9t-Lz4!";
    }
    (void)bench.vault().seed(projects);
    for (auto _ : state) {
        auto unlocked = bench.vault().unlock_auto();
        // unlock_auto yields a bool wrapped in a result, and both an error and a false value count
        // as failure.
        if (!unlocked || !*unlocked) state.SkipWithError("the vault did not unlock");
    }
}
BENCHMARK(BM_UnlockAuto)->Unit(benchmark::kMicrosecond);

void BM_DeriveKey(benchmark::State& state) {
    // A fixed 16-byte salt and password make every iteration derive the same key, so each
    // iteration times one derivation.
    const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) benchmark::DoNotOptimize(hk::vault::derive_key("master password", salt));
}
BENCHMARK(BM_DeriveKey)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
