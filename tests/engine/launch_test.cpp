#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "engine/backend/cloak.hpp"
#include "engine/launch.hpp"
#include "engine/locale.hpp"
#include "logging/log.hpp"
#include "profile_files/profile_paths.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

bool can_bind(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(EngineLaunch, FreePortIsALoopbackPortNobodyHolds) {
    auto a = engine::launch::free_port();
    auto b = engine::launch::free_port();
    ASSERT_TRUE(a && b);
    EXPECT_GT(*a, 0);
    EXPECT_TRUE(can_bind(*a)) << "released before returning";
}

TEST(EngineLaunch, SpawnFailureIsAMessageAndLeavesNothing) {
    testsupport::TempDir dir;
    logging::Capture capture;
    auto child = engine::launch::spawn(dir / "missing-engine", {"--a"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind(), AppError::Kind::Msg);
    EXPECT_EQ(child.error().text(), "failed to launch browser: No such file or directory (os error 2)");
    auto info = capture.matching("launching engine");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].fields.at(0).name, "binary");
    EXPECT_EQ(info[0].fields.at(0).value, (dir / "missing-engine").string());
}

// The command line the builder makes for a profile read back from a real store, run by a real
// Chromium: the DevTools endpoint answers on the chosen port, the window
// size and the languages reach the page, and the process is ours to kill.
TEST(EngineLaunch, RealEngineRunsTheBuiltCommandLine) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";

    testsupport::TempDir db_dir("db");
    auto store = testsupport::open_test_store(db_dir / "duradavuzida.db");
    store::profile::ProfileInput input;
    input.name = "Ann";
    input.locale = "de-DE";
    input.window_w = 1920;
    input.window_h = 1200;
    input.fingerprint_seed = 987654;
    auto created = store.create(input);
    ASSERT_TRUE(created) << created.error().text();
    auto profile = store.get(created->id).value();
    auto paths = ProfilePaths::for_id(profile.id).value();
    std::filesystem::create_directories(paths.user_data_dir);
    auto port = engine::launch::free_port().value();

    std::string languages;
    for (const auto& l : engine::locale::build_languages(profile.locale.value())) {
        if (!languages.empty()) languages += ',';
        languages += l;
    }
    ASSERT_EQ(languages, "de-DE,de,en-US,en");
    const engine::flags::LaunchProfile launch_profile{profile.fingerprint_seed, profile.window_w, profile.window_h};
    engine::backend::LaunchSpec launch_spec{engine::display::ScreenInfo{1280, 720, 1.0, 40},
                                     launch_profile,
                                     paths.user_data_dir,
                                     std::nullopt,
                                     languages,
                                     "Europe/Berlin",
                                     std::nullopt,
                                     port};
    auto args = engine::backend::cloak::build_flags(launch_spec);
    args.push_back("about:blank");

    auto child = engine::launch::spawn(testsupport::chromium_wrapper(), args);
    ASSERT_TRUE(child) << child.error().text();
    struct Reaper {  // a failing assertion must not leave the browser running
        desktop::Child& c;
        ~Reaper() {
            if (!c.try_wait().value_or(std::nullopt)) {
                (void)c.kill();
                (void)c.wait();
            }
        }
    } reaper{*child};

    auto version = testsupport::wait_for_http(port, "/json/version", 20s);
    ASSERT_TRUE(version) << "no DevTools endpoint on the chosen port";
    auto info = nlohmann::json::parse(*version);
    EXPECT_TRUE(info["Browser"].get<std::string>().starts_with("Chrome/")) << *version;

    auto targets = nlohmann::json::parse(testsupport::http_get(port, "/json/list").value());
    std::string page_ws;
    for (const auto& t : targets)
        if (t["type"] == "page" && t["url"] == "about:blank") page_ws = t["webSocketDebuggerUrl"];
    ASSERT_FALSE(page_ws.empty()) << targets.dump();

    nlohmann::json params = {{"expression",
                              "JSON.stringify({w: window.outerWidth, h: window.outerHeight, "
                              "langs: navigator.languages, lang: navigator.language})"},
                             {"returnByValue", true}};
    auto result = testsupport::devtools_call(page_ws, "Runtime.evaluate", params);
    auto seen = nlohmann::json::parse(result["result"]["value"].get<std::string>());
    EXPECT_EQ(seen["w"], 1280) << "window clamped to the screen";
    EXPECT_EQ(seen["h"], 720);
    EXPECT_EQ(seen["langs"], (nlohmann::json{"de-DE", "de", "en-US", "en"}));
    EXPECT_EQ(seen["lang"], "de-DE");

    // Without an origin allowance a page of another origin cannot open the socket.
    EXPECT_ANY_THROW(testsupport::devtools_call(page_ws, "Runtime.evaluate", params, "http://example.com"));

    EXPECT_EQ(child->try_wait().value(), std::nullopt) << "still running";
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(child->try_wait().value(), status.value()) << "try_wait keeps the reaped status";
    EXPECT_FALSE(testsupport::http_get(port, "/json/version")) << "the endpoint is gone";
}
