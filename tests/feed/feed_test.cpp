/*
 * Tests the updater's check and install paths against a feed server: a child process that makes
 * its certificates, serves the responses that routes.json in the suite's folder describes, logs
 * each request it gets to requests.log, and reports its port on its first line of output. Each
 * test rewrites the routes, calls check_update to fill the PendingUpdate slot, then install_update
 * to download the package, verify it with a minisign key and start a shell installer that records
 * its arguments in a file. The assertions cover the JSON answers, the progress messages, the lines
 * on standard error, the requests the server saw, and the folders left under a TMPDIR pointed into
 * the suite's folder. The suite-wide objects are made once, in an order each one needs, and
 * deleted in reverse.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "minisign_tool.hpp"
#include "result.hpp"
#include "updates/http_client.hpp"
#include "updates/update_commands.hpp"

// posix_spawn takes the environment explicitly; passing this one lets the server inherit
// everything the suite set before it starts, TMPDIR included.
extern char** environ;

namespace hk::updates {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The feed server process: makes its certificates, then serves DIR/routes.json; or, `plain`,
// serves them over plain HTTP.
class FeedServer {
  public:
    // Blocks until the server has printed its port, so no test asks before it listens; any failure
    // to start is thrown and ends the suite's setup.
    explicit FeedServer(const std::filesystem::path& dir, bool plain = false) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, which is how the port line
        // reaches this process.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The child has no use for the read end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Kept as named strings because argv needs non-const char*, and data() on a non-const
        // string gives one that lives as long as the string.
        std::string python = "/usr/bin/python3", script = HK_FEED_SERVER, folder = dir.string();
        std::string plain_flag = "--plain";
        // Without `plain` the fourth slot is already the terminating null, so the server gets only
        // the folder; with it, the final nullptr ends the list.
        char* argv[] = {python.data(), script.data(), folder.data(),
                        plain ? plain_flag.data() : nullptr, nullptr};
        // posix_spawn reports failure through its return value, not errno, so any nonzero value is
        // treated as a failed start.
        if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start the feed server");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        // Only the first line matters; it must read "listening <port>", and sscanf must fill
        // exactly one field, or the start counts as failed.
        char line[128] = {};
        if (std::fgets(line, sizeof line, out) == nullptr ||
            std::sscanf(line, "listening %d", &port_) != 1) {
            throw std::runtime_error("the feed server did not start");
        }
        // Closes the read end as well; the server's later output is never read.
        std::fclose(out);
    }
    // SIGTERM, then waitpid to reap the child, so the server is gone before the folder it serves
    // from is deleted.
    ~FeedServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
};

// Suite-wide state (folder, server, keys) is shared by every test; routes_ and pending_ belong to
// each test's own fixture object.
class Feed : public ::testing::Test {
  protected:
    // The folder comes first since everything else lives in it; TMPDIR is set before the server is
    // spawned, so the server and every installation share the suite's tmp folder.
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        // The installations' folders go to a folder of the suite's own, where tests can see them.
        std::filesystem::create_directory(tmp_dir());
        ::setenv("TMPDIR", tmp_dir().c_str(), 1);
        server_ = new FeedServer(dir_->path());
        key_ = new test_support::MinisignKey(dir_->path() / "key");
        other_key_ = new test_support::MinisignKey(dir_->path() / "other-key");
    }
    // Reverse order of creation: the server is stopped before the folder it reads is removed.
    static void TearDownTestSuite() {
        delete other_key_;
        delete key_;
        delete server_;
        delete dir_;
    }
    // Also called again by the table tests before each case, so every case starts with no routes,
    // no request log and no installer record; publishing the empty object replaces whatever the
    // last case left.
    void SetUp() override {
        routes_ = json::object();
        std::filesystem::remove(dir_->path() / "requests.log");
        std::filesystem::remove(args_file());
        publish();
    }

    static std::string url(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    // An address where nothing listens.
    static std::string unreachable() { return "https://127.0.0.1:1/latest.json"; }

    // The public key is always key_'s, so anything other_key_ signs is refused; the CA file is the
    // one the server wrote into the suite's folder.
    UpdaterConfig config(std::vector<std::string> endpoints, UpdateLimits limits = {}) const {
        return UpdaterConfig{std::move(endpoints), key_->pubkey_b64(), dir_->path() / "ca.pem",
                             limits};
    }

    // Every change is published at once, so the running server answers by it from the next request
    // on.
    void route(const std::string& path, json spec) {
        routes_[path] = std::move(spec);
        publish();
    }
    // Written to a side file and then renamed over routes.json, so the server never reads a
    // half-written file.
    void publish() const {
        test_support::write_file(dir_->path() / "routes.json.tmp", routes_.dump());
        std::filesystem::rename(dir_->path() / "routes.json.tmp", dir_->path() / "routes.json");
    }
    // Serves `bytes` at `path` (content kept in a file of the feed's folder).
    void serve_file(const std::string& path, const std::string& bytes, json spec = json::object()) {
        // The file name comes from a hash of the path, so each path gets its own file and serving
        // the same path again overwrites it; body_file takes the place of an inline body.
        const std::string name = "file" + std::to_string(std::hash<std::string>{}(path));
        test_support::write_file(dir_->path() / name, bytes);
        spec["body_file"] = name;
        route(path, spec);
    }

    // One JSON object per line of the log; when the log does not exist yet, the stream fails and
    // the result is empty.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(dir_->path() / "requests.log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

    // The installer script writes its arguments here; SetUp removes it so a stale record is never
    // mistaken for a new one.
    static std::filesystem::path args_file() { return dir_->path() / "installer-args.txt"; }
    static std::filesystem::path tmp_dir() { return dir_->path() / "tmp"; }

    // The folders that installations made and left, one for each installer started.
    static std::vector<std::filesystem::path> update_folders() {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_dir())) {
            if (entry.path().filename().string().starts_with("hoardkit-update-")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    // A shell installer that records its arguments, padded to `size` bytes.
    static std::string installer_script(std::size_t size = 0) {
        // Each argument goes on its own line into a side file that is then moved into place, so a
        // reader never sees a partial record; the trailing "#" opens a shell comment that holds
        // the padding.
        std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file().string() +
                             ".tmp' && mv '" + args_file().string() + ".tmp' '" +
                             args_file().string() + "'\n#";
        // Pads to exactly `size`: with a 200-byte header and size 3500, 3299 x's and a newline
        // make 3500 bytes. With size 0, or a header already longer, nothing is added and the
        // script ends in "#".
        if (script.size() < size) script += std::string(size - script.size() - 1, 'x') + "\n";
        return script;
    }

    // Manifest at /latest.json announcing `version` with the package at `package_url`.
    void announce(const std::string& version, const std::string& signature,
                  const std::string& package_url = url("/pkg")) {
        // The package is announced only under the linux-x86_64 platform, the one the updater looks
        // for.
        route("/latest.json",
              {{"body", json{{"version", version},
                             {"notes", "Новое"},
                             {"pub_date", "2026-12-05T10:00:00+03:00"},
                             {"platforms",
                              {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}}
                            .dump()}});
    }

    // Checks, then installs, collecting the progress messages.
    Result<void> check_and_install(std::vector<std::string>& messages, UpdateLimits limits = {}) {
        // EXPECT rather than ASSERT, so the install still runs and reports on whatever the slot
        // holds; a check that finds nothing answers with the text "null".
        auto found = check_update(config({url("/latest.json")}, limits), current_, pending_);
        EXPECT_TRUE(found) << found.error();
        EXPECT_NE(found.value_or("null"), "null");
        return install_update(pending_, [&](const std::string& m) { messages.push_back(m); });
    }

    // Checks, then installs an update that must be refused: the refusal is written on standard
    // error, no installer starts and nothing of the attempt stays on disk. The refusal's text.
    std::string refused_installation(std::vector<std::string>& messages) {
        // Taken before the attempt, to prove that the refusal leaves no new folder behind.
        const auto folders = update_folders();
        testing::internal::CaptureStderr();
        auto result = check_and_install(messages);
        const std::string err = testing::internal::GetCapturedStderr();
        if (result) {
            ADD_FAILURE() << "the installation was not refused";
            return "";
        }
        // Searched for rather than compared, because the check's own line comes first on standard
        // error.
        EXPECT_NE(err.find("[update] install error: " + result.error() + "\n"), std::string::npos)
            << err;
        EXPECT_FALSE(std::filesystem::exists(args_file()));
        EXPECT_EQ(update_folders(), folders) << "a refused package is not left on disk";
        return result.error();
    }

    std::string wait_for_installer_args() const {
        // The installer runs apart from install_update, so its record is polled for: 200 tries of
        // 25 ms, about 5 s.
        for (int i = 0; i < 200 && !std::filesystem::exists(args_file()); ++i) {
            std::this_thread::sleep_for(25ms);
        }
        return test_support::read_file(args_file());
    }

    inline static test_support::TempDir* dir_ = nullptr;
    inline static FeedServer* server_ = nullptr;
    inline static test_support::MinisignKey* key_ = nullptr;
    inline static test_support::MinisignKey* other_key_ = nullptr;
    json routes_;
    // Every check compares against 0.1.3: 0.1.3 itself, 0.1.2 and 0.1.3-rc.1 are not newer.
    const SemVer current_ = SemVer::parse("0.1.3").value();
    // A fresh slot for each test, but shared by the cases of one table, which is why those tests
    // check it is emptied.
    PendingUpdate pending_;
};

// A minimal manifest whose package address points where nothing listens; enough for tests that
// only check.
json manifest(const std::string& version) {
    return {{"version", version},
            {"platforms",
             {{"linux-x86_64", {{"url", "https://127.0.0.1:1/pkg"}, {"signature", "c2ln"}}}}}};
}

TEST_F(Feed, NewerReleaseIsReportedAndKeptPending) {
    // The flat form, with url and signature at the top level and no platforms object, is accepted
    // as well.
    route("/latest.json", {{"body", json{{"version", "v0.2.0"},
                                         {"notes", "Исправления"},
                                         {"pub_date", "2025-03-01T00:30:00+03:00"},
                                         {"url", "https://127.0.0.1:1/pkg"},
                                         {"signature", "c2ln"}}
                                        .dump()}});
    testing::internal::CaptureStderr();
    // The second endpoint is never tried: the first answers, and the log holds exactly one
    // request.
    auto answer = check_update(config({url("/latest.json"), unreachable()}), current_, pending_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer) << answer.error();
    // The leading "v" is dropped from the version and only the date part of pub_date is kept.
    EXPECT_EQ(*answer,
              R"({"version":"0.2.0","current":"0.1.3","notes":"Исправления","date":"2025-03-01"})");
    EXPECT_EQ(err, "[update] check: 0.2.0\n");
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["accept"], "application/json");
    EXPECT_EQ(reqs[0]["agent"], "HoardKit/0.1.3");
    // take() also empties the slot, so this checks and consumes it.
    EXPECT_TRUE(pending_.take().has_value());
}

TEST_F(Feed, CheckAnswersForEachKindOfFeed) {
    const auto mf = [](json m) { return json{{"body", m.dump()}}; };
    json no_extras = manifest("0.2.0");
    // Each case gives the two endpoints' routes, the expected answer or error prefix, and how many
    // requests the server should see. An unreachable endpoint never reaches the server, so it adds
    // none. The counts show which answers end the check: 204, an HTML body and a missing platform
    // stop it at once (the last would otherwise report the unreachable second endpoint), while
    // 404, 500 and an unusable manifest go on to the next endpoint, and the error is then the last
    // one's.
    const struct {
        const char* name;
        json first;  // null: the first endpoint is unreachable
        json second;
        std::string answer;  // starts with; empty when an error is expected
        std::string error;   // starts with
        std::size_t requests;
    } cases[] = {
        {"same version", mf(manifest("0.1.3")), {}, "null", "", 1},
        {"older version", mf(manifest("0.1.2")), {}, "null", "", 1},
        {"204 ends the check", {{"status", 204}}, mf(manifest("0.2.0")), "null", "", 1},
        {"no notes or date",
         mf(no_extras),
         {},
         R"({"version":"0.2.0","current":"0.1.3","notes":null,"date":null})",
         "",
         1},
        {"build part", mf(manifest("0.2.0+5")), {}, R"({"version":"0.2.0+5",)", "", 1},
        {"pre-release of the running version", mf(manifest("0.1.3-rc.1")), {}, "null", "", 1},
        {"unreachable then newer", nullptr, mf(manifest("0.2.0")), R"({"version":"0.2.0",)", "", 1},
        {"404 then unreachable",
         {{"status", 404}},
         nullptr,
         "",
         "Failed to connect to 127.0.0.1 port 1",
         1},
        {"500 twice",
         {{"status", 500}},
         {{"status", 500}},
         "",
         "Could not fetch a valid release JSON from the remote",
         2},
        {"HTML stops the check",
         {{"body", "<!doctype html><p>hi</p>"}},
         mf(manifest("0.2.0")),
         "",
         "error decoding response body: ",
         1},
        {"unusable then usable", mf(json{{"version", "2"}}), mf(manifest("0.2.0")),
         R"({"version":"0.2.0",)", "", 2},
        {"unusable twice", mf(json{{"version", "2"}}), mf(json{{"version", "0.2.0"}, {"url", "u"}}),
         "", "the `signature` field was not set on the updater response", 2},
        {"our platform missing",
         mf(json{{"version", "0.2.0"},
                 {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}}),
         {},
         "",
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
         "`platforms` object",
         1},
    };
    // SetUp() is called by hand so each case starts from empty routes and an empty request log;
    // pending_ keeps what earlier cases left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::string> endpoints;
        endpoints.push_back(c.first.is_null() ? unreachable() : url("/a.json"));
        endpoints.push_back(c.second.is_null() ? unreachable() : url("/b.json"));
        if (!c.first.is_null()) route("/a.json", c.first);
        if (!c.second.is_null()) route("/b.json", c.second);

        testing::internal::CaptureStderr();
        auto answer = check_update(config(endpoints), current_, pending_);
        const std::string err = testing::internal::GetCapturedStderr();
        // A successful check writes exactly one line: the new version, or the "no new version"
        // text when the answer is null.
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_TRUE(answer->starts_with(c.answer)) << *answer;
            EXPECT_EQ(
                err, "[update] check: " +
                         (c.answer == "null" ? std::string("нет новой версии")
                                             : json::parse(*answer)["version"].get<std::string>()) +
                         "\n");
        } else {
            ASSERT_FALSE(answer) << *answer;
            EXPECT_TRUE(answer.error().find(c.error) != std::string::npos) << answer.error();
            // A failed check writes exactly one line, carrying the same text as the returned
            // error.
            EXPECT_EQ(err, "[update] check error: " + answer.error() + "\n");
        }
        EXPECT_EQ(requests().size(), c.requests);
    }
}

TEST_F(Feed, SlotFollowsTheLastSuccessfulCheck) {
    route("/new.json", {{"body", manifest("0.2.0").dump()}});
    route("/same.json", {{"body", manifest("0.1.3").dump()}});
    // An empty platforms object gives a version but no package, so this check fails.
    route("/broken.json",
          {{"body", json{{"version", "0.3.0"}, {"platforms", json::object()}}.dump()}});
    // Covers the three checks below; their lines are read out and dropped.
    testing::internal::CaptureStderr();

    ASSERT_NE(check_update(config({url("/new.json")}), current_, pending_).value(), "null");
    // A failed check keeps what an earlier check found.
    ASSERT_FALSE(check_update(config({url("/broken.json")}), current_, pending_));
    auto kept = pending_.take();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version.to_string(), "0.2.0");

    // A check that finds nothing empties the slot; installing then needs a new check.
    pending_.replace(std::move(kept));
    ASSERT_EQ(check_update(config({url("/same.json")}), current_, pending_).value(), "null");
    testing::internal::GetCapturedStderr();

    std::vector<std::string> messages;
    testing::internal::CaptureStderr();
    auto result = install_update(pending_, [&](const std::string& m) { messages.push_back(m); });
    // An empty slot is refused before anything is downloaded or written on standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Сначала проверьте обновления");
    EXPECT_TRUE(messages.empty());
}

TEST_F(Feed, ManifestRequestsNeedTrustedCertificatesAndHttps) {
    route("/latest.json", {{"body", manifest("0.2.0").dump()}});
    testing::internal::CaptureStderr();
    UpdaterConfig untrusted = config({url("/latest.json")});
    // Without the suite's CA file the server's self-made certificate is not trusted.
    untrusted.ca_file.reset();
    auto no_ca = check_update(untrusted, current_, pending_);
    ASSERT_FALSE(no_ca);
    EXPECT_NE(no_ca.error().find("certificate"), std::string::npos) << no_ca.error();

    // The certificate names 127.0.0.1 only.
    auto wrong_host = check_update(
        config({"https://localhost:" + std::to_string(server_->port()) + "/latest.json"}), current_,
        pending_);
    ASSERT_FALSE(wrong_host);
    EXPECT_NE(wrong_host.error().find("localhost"), std::string::npos) << wrong_host.error();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[update] check error: "), std::string::npos);

    // A configuration that cannot work is refused before anything is asked, without a diagnostic.
    testing::internal::CaptureStderr();
    // No endpoints, or a plain http address, is refused before any request, so nothing reaches
    // standard error and the slot stays empty.
    EXPECT_EQ(check_update(config({}), current_, pending_).error(),
              "Updater does not have any endpoints set.");
    EXPECT_FALSE(check_update(config({"http://127.0.0.1:1/latest.json"}), current_, pending_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(pending_.take());
}

TEST_F(Feed, StalledTransferIsAbandoned) {
    // The server holds the response for 5 s, so only the 1 s stall limit can end the transfer in
    // under 4 s.
    route("/slow", {{"body", "x"}, {"stall", 5}});
    HttpOptions options;
    options.stall_timeout_s = 1;
    options.ca_file = dir_->path() / "ca.pem";
    const auto start = std::chrono::steady_clock::now();
    auto response = http_get(url("/slow"), options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_FALSE(response);
    // The result must carry its during_body flag.
    EXPECT_TRUE(response.error().during_body);
}

TEST_F(Feed, InstallsASignedInstallerWithProgress) {
    const std::string package = installer_script(3500);
    // Chunks of 1000, 2000 and 500 bytes give cumulative progress of 1000, 3000 and 3500 out of
    // the 3500 the length announces.
    serve_file("/pkg", package, {{"chunks", {1000, 2000, 500}}});
    // The trusted comment names version 0.2.0, the version the manifest announces.
    announce("0.2.0", key_->sign(package, "timestamp:1\tfile:pkg\tversion:0.2.0"));

    std::vector<std::string> messages;
    testing::internal::CaptureStderr();
    auto result = check_and_install(messages);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(messages, (std::vector<std::string>{
                            R"({"event":"started","total":3500})",
                            R"({"event":"chunk","downloaded":1000,"total":3500})",
                            R"({"event":"chunk","downloaded":3000,"total":3500})",
                            R"({"event":"chunk","downloaded":3500,"total":3500})",
                            R"({"event":"finished"})",
                        }));
    EXPECT_EQ(err, "[update] check: 0.2.0\n");
    // The shell installer recorded the four arguments the updater passes, one per line.
    EXPECT_EQ(wait_for_installer_args(), "/P\n/UPDATE\n/R\n/ARGS\n");
    EXPECT_EQ(requests().back()["accept"], "application/octet-stream");
    // A started installation uses the update up.
    EXPECT_FALSE(pending_.take());
}

TEST_F(Feed, InstallsTheInstallerInsideAZip) {
    test_support::TempDir tmp;
    // The installer is the archive's only entry that can run; its name tries to climb two folders
    // up.
    const std::string package =
        test_support::make_zip({{"LICENSE", "MIT"}, {"../../evil-name", installer_script()}});
    // No Content-Length, so no total is known at any point of the download.
    serve_file("/pkg", package, {{"no_length", true}});
    announce("0.2.0", key_->sign(package, "timestamp:1"));

    std::vector<std::string> messages;
    testing::internal::CaptureStderr();
    auto result = check_and_install(messages);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(wait_for_installer_args(), "/P\n/UPDATE\n/R\n/ARGS\n");
    // Without Content-Length every message carries a null total, and started still comes first.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), R"({"event":"started","total":null})");
    EXPECT_EQ(
        messages[messages.size() - 2],
        R"({"event":"chunk","downloaded":)" + std::to_string(package.size()) + R"(,"total":null})");
    EXPECT_EQ(messages.back(), R"({"event":"finished"})");
    // The climbing entry name must not produce a file in a fresh temporary folder.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "evil-name"));
}

TEST_F(Feed, RefusedInstallations) {
    const std::string script = installer_script(2000);
    // A correctly signed package of this form is refused by its format, after its signature
    // passes.
    const std::string msi =
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(900, 'm');
    std::string tampered = script;
    // Byte 1500 lies in the script's padding of x's, so one changed byte breaks the signature and
    // nothing else.
    tampered[1500] = 'y';
    // An archive whose installer claims (in the central directory) to unpack to 3 GiB.
    std::string oversized_claim = test_support::make_zip({{"install.sh", script}});
    const std::size_t central = oversized_claim.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Offset 24 of a central directory header is the uncompressed size in the ZIP format; these
    // little-endian bytes make it 0xC0000000, the 3 GiB claimed.
    oversized_claim.replace(central + 24, 4, "\x00\x00\x00\xC0", 4);
    // A trusted comment of "t" names no version and passes that check, so each case reaches the
    // refusal it is named for. The empty body shows that verification comes after the download
    // finishes; a 404 stops before any message.
    const struct {
        const char* name;
        std::string served;  // package served at /pkg
        std::string signature;
        json spec;
        std::string error;                  // starts with
        std::vector<std::string> messages;  // empty: only check the last one is "finished"
        bool no_messages;
    } cases[] = {
        {"404",
         script,
         key_->sign(script, "t"),
         {{"status", 404}},
         "Download request failed with status: 404 Not Found",
         {},
         true},
        {"empty body",
         "",
         key_->sign(script, "t"),
         json::object(),
         "the update package does not match its signature",
         {R"({"event":"finished"})"},
         false},
        {"another key",
         script,
         other_key_->sign(script, "t"),
         json::object(),
         "the update was signed with another key",
         {},
         false},
        {"another version",
         script,
         key_->sign(script, "timestamp:1\tversion:0.1.9"),
         json::object(),
         "The update was signed for version 0.1.9 but the update endpoint announced version 0.2.0.",
         {},
         false},
        {"tampered package",
         tampered,
         key_->sign(script, "t"),
         json::object(),
         "the update package does not match its signature",
         {},
         false},
        {"MSI package",
         msi,
         key_->sign(msi, "t"),
         json::object(),
         "invalid updater binary format",
         {},
         false},
        {"archive entry over the size limit",
         oversized_claim,
         key_->sign(oversized_claim, "t"),
         json::object(),
         "an entry of the update package is too large",
         {},
         false},
    };
    // Each case checks again, since the refusal before it used the update up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        serve_file("/pkg", c.served, c.spec);
        announce("0.2.0", c.signature);
        std::vector<std::string> messages;
        const std::string error = refused_installation(messages);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        if (c.no_messages)
            EXPECT_TRUE(messages.empty());
        else if (!c.messages.empty())
            EXPECT_EQ(messages, c.messages);
        else
            EXPECT_EQ(messages.back(), R"({"event":"finished"})");
        EXPECT_FALSE(pending_.take()) << "the update is used up";
    }
}

// The package comes over HTTPS only, like the manifest: a plain address in the manifest, or a
// redirect to one, is refused before the package is asked for, although a plain server would
// serve a package that verifies.
TEST_F(Feed, PackageIsFetchedOverHttpsOnly) {
    // Given the same folder, so it serves the same routes as the HTTPS server, over plain HTTP.
    const FeedServer plain_server(dir_->path(), true);
    const std::string plain = "http://127.0.0.1:" + std::to_string(plain_server.port()) + "/pkg";
    const std::string package = installer_script(1000);
    // A valid signature: only the address can make these installations fail.
    const std::string signature = key_->sign(package, "t");
    const struct {
        const char* name;
        std::string package_url;
        std::string error;
    } cases[] = {
        {"plain address", plain, "the update package `" + plain + "` is not an HTTPS address"},
        {"redirect to a plain address", url("/moved"), "Protocol \"http\" not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        serve_file("/pkg", package);
        // The redirect always answers with the plain package address; only the second case's
        // manifest points at it.
        route("/moved", {{"status", 302}, {"headers", {{"Location", plain}}}});
        announce("0.2.0", signature, c.package_url);
        std::vector<std::string> messages;
        const std::string error = refused_installation(messages);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        // Refused before the download starts, so not even the started message is sent.
        EXPECT_TRUE(messages.empty());
        // Neither server may have been asked for the package.
        for (const auto& request : requests()) EXPECT_NE(request["path"], "/pkg");
    }
}

TEST_F(Feed, SecondInstallationFindsTheSlotEmptyAndAGoneChannelStopsNothing) {
    const std::string package = installer_script(3000);
    serve_file("/pkg", package, {{"chunks", {1000, 1000, 1000}}});
    announce("0.2.0", key_->sign(package, "t"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(check_update(config({url("/latest.json")}), current_, pending_));

    // Set by the first message, so the second installation starts only while the first is under
    // way.
    std::atomic<bool> first_message{false};
    Result<void> first;
    std::thread installing([&] {
        first = install_update(pending_, [&](const std::string&) {
            first_message = true;
            // The callback throws on its first message, standing for a page that went away; the
            // first installation must still complete.
            throw std::runtime_error("the page went away");
        });
    });
    while (!first_message) std::this_thread::sleep_for(5ms);
    // Runs while the first holds the update, so it finds the slot already empty.
    auto second = install_update(pending_, {});
    installing.join();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Сначала проверьте обновления");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(wait_for_installer_args(), "/P\n/UPDATE\n/R\n/ARGS\n");
}

TEST_F(Feed, DeeplyNestedManifestIsRefusedWithoutEndingTheProgram) {
    // 200000 nested arrays, far past the 64 levels the error names; the parse must fail with a
    // text rather than end the process.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    route("/latest.json",
          {{"body", R"({"version":"0.2.0","platforms":{"linux-x86_64":)" + deep + "}}"}});
    testing::internal::CaptureStderr();
    auto answer = check_update(config({url("/latest.json")}), current_, pending_);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "error decoding response body: nested deeper than 64 levels");
    // A refused manifest leaves nothing in the slot.
    EXPECT_FALSE(pending_.take().has_value());
}

TEST_F(Feed, PackageGoesToItsFileAsItArrives) {
    const std::string package = installer_script(3500);
    serve_file("/pkg", package, {{"chunks", {1000, 2000, 500}}});
    announce("0.2.0", key_->sign(package, "t"));
    // A package of exactly the size limit is taken.
    UpdateLimits limits;
    // Exactly the package's size: a package at the limit is accepted.
    limits.package.max_bytes = package.size();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(check_update(config({url("/latest.json")}, limits), current_, pending_));

    std::vector<std::uintmax_t> stored;
    auto result = install_update(pending_, [&](const std::string& message) {
        // On each chunk, the package file's size in every update folder is recorded; folders of
        // earlier tests hold no package file, so only this download's shows.
        if (json::parse(message)["event"] != "chunk") return;
        for (const auto& folder : update_folders()) {
            if (std::filesystem::exists(folder / "package")) {
                stored.push_back(std::filesystem::file_size(folder / "package"));
            }
        }
    });
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    // Sizes matching the cumulative chunks show each piece is on disk before its progress message.
    EXPECT_EQ(stored, (std::vector<std::uintmax_t>{1000, 3000, 3500}));
    EXPECT_EQ(wait_for_installer_args(), "/P\n/UPDATE\n/R\n/ARGS\n");
    for (const auto& folder : update_folders()) {
        EXPECT_FALSE(std::filesystem::exists(folder / "package")) << "only the installer stays";
    }
}

TEST_F(Feed, OversizedManifestIsRefusedWithoutReadingItWhole) {
    json big = manifest("0.2.0");
    // Notes alone of 1 MiB push the manifest past the limit while it stays valid JSON.
    big["notes"] = std::string(1 << 20, 'n');  // valid, but over the limit of 1 MiB
    const struct {
        const char* name;
        json spec;
    } cases[] = {
        {"Content-Length over the limit", {{"body", big.dump()}}},
        {"endless body without Content-Length",
         {{"body", std::string(1 << 16, ' ')}, {"no_length", true}, {"endless", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a second endpoint that would succeed; one request in the log shows the
        // oversized body ends the check without trying it.
        SetUp();
        route("/a.json", c.spec);
        route("/b.json", {{"body", manifest("0.2.0").dump()}});
        testing::internal::CaptureStderr();
        auto answer = check_update(config({url("/a.json"), url("/b.json")}), current_, pending_);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(answer) << *answer;
        EXPECT_EQ(answer.error(), "Could not fetch a valid release JSON from the remote");
        EXPECT_EQ(err, "[update] check error: " + answer.error() + "\n");
        EXPECT_EQ(requests().size(), 1u) << "a body that cannot be read ends the check";
        EXPECT_FALSE(pending_.take());
    }
}

TEST_F(Feed, OversizedPackageIsRefused) {
    // 1 << 16 = 65536 bytes, under the default limit but over nothing in the second case.
    const std::string package = installer_script(1 << 16);
    UpdateLimits small;
    small.package.max_bytes = 100000;
    const struct {
        const char* name;
        json spec;
        UpdateLimits limits;
        bool some_progress;  // pieces arrive before the refusal
    } cases[] = {
        // Refused on the header alone: the 64 KiB that follow are never read.
        {"Content-Length over the limit", {{"length", std::to_string(600ULL << 20)}}, {}, false},
        {"endless body without Content-Length",
         {{"no_length", true}, {"endless", true}},
         small,
         true},
    };
    // Both cases must leave no folder and start no installer; only the endless body, with no
    // length to refuse it by, sends progress first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        serve_file("/pkg", package, c.spec);
        announce("0.2.0", key_->sign(package, "t"));
        const auto folders = update_folders();
        std::vector<std::string> messages;
        testing::internal::CaptureStderr();
        auto result = check_and_install(messages, c.limits);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "the update package is too large");
        EXPECT_NE(err.find("[update] install error: the update package is too large\n"),
                  std::string::npos);
        if (c.some_progress) {
            ASSERT_GE(messages.size(), 2u);
            EXPECT_EQ(messages.front(), R"({"event":"started","total":null})");
            // The download stops at the limit: progress never reports more than 100000 bytes.
            EXPECT_LE(json::parse(messages.back())["downloaded"].get<std::uint64_t>(),
                      c.limits.package.max_bytes);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        EXPECT_EQ(update_folders(), folders);
        EXPECT_FALSE(std::filesystem::exists(args_file()));
    }
}

TEST_F(Feed, TricklingFeedIsEndedByTheDeadline) {
    // Two bytes a second: fast enough for the stall limit, and never done.
    const json trickle = {{"chunks", std::vector<int>(400, 1)}, {"chunk_delay", 0.5}};
    UpdateLimits limits;
    limits.manifest.deadline = 1500ms;
    limits.package.deadline = 1500ms;
    // Each run must last at least the 1.5 s deadline, less a margin, and end well before the
    // trickle would.
    const auto timed = [](const auto& run) {
        const auto start = std::chrono::steady_clock::now();
        auto result = run();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1400ms);
        EXPECT_LT(took, 6s);
        return result;
    };
    testing::internal::CaptureStderr();

    json slow_manifest = trickle;
    slow_manifest["body"] = manifest("0.2.0").dump();
    // The manifest trickles; the later announce replaces it with a plain body, so the second run
    // is slowed by the package alone.
    route("/latest.json", slow_manifest);
    auto check = timed(
        [&] { return check_update(config({url("/latest.json")}, limits), current_, pending_); });
    ASSERT_FALSE(check);
    EXPECT_NE(check.error().find("timed out"), std::string::npos) << check.error();

    const std::string package = installer_script(800);
    serve_file("/pkg", package, trickle);
    announce("0.2.0", key_->sign(package, "t"));
    std::vector<std::string> messages;
    auto installed = timed([&] { return check_and_install(messages, limits); });
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("timed out"), std::string::npos) << installed.error();
    // The download started but never reported finished.
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back(), R"({"event":"finished"})");
}

TEST_F(Feed, AllocationFailureIsAnErrorText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#endif
    // With the manifest limit lifted, an endless body grows until memory runs out: the check
    // fails with a text instead of ending the program.
    route("/latest.json",
          {{"body", std::string(1 << 16, ' ')}, {"no_length", true}, {"endless", true}});
    UpdateLimits unlimited;
    // 1 << 40 bytes, so only running out of memory can stop the read.
    unlimited.manifest.max_bytes = 1ULL << 40;
    const UpdaterConfig unbounded = config({url("/latest.json")}, unlimited);
    // Runs in the death-test child, so the address-space limit set here never touches the test
    // process itself.
    const auto check_with_little_memory = [&] {
        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages.
        std::ifstream("/proc/self/statm") >> pages;
        // The room is the current size plus 256 MiB: with 50000 pages of 4096 bytes, 204800000 +
        // 268435456 = 473235456 bytes.
        const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (256 << 20);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
        auto answer = check_update(unbounded, current_, pending_);
        // Exit code 0 only when the check failed with the out-of-memory text; any other result, or
        // a crash, fails the test.
        std::exit(!answer && answer.error() == "not enough memory for the update" ? 0 : 1);
    };
    EXPECT_EXIT(check_with_little_memory(), testing::ExitedWithCode(0),
                "\\[update\\] check error: not enough memory for the update");
}

}  // namespace
}  // namespace hk::updates
