// The text of a plain GET when the time limit runs out: before the answer's
// head it is a failed request, during its body only the body is lost.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/runtime.hpp"
#include "engine/geo.hpp"
#include "support/http_stub.hpp"

using namespace std::chrono_literals;
using testsupport::HttpStub;

TEST(HttpGetText, ATimeLimitCostsTheBodyOnceTheHeadHasCome) {
    HttpStub stub([](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        reply.status = r.target == "/slow-error" ? 503 : 200;
        reply.hang = r.target == "/silent";
        reply.chunks = {"198.51.100.", "9"};
        reply.gap = 3s;
        reply.announce_length = false;
        return reply;
    });
    struct Case {
        std::string path;
        bool ok;
        std::string text;  // the answer, or the failure text (a prefix when it ends in ": ")
        std::string why;
    };
    const Case cases[] = {
        {"/slow", true, "", "2xx whose body did not arrive in time: the empty text"},
        {"/slow-error", false, "rotate endpoint returned 503 Service Unavailable: ", "an error status still counts"},
        {"/silent", false, "rotate request failed: ", "no head in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = desktop::block_on(engine::geo::http_get_text(stub.url(c.path), 500ms));
        ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().text());
        if (c.ok) EXPECT_EQ(*got, c.text);
        else if (c.why == "no head in time") EXPECT_TRUE(got.error().text().starts_with(c.text)) << got.error().text();
        else EXPECT_EQ(got.error().text(), c.text);
    }
}
