// Reading a large exit-IP answer when memory runs out: every allocation from
// the Nth on fails, for N over the whole read and past its end, and each read
// gives an error or the info while the process goes on. This executable
// replaces the global allocator for its own thread.

#include "engine/geo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/failing_allocator.hpp"

using namespace testsupport::memory;
using engine::geo::IpInfo;

TEST(GeoMemory, ALargeAnswerIsReadOrRefusedWhenMemoryRunsOut) {
    // The fields past the short-string buffer allocate after the read, and the
    // 100,000 unknown elements are dropped with the answer.
    std::string elements = "[";
    for (int i = 0; i < 100000; ++i) {
        if (i) elements += ",";
        if (i % 1000 == 0) elements += R"({"name":"a member past the short buffer"})";
        else elements += char('0' + i % 10);
    }
    elements += "]";
    const std::string fields = R"({"success":true,"ip":"203.0.113.7","country":"Germany","country_code":"DE",)"
                               R"("region":"Berlin and Brandenburg","connection":{"isp":"Deutsche Telekom AG","asn":3320},)";
    struct Case {
        std::string body;
        std::optional<std::string_view> error;  // of the whole read; none when it gives the info
        std::string_view why;
    };
    const Case cases[] = {
        {fields + R"("extra":)" + elements + "}", std::nullopt, "an answer with a large unknown member"},
        {fields + R"("extra":)" + elements + R"(,"extra":1})", "duplicate field `extra`",
         "the large member replaced by a repeat of its key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::size_t total = 0;
        std::optional<Result<IpInfo>> whole;
        {
            FailFrom never(NEVER, total);
            whole.emplace(IpInfo::parse(c.body));
        }
        if (c.error) {
            ASSERT_FALSE(*whole);
            ASSERT_EQ(whole->error().text(), *c.error);
        } else {
            ASSERT_TRUE(*whole) << whole->error().text();
            ASSERT_EQ((*whole)->isp, "Deutsche Telekom AG");
        }

        auto points = failure_points(total, 100);
        for (std::size_t past = 0; past < 4; ++past) points.push_back(total + past);
        for (auto n : points) {
            std::size_t tried = 0;
            std::optional<Result<IpInfo>> answer;
            {
                FailFrom limit(n, tried);
                answer.emplace(IpInfo::parse(c.body));
            }
            const auto at = "allocation " + std::to_string(n) + " of " + std::to_string(total) + " failed";
            if (n >= total) EXPECT_EQ(*answer, *whole) << at;
            else if (*answer) EXPECT_EQ(**answer, **whole) << at;
            else if (answer->error().text() != "out of memory") EXPECT_EQ(*answer, *whole) << at;
        }
    }
}
