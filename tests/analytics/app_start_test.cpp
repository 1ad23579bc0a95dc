#include "analytics/app_start.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analytics/handle.hpp"
#include "desktop/runtime.hpp"
#include "support/app.hpp"
#include "support/assert.hpp"
#include "support/http_stub.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using analytics::AnalyticsHandle;
using testsupport::HttpStub;

TEST(AnalyticsAppStart, PropertiesFromThePreviousSessionAndTheOwnIpGeo) {
    int status = 200;
    std::string body;
    HttpStub geo([&](const HttpStub::Request&) {
        HttpStub::Reply reply;
        reply.status = status;
        reply.body = body;
        return reply;
    });
    const std::string full =
        R"({"ip":"198.51.100.7","hostname":"h","city":"Berlin","region":"Land Berlin","country":"DE",)"
        R"("loc":"52.5,13.4","org":"AS3320 DTAG"})";

    struct Case {
        std::optional<int> status;  // none: the geo service is unreachable
        std::string body;
        bool earlier_session;  // stamps 100 and 160 stored: the previous session lasted 60 s
        std::string props;
        std::string why;
    };
    const Case cases[] = {
        {200, full, true,
         R"({"city":"Berlin","country":"DE","ip":"198.51.100.7","org":"AS3320 DTAG","prev_session_secs":60,)"
         R"("region":"Land Berlin"})",
         "everything known; keys in ascending order, other members ignored"},
        {200, R"({"ip":"198.51.100.7","city":null})", false, R"({"ip":"198.51.100.7"})",
         "first run: no length; absent and null members left out"},
        {200, R"({"ip":"198.51.100.7","country":49})", true, R"({"prev_session_secs":60})",
         "a member of the wrong type spoils the whole answer"},
        {200, "<html>", true, R"({"prev_session_secs":60})", "no JSON"},
        {500, full, true, R"({"prev_session_secs":60})", "a status outside 2xx"},
        {std::nullopt, "", false, "{}", "unreachable on a first run: no properties at all"},
    };
    const auto unreachable = "http://127.0.0.1:" + std::to_string(testsupport::unused_port()) + "/json";
    testsupport::TestStore s;  // one store for all cases: opening one costs a key derivation
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        status = c.status.value_or(0);
        body = c.body;
        testsupport::ScopedEnv url("DURADAVUZIDA_SELF_GEO_URL", c.status ? geo.url("/json").c_str() : unreachable.c_str());
        s.exec("DELETE FROM analytics_event; DELETE FROM app_config");
        if (c.earlier_session) {
            ASSERT_OK(s.store.set_config("analytics_last_session_start", "100"));
            ASSERT_OK(s.store.set_config("analytics_last_active", "160"));
        }
        auto app = testsupport::app_with_resources(std::nullopt);
        const auto& handle = app.manage(AnalyticsHandle(s.store));
        auto sent = geo.requests().size();

        auto task = analytics::spawn_app_start(app);
        // The session's start is marked before the task runs.
        auto start = s.store.get_config("analytics_last_session_start");
        ASSERT_OK(start);
        EXPECT_NE(start->value_or("100"), "100");
        desktop::block_on(task.join());

        auto rows = s.store.take_analytics_batch(10);
        ASSERT_OK(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].name, "app_start");
        EXPECT_EQ((*rows)[0].session_id, handle.session_id());
        EXPECT_EQ((*rows)[0].props, c.props);
        if (!c.status) continue;
        auto requests = geo.requests();
        ASSERT_EQ(requests.size(), sent + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, "/json");
        EXPECT_EQ(requests.back().header("User-Agent"), "curl/8.7.1");
    }
}
