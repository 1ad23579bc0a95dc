/*
 * Exercises the application handle through its public calls: events, one managed object per type,
 * the search for resource files, and identity. Events and state are tried through a copy as well
 * as the original, because copies share both listeners and managed objects. State has to be
 * managed once, and before state() asks for it; breaking either rule ends the process with code
 * 101, so those cases run as death tests. The resource tests use real temporary folders and let a
 * predicate of the caller's decide which candidate counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/app_handle.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using desktop::AppHandle;
using testsupport::app_with_resources;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Managed objects are found by their type, so the tests bring one of their own.
struct Counter {
    int value = 0;
};

}  // namespace

TEST(AppHandleEvents, EmitReachesListenersWithTheExactPayload) {
    AppHandle app;
    std::vector<std::string> named, any;
    app.listen("profile-status", [&](const nlohmann::ordered_json& p) { named.push_back(p.dump()); });
    auto all = app.listen_any([&](std::string_view event, const nlohmann::ordered_json& p) {
        any.push_back(std::string(event) + " " + p.dump());
    });

    nlohmann::ordered_json status = {{"id", 7}, {"state", "stopping"}};
    AppHandle copy = app;  // a copy emits to the same listeners
    copy.emit("profile-status", status);
    // ordered_json keeps the keys as inserted, which the exact texts below rely on; plain json
    // would sort them and put "downloaded" before "stage".
    nlohmann::ordered_json progress = {{"stage", "downloading"}, {"downloaded", 0}, {"total", 0}};
    app.emit("engine-progress", progress);

    // Checked without waiting: the listeners have run by the time emit returns.
    EXPECT_EQ(named, (std::vector<std::string>{R"({"id":7,"state":"stopping"})"}));
    EXPECT_EQ(any, (std::vector<std::string>{R"(profile-status {"id":7,"state":"stopping"})",
                                             R"(engine-progress {"stage":"downloading","downloaded":0,"total":0})"}));

    app.unlisten(all);
    app.emit("engine-progress", progress);
    EXPECT_EQ(any.size(), 2u);
}

TEST(AppHandleEvents, ListenerMayUnlistenItselfWhileBeingCalled) {
    AppHandle app;
    int calls = 0;
    // Declared before the listener, which captures it by reference: listen returns the id only
    // after the lambda is made, and the first emit comes after that.
    AppHandle::ListenerId id = 0;
    id = app.listen("x", [&](const nlohmann::ordered_json&) {
        ++calls;
        // Removes the listener while emit is still calling it, so emit has to cope with its
        // listeners changing under it. The second emit then finds none, and calls stays at 1.
        app.unlisten(id);
    });
    app.emit("x", nlohmann::json::object());
    app.emit("x", nlohmann::json::object());
    EXPECT_EQ(calls, 1);
}

TEST(AppHandleState, OneObjectPerTypeSharedByCopies) {
    AppHandle app;
    EXPECT_EQ(app.try_state<Counter>(), nullptr);
    app.manage(Counter{3});
    AppHandle copy = app;
    // Changed through the copy and read through the original: 3 + 1 = 4.
    copy.state<Counter>().value += 1;
    EXPECT_EQ(app.state<Counter>().value, 4);
    EXPECT_EQ(app.try_state<Counter>(), &copy.state<Counter>());
    EXPECT_EQ(app.try_state<int>(), nullptr);
}

TEST(AppHandleStateDeathTest, DuplicateOrMissingStateEndsTheProcess) {
    // The threadsafe style runs the test binary anew for the child instead of going on from a bare
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AppHandle app;
            app.manage(Counter{});
            app.manage(Counter{});
        },
        testing::ExitedWithCode(101), "already being managed");
    // The expected message is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            AppHandle app;
            app.state<Counter>();
        },
        testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\)");
}

TEST(AppHandleResources, LooksInResourcesThenTheFolderThenTheSourceTree) {
    TempDir res("res"), dev("dev");
    auto app = app_with_resources(res.path(), dev.path());

    // Candidates are listed whether or not they exist; nothing has been written yet.
    EXPECT_EQ(app.resource_candidates("chrome.icns"),
              (std::vector<std::filesystem::path>{res / "resources/chrome.icns", res / "chrome.icns",
                                                  dev / "chrome.icns"}));
    auto regular = [](const std::filesystem::path& p) { return std::filesystem::is_regular_file(p); };
    EXPECT_EQ(app.resource_path("chrome.icns", regular), std::nullopt);

    // Files appear from the last candidate to the first, so each new one has to take over the
    // answer from the one before.
    write_file(dev / "chrome.icns", "d");
    EXPECT_EQ(app.resource_path("chrome.icns", regular), dev / "chrome.icns");
    write_file(res / "chrome.icns", "r");
    EXPECT_EQ(app.resource_path("chrome.icns", regular), res / "chrome.icns");
    std::filesystem::create_directories(res / "resources/chrome.icns");  // earlier, but not what the caller can use
    EXPECT_EQ(app.resource_path("chrome.icns", regular), res / "chrome.icns");
    // The folder has to go before a file can be written at the same path.
    std::filesystem::remove(res / "resources/chrome.icns");
    write_file(res / "resources/chrome.icns", "rr");
    EXPECT_EQ(app.resource_path("chrome.icns", regular), res / "resources/chrome.icns");

    // A folder that is not set adds no candidates, and with neither set the list is empty.
    auto without = app_with_resources(std::nullopt, dev.path());
    EXPECT_EQ(without.resource_candidates("a"), (std::vector<std::filesystem::path>{dev / "a"}));
    EXPECT_TRUE(app_with_resources(std::nullopt, std::nullopt).resource_candidates("a").empty());
}

TEST(AppHandleResources, DefaultsPointAtTheExecutableAndTheSourceTree) {
    AppHandle app;
    ASSERT_TRUE(app.resource_dir());
    // The link /proc/self/exe names the running binary, which ties this test to Linux.
    EXPECT_EQ(*app.resource_dir(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(app.dev_resources_dir(), std::filesystem::path(base::build::source_dir()) / "resources");
}

TEST(AppHandleIdentity, NamesAndVersion) {
    AppHandle app;
    // Written out here, so a new version number has to be entered in this test too.
    EXPECT_EQ(app.version(), "0.3.0");
    EXPECT_EQ(app.package_name(), "duradavuzida");
    EXPECT_EQ(app.product_name(), "DuradAvuzida");
}
