/*
 * Runs the DevTools client against scripted local servers and compares every outcome as text.
 * Discovery comes first in use: wait_for_ws asks the engine's port for /json/version until the
 * answer names a WebSocket URL, and refuses a URL that leads elsewhere. cdp_command then connects
 * to such a URL, sends one command with id 1 and waits for the reply to it. HttpStub plays the
 * discovery side and WsPeer the WebSocket side, while desktop::block_on holds the test until the
 * client is done. The reply deadline is shortened once for the whole program, before the first
 * test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cdp/client.hpp"
#include "desktop/runtime.hpp"
#include "support/http_stub.hpp"
#include "support/other_user.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HttpStub;
using testsupport::WsPeer;

namespace {

// A reply deadline short enough for the cases that wait it out; set before the settings are first read.
class ShortCommandLimit : public testing::Environment {
public:
    // GoogleTest calls this after main has started and before the first test, so a setting read
    // during static initialisation would miss it. The last argument replaces a value already
    // present in the environment.
    void SetUp() override { setenv("VORNE_CDP_COMMAND_SECS", "1", 1); }
};
// Registration has to happen before the tests are run, which initialising a global ensures.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const short_limit = testing::AddGlobalTestEnvironment(new ShortCommandLimit);

HttpStub::Reply reply(int status, std::string body) {
    HttpStub::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpStub::Reply hang() {
    HttpStub::Reply r;
    r.hang = true;
    return r;
}

// Success and failure become one string with a different first word, so a single expected column
// covers both and a mismatch prints what really came back.
std::string outcome(const Result<std::string>& r) { return r ? "url " + *r : "error " + r.error().text(); }
std::string outcome(const Result<base::json::Tree>& r) {
    return r ? "result " + r->value.dump() : "error " + r.error().text();
}

}  // namespace

TEST(DevToolsDiscovery, WaitsForATextEndpointOnTheEnginePort) {
    // The table is written before any stub has a port, so the URL is filled in when a request
    // arrives. With a Host header of localhost:4100, {self} becomes localhost:4100 and {port}
    // becomes 4100.
    auto url_reply = [](int status, std::string host_and_port_to_url) {
        // Captured by value, because the handler is called long after url_reply has returned and
        // its parameters are gone.
        return [=](const HttpStub::Request& req) {
            auto url = host_and_port_to_url;
            const auto host = req.header("Host");
            // The 6 is the length of the placeholder, the same for {self} and {port}.
            if (auto at = url.find("{self}"); at != std::string::npos) url.replace(at, 6, host);
            if (auto at = url.find("{port}"); at != std::string::npos) url.replace(at, 6, host.substr(host.rfind(':') + 1));
            return reply(status, json{{"Browser", "Chrome/1"}, {"webSocketDebuggerUrl", url}}.dump());
        };
    };
    struct Case {
        HttpStub::Handler answer;
        std::chrono::milliseconds timeout;
        std::string expected;  // "{port}" stands for the stub's port
        // Empty where the number of attempts depends on timing; the check is then for at least
        // two, which proves a retry.
        std::optional<std::size_t> attempts;
        std::string_view why;
    };
    const Case cases[] = {
        {url_reply(500, "ws://{self}/devtools/browser/x"), 5s, "url ws://127.0.0.1:{port}/devtools/browser/x", 1,
         "the status is not judged, the body is"},
        {url_reply(200, "ws://localhost:{port}/devtools/browser/x"), 5s, "url ws://localhost:{port}/devtools/browser/x", 1,
         "localhost at our port is ours too"},
        {[](const HttpStub::Request&) { return reply(200, R"({"webSocketDebuggerUrl":5})"); }, 0ms,
         "error timed out waiting for DevTools on port {port}", 1, "a number is not ready; a zero limit makes one attempt"},
        {[](const HttpStub::Request&) { return reply(200, "starting"); }, 500ms,
         "error timed out waiting for DevTools on port {port}", std::nullopt, "not JSON: retried until the limit"},
        {[](const HttpStub::Request&) { return hang(); }, 500ms,
         "error timed out waiting for DevTools on port {port}", 1, "an attempt that never answers is cut at the limit"},
        {url_reply(200, "ws://192.0.2.1:{port}/devtools/browser/x"), 5s,
         "error DevTools on port {port} named an unexpected WebSocket URL: ws://192.0.2.1:{port}/devtools/browser/x", 1,
         "another host is refused at once"},
        {url_reply(200, "ws://127.0.0.1:1/devtools/browser/x"), 5s,
         "error DevTools on port {port} named an unexpected WebSocket URL: ws://127.0.0.1:1/devtools/browser/x", 1,
         "another port is refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpStub stub(c.answer);
        auto got = desktop::block_on(cdp::wait_for_ws(stub.port(), c.timeout));
        auto expected = c.expected;
        // The refusal messages name the port twice, so one replacement is not enough. The loop
        // ends because the inserted digits cannot form a new placeholder.
        for (auto at = expected.find("{port}"); at != std::string::npos; at = expected.find("{port}"))
            expected.replace(at, 6, std::to_string(stub.port()));
        EXPECT_EQ(outcome(got), expected);
        auto requests = stub.requests();
        if (c.attempts) EXPECT_EQ(requests.size(), *c.attempts);
        else EXPECT_GE(requests.size(), 2u);
        // Guards the index below: without a recorded request, requests[0] would be out of bounds.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].target, "/json/version");
        EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(stub.port()));
    }

    // A refused connection is not a final answer, as the engine may still be starting; it leads to
    // the same timeout as an answer that is not ready.
    auto port = testsupport::unused_port();
    EXPECT_EQ(outcome(desktop::block_on(cdp::wait_for_ws(port, 300ms))),
              "error timed out waiting for DevTools on port " + std::to_string(port))
        << "nothing listening";
}

TEST(DevToolsDiscovery, APortHeldByAnotherUserFailsAtOnce) {
    // Another user's program on the engine's port, answering as an engine would.
    const std::string document = R"({"webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/x"})";
    // The document names port 1, which would itself be refused as an unexpected URL. Getting the
    // message about the other user instead shows that the port's owner is judged before the
    // answer.
    testsupport::OtherUserListener squatter("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" +
                                            document);
    ASSERT_TRUE(squatter.switched()) << "cannot run a process as the user nobody (needs root)";
    const auto started = std::chrono::steady_clock::now();
    auto got = desktop::block_on(cdp::wait_for_ws(squatter.port(), 5s));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "DevTools port " + std::to_string(squatter.port()) + " is held by another user");
    // The limit passed in is 5 seconds, so finishing in under 3 means the client gave up by
    // decision and not by timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "no waiting out the time limit";
}

// A value nested `depth` arrays deep, past any reader's bound.
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DevToolsCommand, TakesTheReplyWithIdOneAndReportsEveryOtherEnd) {
    using Session = WsPeer::Session;
    const auto too_deep = "error CDP Storage.getCookies: invalid reply: recursion limit exceeded";
    struct Case {
        // Runs in the peer once the command has been read, and decides what the client gets to see
        // before the session ends.
        std::function<void(Session&)> peer;  // after the command was read
        std::string expected;
        std::string_view why;
    };
    const Case cases[] = {
        {[](Session& s) {
             // Five frames that must not be taken as the reply. The two with a foreign id carry
             // the cookies [1] and [2], so taking either by mistake would show in the result,
             // where an empty list is expected.
             s.send_text(R"({"method":"Target.targetCreated","params":{}})");
             s.send_binary("\x01\x02");
             s.send_text("not json");
             s.send_text(R"({"id":2,"result":{"cookies":[1]}})");
             s.send_text(R"({"id":"1","result":{"cookies":[2]}})");
             s.send_text(R"({"id":1,"result":{"cookies":[]}})");
             s.read_text();  // the close
         },
         R"(result {"cookies":[]})", "events, binary frames, other ids and a text id pass by"},
        {[](Session& s) { s.send_text(R"({"id":1})"); }, "result null", "a reply without a result"},
        {[](Session& s) { s.send_text(R"({"error":null,"id":1})"); }, "error CDP Storage.getCookies error: null",
         "an error member fails whatever its value"},
        {[](Session& s) { s.send_text(R"({"id":1,"error":{"message":"Invalid cookie fields","code":-32602}})"); },
         R"(error CDP Storage.getCookies error: {"code":-32602,"message":"Invalid cookie fields"})",
         "the error value as compact JSON"},
        {[](Session& s) { s.close(); }, "error CDP Storage.getCookies: ws closed", "closed before the reply"},
        {[](Session& s) { s.drop(); }, "error CDP Storage.getCookies: ws closed", "the connection ends without a close"},
        {[](Session& s) {
             // The client has to go on waiting after this frame, so the case lasts for the whole
             // deadline, cut to one second by ShortCommandLimit.
             s.send_text(R"({"id":2,"result":{}})");
             s.read_text();  // until the client gives up
         },
         "error CDP Storage.getCookies: response timeout", "only another id: the reply deadline passes"},
        {[](Session& s) {
             // Neither frame answers the command, so their depth must not end the wait. In the
             // cases after this one the deep frame does have id 1: no better reply will follow,
             // and the command fails with the reader's error instead of running into the deadline.
             s.send_text(R"({"method":"Network.event","params":)" + deep(200000) + "}");
             s.send_text(R"({"id":2,"result":)" + deep(200000) + "}");
             s.send_text(R"({"id":1,"result":{"cookies":[]}})");
             s.read_text();
         },
         R"(result {"cookies":[]})", "an event or another id nested too deep is ignored"},
        {[](Session& s) { s.send_text(R"({"id":1,"result":{"cookies":)" + deep(200000) + "}}"); }, too_deep,
         "a reply nested too deep fails the command at once"},
        {[](Session& s) { s.send_text(R"({"result":{"cookies":)" + deep(200000) + R"(},"id":1})"); }, too_deep,
         "its id may follow the deep part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The peer's script and the test body both use command, so this lock covers the write and
        // the read. Both variables are declared before the peer and thus destroyed after it, which
        // keeps the references in its lambda valid.
        std::mutex mu;
        std::optional<std::string> command;
        WsPeer peer([&](Session& s) {
            auto got = s.read_text();
            {
                // The inner block gives the lock back before c.peer runs, as that script may wait
                // for the client for as long as the deadline lasts.
                std::lock_guard lock(mu);
                command = got;
            }
            c.peer(s);
        });
        auto result = desktop::block_on(cdp::cdp_command(peer.url(), "Storage.getCookies", json::object()));
        EXPECT_EQ(outcome(result), c.expected);
        std::lock_guard lock(mu);
        // The command goes out as compact JSON with id 1, and empty parameters are sent as {}
        // rather than left out. "none" would mean that the peer read no text.
        EXPECT_EQ(command.value_or("none"), R"({"id":1,"method":"Storage.getCookies","params":{}})");
    }
}

TEST(DevToolsCommand, AConnectionThatCannotBeOpenedNamesTheMethodAndKeepsTheCause) {
    // A WebSocket handshake needs status 101, so a 404 is a server that is there but declines the
    // upgrade. The second stub accepts the request and then stays silent, which would block a
    // client without a limit of its own.
    HttpStub refuses_upgrade([](const HttpStub::Request&) { return reply(404, "no"); });
    HttpStub never_answers([](const HttpStub::Request&) { return hang(); });
    auto port = std::to_string(testsupport::unused_port());
    struct Case {
        std::string url;
        std::string_view why;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:" + port + "/devtools/browser/x", "nothing listening"},
        {"http://127.0.0.1:" + port + "/", "not a WebSocket URL"},
        {"ws://192.0.2.1:" + port + "/", "not on the loopback address"},
        {"ws://127.0.0.1:" + std::to_string(refuses_upgrade.port()) + "/", "handshake refused"},
        {"ws://127.0.0.1:" + std::to_string(never_answers.port()) + "/", "a handshake that never completes is cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto result = desktop::block_on(cdp::cdp_command(c.url, "Storage.setCookies", json::object()));
        ASSERT_FALSE(result);
        // The text is the same for every row, as it holds the added context with the method's
        // name. What went wrong in the particular case is kept in other_error().message, the root
        // cause, whose wording is left open here.
        EXPECT_EQ(result.error().text(), "connect CDP ws (Storage.setCookies)");
        EXPECT_EQ(result.error().kind(), AppError::Kind::Other);
        EXPECT_FALSE(result.error().other_error().message.empty()) << "the client's error is kept as the cause";
    }
}
