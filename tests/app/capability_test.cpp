// What the window "main" may call: plugin commands pass only for "main", from
// the application's own pages, under a grant; the application's own commands
// are not checked; the refusal reaches the page through the IPC channel.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "app/capability.hpp"
#include "base/json.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "desktop/ipc.hpp"

namespace {

TEST(Capability, PluginCommandsPassForMainOnItsOwnPagesUnderAGrant) {
    struct Case {
        std::string_view command;
        std::string_view window;
        // True when the calling page is the application's own, false for a remote page. Label and
        // origin must both fit: either one wrong refuses a plugin command.
        bool local;
        bool allowed;
        std::string_view why;
    };
    // Several rows repeat one command and change a single thing about the caller, so a wrong
    // result points at the rule that broke. The last two show that a command without the plugin
    // prefix skips the check, even for another window on a remote page.
    const Case cases[] = {
        {"plugin:updater|check", "main", true, true, "granted by updater:default"},
        {"plugin:updater|check", "main", false, false, "the same call from a remote page"},
        {"plugin:updater|check", "other", true, false, "the same call from another window"},
        {"plugin:updater|download_and_install", "main", true, true, "the update flow's install"},
        {"plugin:process|restart", "main", true, true, "granted twice, passes once"},
        {"plugin:app|version", "main", true, true, "a core module's default set"},
        {"plugin:event|listen", "main", true, true, "event subscriptions"},
        {"plugin:event|listen", "settings", true, false, "no grant for any other label"},
        {"plugin:opener|open_url", "main", true, true, "links open through the opener"},
        {"plugin:opener|open_path", "main", true, false, "not in the opener's default set"},
        {"plugin:window|set_title", "main", true, false, "window setters are not granted"},
        {"plugin:window|internal_toggle_maximize", "main", true, true, "the one granted window change"},
        {"plugin:dialog|open", "main", false, false, "remote pages get nothing"},
        {"plugin:nosuch|thing", "main", true, false, "an unknown plugin"},
        {"profiles_list", "main", true, true, "the application's own command, unchecked"},
        {"profiles_list", "other", false, true, "unchecked whoever calls"},
    };
    auto authority = app::command_authority();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty result means the command may run; otherwise it holds the refusal text.
        auto refusal = authority->refusal(c.command, {std::string(c.window), c.local});
        EXPECT_EQ(!refusal.has_value(), c.allowed);
        if (refusal) EXPECT_EQ(*refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

TEST(Capability, ResolvesToTheGrantsAndTheOpenerScope) {
    auto authority = app::command_authority();
    // An exact total, so a change to the granted permissions has to be matched here. It catches a
    // grant that slips in or drops out without having a case of its own above.
    EXPECT_EQ(authority->allowed_count(), 103u);
    // Two permissions grant the restart, and both are kept as separate entries; the updater check
    // has one.
    EXPECT_EQ(authority->grants("plugin:process|restart").size(), 2u);
    EXPECT_EQ(authority->grants("plugin:updater|check").size(), 1u);
    const auto* scope = authority->global_scope("opener");
    // The pointer is null when there is no such scope, so the test must end here before it is
    // used.
    ASSERT_NE(scope, nullptr);
    struct Case {
        std::string_view url;
        bool allowed;
        std::string_view why;
    };
    const Case cases[] = {
        {"https://example.com/a/b?c", true, "\"*\" crosses \"/\""},
        {"http://127.0.0.1:8080/", true, "plain http"},
        {"mailto:someone@example.com", true, "mail links"},
        {"tel:+100", true, "phone links"},
        {"file:///etc/passwd", false, "local files"},
        {"javascript:alert(1)", false, "scripts"},
        {"HTTPS://example.com", false, "patterns match case by case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(scope->allows(c.url), c.allowed);
    }
}

// One call through a channel as `caller`; the reply it gets.
desktop::InvokeReply call(const desktop::Caller& caller, std::string command) {
    desktop::AppHandle app;
    // Returns whether it took the command. False leaves the command to others, which is how
    // plugin:app|version still gets an answer although this handler does not know it.
    auto handler = [](const desktop::AppHandle&, desktop::Invoke& invoke) {
        if (invoke.command != "own_command") return false;
        invoke.reply.succeed("\"done\"");
        return true;
    };
    // The last argument ignores the strings it is handed, since the reply arrives through the
    // callback given to call.
    desktop::IpcChannel channel(app, handler, app::command_authority(), caller, [](std::string) {});
    // The reply may come after call has returned, possibly from another thread. The callback must
    // run once: a second set_value would throw.
    std::promise<desktop::InvokeReply> reply;
    channel.call(std::move(command), base::json::parse("{}").value(),
                 [&reply](desktop::InvokeReply r) { reply.set_value(std::move(r)); });
    // Blocks until the callback has run, which keeps the promise, channel and app alive for as
    // long as the call needs them. A call that is never answered would hang the test here.
    return reply.get_future().get();
}

TEST(Capability, TheChannelRefusesWithThePlainTextFailure) {
    struct Case {
        desktop::Caller caller;
        std::string command;
        bool ok;
        // The reply as JSON text, so a plain string includes its quotes, for refusals as well as
        // results.
        std::string json;
        std::string_view why;
    };
    // The version row has to follow the application's version when that changes. The refused
    // listen call carries an empty argument object, so an argument error instead of the refusal
    // text would show that the check ran too late.
    const Case cases[] = {
        {{"main", true}, "plugin:app|version", true, "\"0.3.0\"", "granted: answered"},
        {{"other", true}, "plugin:app|version", false, "\"Command plugin:app|version not allowed by ACL\"",
         "another window"},
        {{"main", false}, "plugin:event|listen", false, "\"Command plugin:event|listen not allowed by ACL\"",
         "a remote page, refused before its arguments are read"},
        {{"other", false}, "own_command", true, "\"done\"", "the application's own command passes unchecked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each call builds its own app and channel, so no case sees anything left by the one
        // before.
        auto reply = call(c.caller, c.command);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.json, c.json);
    }
}

}  // namespace
