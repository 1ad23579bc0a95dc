// The proxy library commands through the invoke handler, on a real encrypted store.

#include <gtest/gtest.h>

#include <string>

#include "support/invoke_support.hpp"

using namespace testsupport;
using nlohmann::ordered_json;

namespace {

// Exercises create, update, import, delete and usage of stored proxies through JSON calls, each
// test on its own app and store. Replies are compared first, then the list or the store is read to
// see what was really written. Two rules run through the tests: a connection exists once, so
// creating or importing it again returns the existing row, and an edit raises the version of the
// row it touches.
class ProxyCommands : public ::testing::Test {
protected:
    CommandApp c;

    ordered_json create(std::string_view input) { return c.ok("proxy_create", "{\"input\": " + std::string(input) + "}"); }
};

}  // namespace

TEST_F(ProxyCommands, HostCheckComesFirst) {
    create(R"({"name": "a", "host": "1.2.3.4", "port": 80})");
    struct Case { std::string_view command; std::string args; ordered_json reply; std::string_view why; };
    const Case cases[] = {
        {"proxy_create", R"({"input": {"name": "x", "host": "   ", "port": 80}})", api_error("internal", "proxy host is empty"),
         "a blank host"},
        {"proxy_create", "{\"input\": {\"name\": \"x\", \"host\": \"\\u00a0\", \"port\": 80}}",
         api_error("internal", "proxy host is empty"), "Unicode white space"},
        {"proxy_update", R"({"id": 999, "input": {"name": "x", "host": " ", "port": 80}})",
         api_error("internal", "proxy host is empty"), "the host check before the lookup"},
        {"proxy_update", R"({"id": 999, "input": {"name": "x", "host": "h", "port": 80}})",
         api_error("not_found", "proxy 999 not found"), "an id without a proxy"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.error(k.command, k.args), k.reply);
    }
    EXPECT_EQ(c.ok("proxies_list").size(), 1u);

    auto other = create(R"({"name": "b", "host": "5.6.7.8", "port": 80})");
    // Moving b onto a's address is refused by the store, unlike a create, which would hand back
    // a's row. The check below uses front() for b although a was made first, so it depends on the
    // order in which the list is returned.
    auto taken = c.error("proxy_update", "{\"id\": " + other["id"].dump() + R"(, "input": {"name": "b", "host": "1.2.3.4", "port": 80}})");
    EXPECT_EQ(taken["code"], "db") << taken;
    EXPECT_EQ(c.store.list_proxies().value().front().host, "5.6.7.8") << "unchanged";
}

TEST_F(ProxyCommands, CreateReusesTheSameConnection) {
    auto a = create(R"({"name": "a", "host": "  h.example  ", "port": 8080})");
    EXPECT_EQ(a["host"], "h.example") << "stored trimmed";
    struct Case { std::string input; bool same; std::string_view why; };
    const Case cases[] = {
        {R"({"name": "other name", "host": "h.example", "port": 8080})", true, "same scheme, host and port"},
        {R"({"name": "c", "host": "h.example", "port": 8080, "username": "  "})", true, "a blank user name is none"},
        {R"({"name": "d", "host": "h.example", "port": 8080, "username": "u"})", false, "another user name"},
        {R"({"name": "e", "host": "h.example", "port": 8081})", false, "another port"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(create(k.input)["id"] == a["id"], k.same);
    }
    // Three rows from five creates: a, the one with a user name and the one on port 8081.
    EXPECT_EQ(c.ok("proxies_list").size(), 3u);

    auto edited = c.ok("proxy_update", "{\"id\": " + a["id"].dump() + R"(, "input": {"name": "n", "host": "h2", "port": 1}})");
    // Version 2 after a single update also shows that the two reusing creates above were not
    // counted as edits, although they came with other names.
    EXPECT_EQ(edited["version"], 2);
    EXPECT_EQ(edited["host"], "h2");
}

TEST_F(ProxyCommands, ImportIsOneRowPerInputInOrder) {
    EXPECT_EQ(c.ok("proxies_import", R"({"inputs": []})"), ordered_json::array());
    auto rows = c.ok("proxies_import", R"({"inputs": [
        {"name": "a", "host": "a.example", "port": 1},
        {"name": "b", "host": "b.example", "port": 2},
        {"name": "a again", "host": "a.example", "port": 1}]})");
    ASSERT_EQ(rows.size(), 3u);
    // The third input repeats the first connection under a new name and gets the first row's id,
    // so the reply has three entries while the store gains two rows.
    EXPECT_EQ(rows[0]["id"], rows[2]["id"]);
    EXPECT_NE(rows[0]["id"], rows[1]["id"]);

    auto blank = c.ok("proxies_import", R"({"inputs": [{"name": "z", "host": "  ", "port": 3}]})");
    ASSERT_EQ(blank.size(), 1u) << "no host check here: the store takes the row as it is";
    EXPECT_EQ(blank[0]["host"], "");

    // The first input is valid and the second is not. The whole list is decoded before anything is
    // stored, so the valid one must not appear: the count stays at a, b and the row with the empty
    // host.
    auto bad = c.error("proxies_import", R"({"inputs": [{"name": "c", "host": "c.example", "port": 3}, {"name": 1}]})");
    EXPECT_TRUE(bad.is_string()) << "a malformed row fails decoding: " << bad;
    EXPECT_EQ(c.ok("proxies_list").size(), 3u) << "nothing of the failed import stored";
}

TEST_F(ProxyCommands, DeleteDetachesAndUsageCounts) {
    EXPECT_EQ(c.ok("proxy_usage"), ordered_json::array());
    auto p = create(R"({"name": "a", "host": "h", "port": 1})")["id"].get<std::int64_t>();
    create(R"({"name": "unused", "host": "g", "port": 1})");
    std::vector<std::int64_t> profiles;
    for (auto name : {"x", "y"}) {
        auto id = c.ok("profile_create", "{\"input\": {\"name\": \"" + std::string(name) + "\", \"proxy_id\": " +
                                              std::to_string(p) + "}}")["id"];
        profiles.push_back(id.get<std::int64_t>());
    }
    auto usage = c.ok("proxy_usage");
    ASSERT_EQ(usage.size(), 1u) << "a proxy no profile uses has no entry";
    // Compared as text, so the key order of an entry is fixed along with the count.
    EXPECT_EQ(usage[0].dump(), "{\"proxy_id\":" + std::to_string(p) + ",\"count\":2}");

    EXPECT_EQ(c.ok("proxy_delete", "{\"id\": " + std::to_string(p) + "}"), nullptr);
    // Deleting the proxy keeps both profiles and only empties their proxy_id. Each goes from
    // version 1 to 2, so whoever holds the older version can tell that the profile changed.
    for (auto id : profiles) {
        auto profile = c.store.get(id).value();
        EXPECT_EQ(profile.proxy_id, std::nullopt);
        EXPECT_EQ(profile.version, 2) << "detaching is an edit";
    }
    EXPECT_EQ(c.ok("proxy_usage"), ordered_json::array());
    EXPECT_EQ(c.ok("proxy_delete", R"({"id": 4242})"), nullptr) << "a missing id succeeds";
    EXPECT_EQ(c.ok("proxies_list").size(), 1u);
}
