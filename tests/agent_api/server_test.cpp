// The local agent API against a real listening server, a real encrypted store
// and the hub, over plain loopback connections.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "supervisor/supervisor.hpp"
#include "agent_api/link.hpp"
#include "agent_api/server.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "mcp/hub.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/loopback_http.hpp"
#include "support/other_user.hpp"
#include "support/store_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HttpAnswer;
using testsupport::LoopbackHttp;
using Headers = std::vector<std::pair<std::string, std::string>>;


class AgentApi : public ::testing::Test, public testsupport::TestStore {
protected:
    void SetUp() override {
        app.manage(store);
        supervisor = &app.manage(supervisor::Supervisor::create());
        auto made = mcp::McpHub::load_or_init(store);
        ASSERT_TRUE(made) << made.error().text();
        hub = &app.manage(std::move(*made));
        auto listener = mcp::api::Listener::bind(0);
        ASSERT_TRUE(listener) << listener.error().text();
        port = listener->port();
        mcp::api::ServerLimits limits;
        limits.idle = 500ms;
        server = desktop::spawn(mcp::api::run(app, std::move(*listener), limits));
    }
    void TearDown() override { server.abort(); }

    std::int64_t profile(std::string name, bool enabled, std::optional<std::string> token = std::nullopt,
                         std::optional<std::int64_t> proxy_id = std::nullopt) const {
        store::profile::ProfileInput input;
        input.name = std::move(name);
        input.proxy_id = proxy_id;
        auto made = store.create(input);
        EXPECT_TRUE(made) << made.error().text();
        if (token) EXPECT_TRUE(store.set_account_token(made->id, *token));
        EXPECT_TRUE(store.set_mcp_enabled(made->id, enabled));
        return made->id;
    }

    std::int64_t proxy(std::string scheme, std::string host, std::int64_t port_number, std::optional<std::string> user,
                       std::optional<std::string> password) const {
        auto made = testsupport::TestProxy{.scheme = std::move(scheme),
                                           .host = std::move(host),
                                           .port = port_number,
                                           .username = std::move(user),
                                           .password = std::move(password)}
                        .create(store);
        EXPECT_TRUE(made) << made.error().text();
        return made->id;
    }

    HttpAnswer get(std::string_view target, Headers headers = {}) const {
        LoopbackHttp client(port);
        auto answer = client.request("GET", target, std::move(headers));
        EXPECT_TRUE(answer) << "no answer to GET " << target;
        return answer.value_or(HttpAnswer{});
    }

    HttpAnswer post(std::string_view target, std::string body, Headers headers = {{"Content-Type", "application/json"}}) const {
        LoopbackHttp client(port);
        auto answer = client.request("POST", target, std::move(headers), std::move(body));
        EXPECT_TRUE(answer) << "no answer to POST " << target;
        return answer.value_or(HttpAnswer{});
    }

    void switch_off() const { hub->enabled->store(false); }

    // A registry entry as a launch records it (no engine behind it).
    void run(std::int64_t id, std::string connect_token, std::optional<std::string> proxy_url = std::nullopt) const {
        supervisor::Running entry;
        entry.connect_token = std::move(connect_token);
        entry.mcp_proxy_url = std::move(proxy_url);
        ASSERT_TRUE(supervisor->insert(id, entry));
    }

    static std::string origin_of(std::int64_t id) {
        return "chrome-extension://" + mcp::api::staged_extension_id(id).value();
    }

    desktop::AppHandle app;
    mcp::McpHub* hub = nullptr;
    supervisor::Supervisor* supervisor = nullptr;
    std::uint16_t port = 0;
    desktop::TaskHandle server;
};

TEST_F(AgentApi, SwitchOffAnswers503ExceptDisconnect) {
    auto id = profile("a", true, "tok");
    switch_off();
    for (auto target : {std::string("/api/profiles"), "/api/profiles/" + std::to_string(id) + "/session"}) {
        SCOPED_TRACE(target);
        auto answer = get(target);
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(answer.body, "");
    }
    auto connect = post("/api/connect", json{{"profileId", id}, {"connectToken", "x"}, {"accessToken", "y"}}.dump());
    EXPECT_EQ(connect.status, 503);

    auto disconnect = post("/api/disconnect", json{{"profileId", id}}.dump());
    EXPECT_EQ(disconnect.status, 200);
    EXPECT_EQ(disconnect.body, R"({"ok":true})");
    EXPECT_EQ(disconnect.header("Content-Type"), "application/json");
    EXPECT_FALSE(store.get(id)->mcp_enabled);
}

TEST_F(AgentApi, ProfileListHoldsTheEnabledProfilesInStoreOrder) {
    auto socks = proxy("socks5", "203.0.113.7", 1080, "a b", "p@ss");
    auto blank = proxy("http", " ", 8080, std::nullopt, std::nullopt);
    auto first = profile("first", true, std::nullopt, socks);
    profile("off", false, "tok");
    auto second = profile("second", true, "stored", blank);
    auto third = profile("third", true);
    hub->set_token(third, "live");

    auto answer = get("/api/profiles");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    // The token was set just now: a second may have turned on a busy machine.
    const auto age = json::parse(answer.body).at(0).value("token_age_secs", json()).get<std::int64_t>();
    EXPECT_LE(age, 1);
    // Newer rows come first at equal position.
    auto expected = json::array({
        {{"id", third}, {"name", "third"}, {"proxy_url", nullptr}, {"has_token", true}, {"token_age_secs", age}, {"running", false}},
        {{"id", second}, {"name", "second"}, {"proxy_url", nullptr}, {"has_token", true}, {"token_age_secs", nullptr}, {"running", false}},
        {{"id", first}, {"name", "first"}, {"proxy_url", "socks5h://a%20b:p%40ss@203.0.113.7:1080"}, {"has_token", false},
         {"token_age_secs", nullptr}, {"running", false}},
    });
    EXPECT_EQ(json::parse(answer.body), expected);
    // Compact, members in field order.
    EXPECT_TRUE(answer.body.starts_with(R"([{"id":)" + std::to_string(third) + R"(,"name":"third","proxy_url":null,"has_token":true,"token_age_secs":)" +
                                  std::to_string(age) + R"(,"running":false})"))
        << answer.body;
}

TEST_F(AgentApi, EmptyListWhenNoProfileTakesPart) {
    profile("off", false);
    auto answer = get("/api/profiles");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "[]");
}

TEST_F(AgentApi, SessionAnswersTheHubTokenElseTheStoredOne) {
    auto socks = proxy("socks5", "h", 1, "u", "p");
    auto stored_only = profile("stored", true, " spaced ", socks);
    auto both = profile("both", true, "stored");
    hub->set_token(both, "live");
    auto disabled = profile("disabled", false, "tok");
    hub->set_token(disabled, "live");
    auto tokenless = profile("tokenless", true);

    struct Case { std::int64_t id; int status; std::string body; std::string_view why; };
    const Case cases[] = {
        {stored_only, 200, R"({"access_token":" spaced ","proxy_url":"socks5h://u:p@h:1"})", "stored token as stored, untrimmed"},
        {both, 200, R"({"access_token":"live","proxy_url":null})", "the hub's token wins"},
        {disabled, 404, "", "agent flag off, even with a hub token"},
        {tokenless, 404, "", "no token anywhere"},
        {987654, 404, "", "no such profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = get("/api/profiles/" + std::to_string(c.id) + "/session");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST_F(AgentApi, DisconnectDropsTheHubTokenAndTheFlagButKeepsTheStoredToken) {
    auto id = profile("a", true, "stored");
    hub->set_token(id, "live");
    EXPECT_EQ(post("/api/disconnect", json{{"profileId", id}}.dump()).status, 200);
    EXPECT_FALSE(hub->token(id));
    auto row = store.get(id);
    EXPECT_FALSE(row->mcp_enabled);
    EXPECT_EQ(row->account_token, "stored");
    EXPECT_EQ(get("/api/profiles/" + std::to_string(id) + "/session").status, 404);
    // No such profile: still 200 (the failed write-back is only logged).
    EXPECT_EQ(post("/api/disconnect", R"({"profileId": 424242})").status, 200);
}

TEST_F(AgentApi, ConnectChecksTheLaunchTokenThenStoresTheTrimmedAccessToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    auto id = profile("a", false, std::nullopt, proxy("http", "h", 3128, std::nullopt, std::nullopt));
    run(id, token, "socks5h://127.0.0.1:40001");
    auto connect = [&](std::string connect_token, std::string access) {
        return post("/api/connect", json{{"profileId", id}, {"connectToken", connect_token}, {"accessToken", access}}.dump());
    };
    struct Case { std::string connect_token; std::string access; int status; std::string_view why; };
    const Case refused[] = {
        {"0123456789ABCDEF0123456789ABCDEF", "t", 403, "letter case differs"},
        {token + " ", "t", 403, "no trimming of the connect token"},
        {token.substr(1), "t", 403, "shorter"},
        {token, " 	　 ", 400, "blank access token, after the connect token matched"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(connect(c.connect_token, c.access).status, c.status);
        EXPECT_FALSE(hub->token(id));
    }
    EXPECT_FALSE(store.get(id)->account_token);

    auto ok = connect(token, "  live token\t\n");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"ok":true})");
    EXPECT_EQ(hub->token(id)->token, "live token");
    auto row = store.get(id);
    EXPECT_EQ(row->account_token, "live token");
    EXPECT_TRUE(row->mcp_enabled) << "the write-back turns the profile's flag on";

    // The same token again: the row is not written (its version stays), the hub entry is replaced.
    EXPECT_EQ(connect(token, "live token").status, 200);
    EXPECT_EQ(store.get(id)->version, row->version);

    // A running profile reports its launch's proxy, not its row's.
    auto listed = json::parse(get("/api/profiles").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["proxy_url"], "socks5h://127.0.0.1:40001");
    EXPECT_EQ(listed[0]["running"], true);
    EXPECT_EQ(listed[0]["has_token"], true);
    auto session = get("/api/profiles/" + std::to_string(id) + "/session");
    EXPECT_EQ(session.body, R"({"access_token":"live token","proxy_url":"socks5h://127.0.0.1:40001"})");
}

TEST_F(AgentApi, ARunningProfileLaunchedDirectHasNoProxyUrl) {
    auto id = profile("a", true, "tok", proxy("http", "h", 3128, std::nullopt, std::nullopt));
    run(id, std::string(32, 'c'));
    auto session = get("/api/profiles/" + std::to_string(id) + "/session");
    EXPECT_EQ(session.body, R"({"access_token":"tok","proxy_url":null})");
}

TEST_F(AgentApi, ConnectForAProfileThatIsNotRunningIs404) {
    auto id = profile("a", true);
    auto answer = post("/api/connect", json{{"profileId", id}, {"connectToken", std::string(32, 'a')}, {"accessToken", "t"}}.dump());
    EXPECT_EQ(answer.status, 404);
    EXPECT_FALSE(hub->token(id));
}

TEST_F(AgentApi, StandardRejections) {
    auto id = profile("a", true);
    const auto good = json{{"profileId", id}, {"connectToken", "c"}, {"accessToken", "t"}}.dump();
    struct Case {
        std::string method;
        std::string target;
        std::optional<std::string> content_type;
        std::string body;
        int status;
        std::string_view body_starts;
        std::string_view why;
    };
    const Case cases[] = {
        {"POST", "/api/connect", "text/plain", good, 415, "Expected request with `Content-Type: application/json`", "not JSON by type"},
        {"POST", "/api/connect", std::nullopt, good, 415, "Expected request with `Content-Type: application/json`", "no type at all"},
        {"POST", "/api/connect", "application/json", "{", 400, "Failed to parse the request body as JSON", "a lone brace"},
        {"POST", "/api/connect", "application/json", R"({"profileId":1,"connectToken":"c"})", 422,
         "Failed to deserialize the JSON body into the target type", "accessToken missing"},
        {"POST", "/api/connect", "application/json", R"({"profileId":1,"profileId":2,"connectToken":"c","accessToken":"t"})", 422,
         "Failed to deserialize the JSON body into the target type", "a key given twice"},
        {"POST", "/api/connect", "application/json", R"({"profileId":"1","connectToken":"c","accessToken":"t"})", 422,
         "Failed to deserialize the JSON body into the target type", "id as a string"},
        {"POST", "/api/connect", "application/json", R"({"profileId":1.5,"connectToken":"c","accessToken":"t"})", 422,
         "Failed to deserialize the JSON body into the target type", "id as a fraction"},
        {"POST", "/api/connect", "application/json", R"([1,"c"])", 422,
         "Failed to deserialize the JSON body into the target type", "array form of the wrong length"},
        {"POST", "/api/connect", "application/json", "[" + std::to_string(id) + R"(,"c","t"])", 404, "", "array form read in field order (then: not running)"},
        {"POST", "/api/connect", "application/vnd.agent+json; charset=utf-8", good, 404, "", "a +json type is JSON"},
        {"POST", "/api/connect", "application/json", R"({"profileId":1,"connectToken":"c","accessToken":"t","x":1,"x":2})", 404, "",
         "unknown keys, even repeated, are ignored"},
        {"POST", "/api/disconnect", "application/json", R"({})", 422, "Failed to deserialize the JSON body into the target type", "profileId missing"},
        {"GET", "/api/profiles/abc/session", std::nullopt, "", 400, "Invalid URL: ", "id segment not a number"},
        {"GET", "/api/profiles/9223372036854775808/session", std::nullopt, "", 400, "Invalid URL: ", "id beyond 64 bits"},
        {"GET", "/api/profiles/%37%37/session", std::nullopt, "", 404, "", "percent-encoded digits are an id (no such profile)"},
        {"GET", "/api/nothing", std::nullopt, "", 404, "", "no route"},
        {"GET", "/api/profiles/", std::nullopt, "", 404, "", "trailing slash is another path"},
        {"GET", "/api/connect", std::nullopt, "", 405, "", "known path, other method"},
        {"POST", "/api/profiles", "application/json", "{}", 405, "", "known path, other method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackHttp client(port);
        Headers headers;
        if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
        auto answer = client.request(c.method, c.target, headers,
                                     c.method == "POST" ? std::optional<std::string>(c.body) : std::nullopt);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_TRUE(answer->body.starts_with(c.body_starts)) << answer->body;
        if (c.body_starts.empty()) EXPECT_EQ(answer->body, "");
    }
}

TEST_F(AgentApi, KeepAliveServesSeveralRequestsOnOneConnection) {
    profile("a", true);
    LoopbackHttp client(port);
    for (int i = 0; i < 3; ++i) {
        auto answer = client.request("GET", "/api/profiles");
        ASSERT_TRUE(answer) << "request " << i;
        EXPECT_EQ(answer->status, 200);
    }
}

TEST_F(AgentApi, HostileRequests) {
    auto own = profile("own", true, "tok");
    auto other = profile("other", true, "tok2");
    run(own, std::string(32, 'a'));
    run(other, std::string(32, 'b'));
    const auto session = "/api/profiles/" + std::to_string(own) + "/session";
    const auto port_text = std::to_string(port);
    const std::string ext_a = origin_of(own);
    const std::string ext_b = origin_of(other);
    const std::string stopped = origin_of(profile("stopped", true, "tok3"));

    struct Case {
        std::string method;
        std::string target;
        Headers headers;
        std::optional<std::string> body;
        int status;
        std::string allow_origin;
        std::string_view why;
    };
    const Case cases[] = {
        {"GET", session, {{"Host", "evil.example:" + port_text}}, std::nullopt, 403, "", "a rebound DNS name"},
        {"GET", session, {{"Host", "127.0.0.1:1"}}, std::nullopt, 403, "", "another port"},
        {"GET", session, {{"Host", "127.0.0.1"}}, std::nullopt, 403, "", "no port"},
        {"GET", session, {{"Host", "LOCALHOST:" + port_text}}, std::nullopt, 200, "", "localhost, any case"},
        {"GET", session, {{"Origin", "https://evil.example"}}, std::nullopt, 403, "", "a web page"},
        {"GET", session, {{"Origin", "null"}}, std::nullopt, 403, "", "an opaque origin"},
        {"GET", session, {{"Origin", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}, std::nullopt, 403, "",
         "an extension that is no profile's copy"},
        {"GET", "/api/profiles", {{"Origin", stopped}}, std::nullopt, 403, "", "the copy of a profile that is not running"},
        {"OPTIONS", "/api/connect", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}},
         std::nullopt, 403, "", "a preflight from a web page"},
        {"GET", session, {{"Origin", ext_a}}, std::nullopt, 200, ext_a, "the profile's own copy reads"},
        {"GET", "/api/profiles", {{"Origin", ext_b}}, std::nullopt, 200, ext_b, "a staged copy reads the list"},
        {"GET", session, {{"Origin", ext_b}}, std::nullopt, 403, ext_b, "another profile's copy cannot read its session"},
        {"OPTIONS", "/api/connect",
         {{"Origin", ext_a}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "content-type"}},
         std::nullopt, 200, ext_a, "a staged copy's preflight"},
        {"POST", "/api/disconnect", {{"Origin", ext_b}, {"Content-Type", "application/json"}},
         json{{"profileId", own}}.dump(), 403, ext_b, "another profile's copy cannot disconnect this one"},
        {"POST", "/api/connect", {{"Origin", ext_b}, {"Content-Type", "application/json"}},
         json{{"profileId", own}, {"connectToken", std::string(32, 'a')}, {"accessToken", "t"}}.dump(), 403, ext_b,
         "another profile's copy cannot connect this one, even with its connect token"},
        {"POST", "/api/connect", {{"Content-Type", "application/json"}},
         json{{"profileId", own}, {"connectToken", std::string(31, 'a') + "b"}, {"accessToken", "t"}}.dump(), 403, "",
         "a wrong connect token of the right length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackHttp client(port);
        auto answer = client.request(c.method, c.target, c.headers, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), c.allow_origin);
        if (c.status == 403) EXPECT_EQ(answer->body, "");
    }
    EXPECT_TRUE(store.get(own)->mcp_enabled) << "the refused disconnect changed nothing";

    // A copy's list holds its own profile alone: the others' tokens and proxies are not its business.
    auto listed = json::parse(get("/api/profiles", {{"Origin", ext_b}}).body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], other);
    EXPECT_EQ(json::parse(get("/api/profiles").body).size(), 3u) << "a local program sees them all";

    // The own copy may disconnect its profile.
    auto own_disconnect = post("/api/disconnect", json{{"profileId", own}}.dump(),
                               {{"Origin", ext_a}, {"Content-Type", "application/json"}});
    EXPECT_EQ(own_disconnect.status, 200);
    EXPECT_FALSE(store.get(own)->mcp_enabled);
}

TEST_F(AgentApi, OversizedRequestsAreRefusedAndClosed) {
    {
        LoopbackHttp client(port);
        auto answer = client.request("POST", "/api/disconnect", {{"Content-Type", "application/json"}},
                                     std::string(64 * 1024 + 1, ' '));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 413);
        EXPECT_TRUE(client.closed_within(5s));
    }
    {
        LoopbackHttp client(port);
        auto answer = client.request("GET", "/api/profiles", {{"X-Filler", std::string(20 * 1024, 'x')}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 431);
    }
}

TEST_F(AgentApi, ASlowClientIsClosedAfterTheIdleTime) {
    LoopbackHttp client(port);
    // Half a request, then nothing.
    ASSERT_TRUE(client.send_raw("POST /api/disconnect HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"));
    EXPECT_TRUE(client.closed_within(10s));
    // The server still serves others.
    EXPECT_EQ(get("/api/profiles").status, 200);
}

TEST_F(AgentApi, OpenConnectionsEndWithTheServer) {
    // A server of its own whose connections would idle for longer than the test runs.
    auto listener = mcp::api::Listener::bind(0);
    ASSERT_TRUE(listener) << listener.error().text();
    const auto own_port = listener->port();
    mcp::api::ServerLimits limits;
    limits.idle = std::chrono::minutes(10);
    auto own = desktop::spawn(mcp::api::run(app, std::move(*listener), limits));
    LoopbackHttp kept(own_port);
    auto answer = kept.request("GET", "/api/profiles");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header("Connection"), "") << "the connection is kept alive";
    LoopbackHttp waiting(own_port);
    ASSERT_TRUE(waiting.send_raw("GET /api/profiles HTTP/1.1\r\n"));  // half a request

    own.abort();
    EXPECT_TRUE(kept.closed_within(10s));
    EXPECT_TRUE(waiting.closed_within(10s));
    EXPECT_EQ(get("/api/profiles").status, 200) << "another server goes on serving";
}

TEST_F(AgentApi, OnlyProcessesOfOurOwnUserAreServed) {
    profile("own", true, "secret-token");
    const auto request = "GET /api/profiles HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nConnection: close\r\n\r\n";
    logging::Capture logs;
    // Ours first: the peer table of the same request.
    EXPECT_EQ(get("/api/profiles").status, 200) << "our own user";
    auto other = testsupport::request_as_other_user(port, request);
    ASSERT_TRUE(other.switched) << "cannot run a process as the user nobody (needs root)";
    EXPECT_TRUE(other.connected);
    EXPECT_TRUE(other.closed) << "closed at once";
    EXPECT_EQ(other.received, "") << "another user gets no answer at all";
    EXPECT_EQ(logs.matching("connection from another user refused").size(), 1u);
    EXPECT_EQ(get("/api/profiles").status, 200) << "and the server goes on serving";
}

TEST_F(AgentApi, AResetBeforeTheAcceptLeavesTheServerServing) {
    for (int i = 0; i < 20; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    EXPECT_EQ(get("/api/profiles").status, 200);
}

TEST(AgentApiBind, APortInUseIsAnIoError) {
    auto first = mcp::api::Listener::bind(0);
    ASSERT_TRUE(first);
    auto second = mcp::api::Listener::bind(first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), AppError::Kind::Io);
}

}  // namespace
