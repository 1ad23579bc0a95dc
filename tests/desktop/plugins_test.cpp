// The plugin commands in front of the application's handler: the opener's
// address scope and its system handler, the process plugin's quit requests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "desktop/event_loop.hpp"
#include "desktop/invoke.hpp"
#include "desktop/plugins.hpp"
#include "support/fake_tool.hpp"

namespace {

// The outcome of one command: taken is what the handler returned, and replies keeps each reply in
// order, so a test can tell a single answer from none or from two.
struct Answer {
    bool taken = false;
    std::vector<desktop::InvokeReply> replies;
};

// Works only for commands that reply before the handler returns, because the sink's callback
// writes into the local answer by reference. args must be valid JSON, since the parse result is
// taken without a check.
Answer call(const desktop::InvokeHandler& handler, std::string command, std::string_view args) {
    Answer answer;
    desktop::AppHandle app;
    desktop::ReplySink sink([&](desktop::InvokeReply r) { answer.replies.push_back(std::move(r)); });
    desktop::Invoke invoke{std::move(command), base::json::parse(args).value(), sink, "main", {}};
    answer.taken = handler(app, invoke);
    return answer;
}

std::shared_ptr<desktop::Plugins> all_plugins() {
    auto plugins = std::make_shared<desktop::Plugins>();
    desktop::add_opener_plugin(*plugins);
    desktop::add_process_plugin(*plugins);
    desktop::add_app_plugin(*plugins);
    return plugins;
}

}  // namespace

TEST(Plugins, OpenerOpensOnlyItsFourSchemesThroughTheSystemHandler) {
    // HOME must be set, as a path cannot be built from a null pointer.
    const std::filesystem::path home = std::getenv("HOME");
    testsupport::FakeTools tools(home / "bin");
    tools.add("xdg-open");
    setenv("PATH", (tools.dir().string() + ":" + std::getenv("PATH")).c_str(), 1);

    bool own_handler_called = false;
    auto handler = desktop::with_plugins(all_plugins(), [&](const desktop::AppHandle&, desktop::Invoke& c) {
        own_handler_called = true;
        return c.reply.succeed("1");
    });

    struct Case { std::string url; bool opens; std::string_view why; };
    const Case cases[] = {
        {"https://example.test/a?b=c", true, "https"},
        {"http://example.test/", true, "http"},
        {"mailto:someone@example.test", true, "mailto"},
        {"tel:+4930123", true, "tel"},
        {"file:///etc/passwd", false, "a local file is not a link"},
        {"javascript:alert(1)", false, "script addresses"},
        {"--help", false, "an option-looking address never reaches the tool"},
        {"HTTPS://example.test/", false, "the patterns are case-sensitive"},
    };
    // Filled only by the cases that should open, in table order, which makes four calls of one
    // argument each.
    std::vector<std::vector<std::string>> expected_calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = call(handler, "plugin:opener|open_url", nlohmann::json{{"url", c.url}}.dump());
        ASSERT_TRUE(answer.taken);
        ASSERT_EQ(answer.replies.size(), 1u);
        EXPECT_EQ(answer.replies[0].ok, c.opens) << answer.replies[0].json;
        if (c.opens) expected_calls.push_back({c.url});
        else EXPECT_EQ(answer.replies[0].json, nlohmann::json("Not allowed to open url " + c.url).dump());
    }
    // The tool runs on its own; wait (up to 10 s) for its calls to be recorded.
    for (int i = 0; i < 500 && tools.calls_of("xdg-open").size() < expected_calls.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above waits only for the number of calls. Comparing the whole lists also catches a
    // wrong argument, a different order or a refused address that reached the tool.
    EXPECT_EQ(tools.calls_of("xdg-open"), expected_calls);

    // A call without its url still gets exactly one reply, a failure, so the page is not left
    // waiting.
    auto missing = call(handler, "plugin:opener|open_url", "{}");
    ASSERT_EQ(missing.replies.size(), 1u);
    EXPECT_FALSE(missing.replies[0].ok);

    EXPECT_FALSE(call(handler, "plugin:opener|open_path", R"({"path":"/etc"})").taken)
        << "an unknown plugin command is left to the not-found answer";
    EXPECT_FALSE(own_handler_called) << "plugin commands never reach the application's handler";
    // An unprefixed command does reach the application's handler, which also proves that the flag
    // checked just above can change at all.
    EXPECT_TRUE(call(handler, "profiles_list", "{}").taken);
    EXPECT_TRUE(own_handler_called);
}

// The quit request is shared by the whole process and nothing here clears it, so this test has to
// start before anything else has asked for a quit.
TEST(Plugins, ProcessExitAndRestartRequestTheQuitOnce) {
    // The application's handler takes nothing, so the replies below can only come from the
    // plugins.
    auto handler = desktop::with_plugins(all_plugins(), [](const desktop::AppHandle&, desktop::Invoke&) { return false; });
    EXPECT_FALSE(desktop::quit_request());
    auto exit = call(handler, "plugin:process|exit", R"({"code":3})");
    ASSERT_EQ(exit.replies.size(), 1u);
    EXPECT_TRUE(exit.replies[0].ok);
    ASSERT_TRUE(desktop::quit_request());
    EXPECT_EQ(desktop::quit_request()->code, 3);
    EXPECT_FALSE(desktop::quit_request()->restart);

    (void)call(handler, "plugin:process|restart", "{}");
    EXPECT_FALSE(desktop::quit_request()->restart) << "the first request decides";
    // Returns at once because a request is already recorded, and still gives code 3 after the
    // later restart.
    EXPECT_EQ(desktop::wait_for_quit().code, 3);

    auto version = call(handler, "plugin:app|version", "{}");
    ASSERT_EQ(version.replies.size(), 1u);
    // A reply is JSON text, so the version string carries its own quotes.
    EXPECT_EQ(version.replies[0].json, "\"0.3.0\"");
}
