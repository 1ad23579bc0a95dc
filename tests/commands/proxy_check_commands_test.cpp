// The proxy check and the IP-rotation link through the invoke handler: a real
// HTTP proxy with credentials (tinyproxy), loopback geo services and rotation
// endpoints, a real encrypted store.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "support/echoed_credentials.hpp"
#include "support/http_stub.hpp"
#include "support/invoke_support.hpp"
#include "support/peers.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
using nlohmann::ordered_json;

namespace {

// Drives the proxy check and the rotation link as JSON calls, then compares each reply with what
// the store, the event table and the loopback servers saw. A check goes through a local proxy that
// demands credentials to a stub geo service, whose answer a test can replace; the outcome is read
// back with plain SQL. The rotation tests use no fixture: they register answers by path on another
// stub and send its address as the link. Cases within one test share a store, so their order and
// the resets between them matter.
constexpr std::string_view GEO_ANSWER = R"({
  "ip": "203.0.113.7", "success": true, "type": "IPv4", "country": "Germany", "country_code": "DE",
  "region": "Berlin", "city": "Berlin", "latitude": 52.52, "longitude": 13.405,
  "flag": {"emoji": "🇩🇪"}, "connection": {"asn": 3320, "org": "DTAG", "isp": "Deutsche Telekom AG"},
  "timezone": {"id": "Europe/Berlin"}
})";

// Compared as a whole list against an ordered_json, which iterates in insertion order, so an
// added, missing or swapped field fails the test.
const std::vector<std::string> RESULT_KEYS = {"ok",   "message", "ip",  "ip_type", "country",  "country_code",
                                              "region", "city",  "flag_emoji", "isp", "org", "asn",
                                              "timezone", "latitude", "longitude"};

std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// A geo service on loopback whose answer a test sets.
class GeoService {
public:
    // env_ needs the address of a running stub_, so it has to stay declared after it: members are
    // initialised in declaration order, whatever the initialiser list says.
    GeoService() : env_("DURADAVUZIDA_GEO_URL", stub_.url("/").c_str()) {}

    void answer(std::string body) {
        std::lock_guard lock(mu_);
        body_ = std::move(body);
    }
    const HttpStub& stub() const { return stub_; }

private:
    std::mutex mu_;
    std::string body_{GEO_ANSWER};
    // The handler reads mu_ and body_, so both are declared first: they are ready before a request
    // can arrive and, as destruction runs backwards, they outlast the stub.
    HttpStub stub_{[this](const HttpStub::Request&) {
        std::lock_guard lock(mu_);
        HttpStub::Reply reply;
        reply.body = body_;
        return reply;
    }};
    ScopedEnv env_;
};

class CheckProxy : public ::testing::Test {
protected:
    // Built before geo sets the environment variable. An address read once while the app is
    // constructed would miss the stub, so the tests rely on it being looked up later, when a check
    // runs.
    CommandApp c;
    GeoService geo;
    Tinyproxy proxy{Credentials{"user", "s3cret"}};

    std::string input(std::string fields) { return "{\"input\": {" + fields + "}}"; }
    // The row only gives a result somewhere to be cached: the tests still send host, port and
    // credentials in the call itself and add this id as proxy_id.
    std::int64_t library_proxy() {
        return testsupport::TestProxy{.name = "library", .port = proxy.port(), .username = "user", .password = "s3cret"}
            .create(c.store)
            .value()
            .id;
    }
    std::vector<std::string> events() { return c.text_rows("SELECT props FROM analytics_event WHERE name = 'proxy_check' ORDER BY id"); }
    // Gives one string per row: "earlier @7" for a stored result, "- @-" when both columns are
    // null. Without coalesce a single null would turn the whole joined text into null. An id
    // without a row gives an empty vector.
    std::vector<std::string> stored(std::int64_t id) {
        return c.text_rows("SELECT coalesce(last_check_result, '-') || ' @' || coalesce(last_check_at, '-') FROM proxy WHERE id = " +
                           std::to_string(id));
    }
};

}  // namespace

TEST_F(CheckProxy, ThroughAProxyWithCredentialsCachesTheResultInKeyOrder) {
    auto id = library_proxy();
    auto before = std::chrono::system_clock::now();
    auto args = input(R"("scheme": "http", "host": "  127.0.0.1 ", "port": )" + std::to_string(proxy.port()) +
                      R"(, "username": "user", "password": "s3cret", "proxy_id": )" + std::to_string(id));
    auto out = c.call("check_proxy", args);
    ASSERT_TRUE(out.reply && out.reply->ok) << (out.reply ? out.reply->text : "no reply");
    const auto& result = out.reply->value;
    EXPECT_EQ(keys(result), RESULT_KEYS);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["message"], nullptr) << "absent values are null, never left out";
    EXPECT_EQ(result["country_code"], "DE");
    EXPECT_EQ(result["asn"], 3320);
    EXPECT_EQ(result["latitude"], 52.52);

    auto p = c.store.list_proxies().value().front();
    ASSERT_TRUE(p.last_check_result);
    EXPECT_EQ(*p.last_check_result, out.reply->text) << "the stored text is the reply, compact";
    ASSERT_TRUE(p.last_check_at);
    // The stored time counts whole seconds, so the start is cut to seconds too; at full precision
    // a check finished within the same second would look older than its own start.
    EXPECT_GE(*p.last_check_at, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_EQ(p.version, 1) << "a cache, not an edit";
    EXPECT_EQ(events(), std::vector<std::string>{R"({"country_code":"DE","ok":true,"saved":true,"scheme":"http"})"});

    auto requests = geo.stub().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "curl/8.7.1");
}

TEST_F(CheckProxy, CompletedLookupsAreCountedAndCachedOnlyForALibraryProxy) {
    auto id = library_proxy();
    struct Case {
        std::string extra;  // after the connection fields
        std::string scheme_field;
        std::optional<std::string> geo_answer;
        std::string event;
        bool cached;
        std::string why;
    };
    const std::string pid = ", \"proxy_id\": " + std::to_string(id);
    // In the event, "saved" tells that the call named a proxy_id, not that a row was written: for
    // id 4242 it is true although nothing is cached. The scheme is counted after an empty one has
    // become http, and a lookup the service itself failed is counted with a null country.
    const Case cases[] = {
        {"", R"("scheme": "http")", std::nullopt, R"({"country_code":"DE","ok":true,"saved":false,"scheme":"http"})",
         false, "an unsaved editor line is counted, not cached"},
        {"", R"("scheme": "")", std::nullopt, R"({"country_code":"DE","ok":true,"saved":false,"scheme":"http"})", false,
         "an empty scheme means http"},
        {pid, R"("scheme": "http")", R"({"success": false, "message": "Reserved range"})",
         R"({"country_code":null,"ok":false,"saved":true,"scheme":"http"})", true,
         "the service's own failure is a result, counted and cached"},
        {", \"proxy_id\": 4242", R"("scheme": "http")", std::nullopt,
         R"({"country_code":"DE","ok":true,"saved":true,"scheme":"http"})", false, "an id without a row writes nothing"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // Clears what the previous case left. The last case follows the one that caches a result,
        // so without the UPDATE its untouched row would still hold the reserved-range text, and
        // without the DELETE events() would return more than one entry.
        c.exec("DELETE FROM analytics_event; UPDATE proxy SET last_check_result = NULL, last_check_at = NULL");
        geo.answer(k.geo_answer.value_or(std::string(GEO_ANSWER)));
        logging::Capture logs;
        auto args = input(k.scheme_field + R"(, "host": "127.0.0.1", "port": )" + std::to_string(proxy.port()) +
                          R"(, "username": "user", "password": "s3cret")" + k.extra);
        auto result = c.ok("check_proxy", args);
        EXPECT_EQ(keys(result), RESULT_KEYS);
        EXPECT_EQ(events(), std::vector<std::string>{k.event});
        auto row = stored(id);
        ASSERT_EQ(row.size(), 1u);
        if (k.cached) {
            // The time after the "@" is not known in advance, hence the prefix. The two checks
            // below hold because the only cached case is the reserved-range one; a cached success
            // added to the table would need other expectations here.
            EXPECT_TRUE(row[0].starts_with(result.dump() + " @")) << row[0];
            EXPECT_EQ(result["ok"], false);
            EXPECT_EQ(result["message"], "Reserved range");
        } else {
            EXPECT_EQ(row[0], "- @-");
        }
        EXPECT_TRUE(logs.matching("failed to cache proxy").empty());
    }
}

TEST_F(CheckProxy, FailuresCountNothingAndKeepTheEarlierResult) {
    auto id = library_proxy();
    c.exec("UPDATE proxy SET last_check_result = 'earlier', last_check_at = 7");
    auto port = std::to_string(proxy.port());
    auto dead = std::to_string(unused_port());
    const std::string pid = ", \"proxy_id\": " + std::to_string(id);
    struct Case {
        std::string fields;
        std::string geo_answer;
        std::string message;  // exact, or a prefix when it ends in ": "
        std::string why;
    };
    // Each row names the library proxy, so a failure cached by mistake would have a place to land.
    // The messages tell the stages apart: "invalid proxy" for a scheme the client rejects,
    // "request failed" when no connection is made, "bad response" when something answered but not
    // with geo JSON, which includes the proxy's own 407 page.
    const Case cases[] = {
        {R"("scheme": "http", "host": "   ", "port": 8080)" + pid, std::string(GEO_ANSWER), "proxy host/port is empty",
         "a blank host"},
        {R"("scheme": "http", "host": "127.0.0.1", "port": 0)" + pid, std::string(GEO_ANSWER),
         "proxy host/port is empty", "port 0"},
        {R"("scheme": "http", "host": "127.0.0.1", "port": )" + port + R"(, "username": "user", "password": "wrong")" + pid,
         std::string(GEO_ANSWER), "bad response from the exit-IP geo service: ",
         "the proxy refuses the credentials (its 407 page is no geo answer)"},
        {R"("scheme": "http", "host": "127.0.0.1", "port": )" + port + pid, std::string(GEO_ANSWER),
         "bad response from the exit-IP geo service: ", "no credentials for a proxy that wants them"},
        {R"("scheme": "http", "host": "127.0.0.1", "port": )" + port + R"(, "username": "user", "password": "s3cret")" + pid,
         "<html>gateway</html>", "bad response from the exit-IP geo service: ", "the geo service answers garbage"},
        {R"("scheme": "http", "host": "127.0.0.1", "port": )" + dead + pid, std::string(GEO_ANSWER),
         "request failed through proxy: ", "nothing listens at the proxy"},
        {R"("scheme": "socks4", "host": "127.0.0.1", "port": )" + port + pid, std::string(GEO_ANSWER), "invalid proxy: ",
         "a scheme the client does not take"},
        {R"("scheme": " http", "host": "127.0.0.1", "port": )" + port + pid, std::string(GEO_ANSWER), "invalid proxy: ",
         "the scheme is passed on as sent, blank included"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        geo.answer(k.geo_answer);
        auto error = c.error("check_proxy", input(k.fields));
        EXPECT_EQ(error["code"], "internal") << error;
        auto message = error["message"].get<std::string>();
        // A trailing ": " in the table marks a message whose rest may vary, so only its start is
        // compared; the others have to match whole.
        if (k.message.ends_with(": ")) EXPECT_TRUE(message.starts_with(k.message)) << message;
        else EXPECT_EQ(message, k.message);
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << "no credentials in the error";
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(stored(id), std::vector<std::string>{"earlier @7"});
    }
}

TEST_F(CheckProxy, NoFormOfTheCredentialsIsAnsweredStoredOrCounted) {
    // The fixture's proxy takes other credentials, so a second one is started with the echo pair.
    // The literals in args below have to equal that pair, or the proxy would turn the call away.
    Tinyproxy echoing{Credentials{ECHO_USER, ECHO_PASSWORD}};
    const auto id = testsupport::TestProxy{.name = "echo", .port = echoing.port(), .username = ECHO_USER, .password = ECHO_PASSWORD}
                        .create(c.store)
                        .value()
                        .id;
    geo.answer(echoing_geo_answer());
    const auto args = input(R"("scheme": "http", "host": "127.0.0.1", "port": )" + std::to_string(echoing.port()) +
                            R"(, "username": "user", "password": "Zookeep3r", "proxy_id": )" + std::to_string(id));
    auto out = c.call("check_proxy", args);
    ASSERT_TRUE(out.reply && out.reply->ok) << (out.reply ? out.reply->text : "no reply");
    EXPECT_EQ(leaked(out.reply->text), std::vector<std::string>{}) << out.reply->text;
    EXPECT_EQ(out.reply->value["city"], ECHO_MASKED)
        << "only the password goes, in every form";
    const auto stored = c.text_rows("SELECT last_check_result FROM proxy WHERE id = " + std::to_string(id));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], out.reply->text) << "the stored text is the masked reply";
    // The country code in the event is taken from the geo answer, so a service that echoes the
    // request could carry the password into the count as well. back() picks the newest event,
    // since events() sorts by id.
    EXPECT_EQ(leaked(events().back()), std::vector<std::string>{}) << "nor in the counted country";

    // Failures whose texts repeat the answer.
    for (const auto& body : {"{\"success\": true, \"city\": \"" + ECHO, "{\"" + ECHO + "\": 1, \"" + ECHO + "\": 2}"}) {
        SCOPED_TRACE(body);
        geo.answer(body);
        auto error = c.error("check_proxy", args);
        const auto message = error["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("bad response from the exit-IP geo service: ")) << message;
        EXPECT_EQ(leaked(message), std::vector<std::string>{}) << message;
    }
}

TEST_F(CheckProxy, AResultStoredBeforeMaskingIsReadMasked) {
    const auto id = testsupport::TestProxy{.name = "old", .port = 1, .username = "user", .password = "Zookeep3r"}
                        .create(c.store)
                        .value()
                        .id;
    ordered_json earlier = {{"ok", true}, {"message", nullptr}, {"city", ECHO}, {"isp", "Zookeep3r"}, {"asn", 7}};
    // Written with SQL to get past the masking that a check applies before it stores. The JSON
    // sits inside a quoted SQL literal, so an apostrophe in it would end the literal early.
    c.exec("UPDATE proxy SET last_check_result = '" + earlier.dump() + "', last_check_at = 7 WHERE id = " + std::to_string(id));
    // Masking works within the values: isp is nothing but the password and becomes three bullets,
    // city keeps the text around it, while null, true and the number 7 stay as they are and the
    // key order does not change.
    const auto masked = R"({"ok":true,"message":null,"city":")" + ECHO_MASKED + R"(","isp":"•••","asn":7})";
    // Gives nothing unless the reply is exactly this one row, so the import case also fails if a
    // new row with another id comes back. The cached result is JSON text inside a string, not a
    // nested object.
    const auto check_of = [&](const ordered_json& rows) -> std::optional<std::string> {
        if (rows.size() != 1 || rows[0]["id"] != id) return std::nullopt;
        return rows[0]["last_check_result"].get<std::string>();
    };
    struct Case {
        std::function<std::optional<std::string>()> read;
        std::string why;
    };
    const Case cases[] = {
        {[&] { return check_of(c.ok("proxies_list")); }, "the library's list"},
        {[&] { return c.store.get_proxy(id).value().last_check_result; }, "the row by its id"},
        {[&] {
             return check_of(c.ok("proxies_import", R"({"inputs": [{"name": "again", "host": "127.0.0.1", "port": 1,
                 "username": "user", "password": "Zookeep3r"}]})"));
         },
         "an imported line with the row's connection gets the row back"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        const auto text = k.read();
        ASSERT_TRUE(text);
        EXPECT_EQ(leaked(*text), std::vector<std::string>{}) << *text;
        EXPECT_EQ(*text, masked);
    }
}

TEST_F(CheckProxy, TheInputReaderTakesTheObjectAndTheArrayForm) {
    geo.answer(std::string(GEO_ANSWER));
    auto port = std::to_string(proxy.port());
    struct Case {
        std::string input;
        std::optional<std::string> refused;  // part of the layer's failure text
        std::string why;
    };
    // Array elements go by position: scheme, host, port, user name, password, proxy_id. Only the
    // last may be left off, so five or six elements pass while four or seven are refused. A port
    // has to be a number that fits 16 unsigned bits: 65535 is the highest, and "80" in quotes is
    // not converted.
    const Case cases[] = {
        {R"(["http", "127.0.0.1", )" + port + R"(, "user", "s3cret"])", std::nullopt, "array form without proxy_id"},
        {R"(["http", "127.0.0.1", )" + port + R"(, "user", "s3cret", null])", std::nullopt, "array form with proxy_id"},
        {R"({"scheme": "http", "host": "127.0.0.1", "port": )" + port +
             R"(, "username": "user", "password": "s3cret", "proxy_id": null, "other": 1})",
         std::nullopt, "null means none, other keys are ignored"},
        {R"(["http", "127.0.0.1", )" + port + R"(, "user", "s3cret", null, 1])", "fewer elements in array",
         "a longer array"},
        {R"(["http", "127.0.0.1", )" + port + R"(, "user"])", "struct ProxyCheckInput with 6 elements",
         "the password may not be left off an array"},
        {R"({"host": "127.0.0.1", "port": 80})", "missing field `scheme`", "scheme is required"},
        {R"({"scheme": "http", "host": "h", "port": 65536})", "expected u16", "port above 65535"},
        {R"({"scheme": "http", "host": "h", "port": -1})", "expected u16", "a negative port"},
        {R"({"scheme": "http", "host": "h", "port": "80"})", "expected u16", "a port in a string"},
        {R"({"scheme": "http", "host": "h", "port": 80, "port": 81})", "duplicate field `port`", "a repeated key"},
        {R"("http://127.0.0.1")", "struct ProxyCheckInput", "neither object nor array"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto out = c.call("check_proxy", "{\"input\": " + k.input + "}");
        ASSERT_TRUE(out.reply);
        // An accepted form must also complete a lookup through the proxy, so a user name or
        // password read from the wrong position would fail here too.
        if (!k.refused) {
            EXPECT_TRUE(out.reply->ok) << out.reply->text;
            continue;
        }
        EXPECT_FALSE(out.reply->ok);
        // A decoding failure comes back as a bare string, while the command's own errors are
        // objects with code and message; the type shows which of the two refused the call.
        ASSERT_TRUE(out.reply->value.is_string()) << "the layer's own failure: " << out.reply->text;
        auto text = out.reply->value.get<std::string>();
        EXPECT_NE(text.find(*k.refused), std::string::npos) << text;
        // The search is case-sensitive, so the struct name ProxyCheckInput does not satisfy it:
        // the text has to name the argument itself.
        EXPECT_NE(text.find("input"), std::string::npos) << text;
    }
}

namespace {

// A provider's rotation endpoint: every path answers the status and body set for it.
class RotationEndpoint {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::string> chunks;
    };

    // Appends without looking for an earlier entry. The handler's loop runs to the end, so if a
    // path is set twice the later answer wins.
    void set(std::string path, Answer answer) {
        std::lock_guard lock(mu_);
        answers_.emplace_back(std::move(path), std::move(answer));
    }
    std::string url(std::string_view path) const { return stub_.url(path); }
    std::vector<HttpStub::Request> requests() const { return stub_.requests(); }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, Answer>> answers_;
    HttpStub stub_{[this](const HttpStub::Request& r) {
        std::lock_guard lock(mu_);
        HttpStub::Reply reply;
        reply.status = 404;
        for (const auto& [path, a] : answers_) {
            if (path != r.target) continue;
            reply.status = a.status;
            reply.body = a.body;
            reply.chunks = a.chunks;
            reply.announce_length = a.chunks.empty();
        }
        return reply;
    }};
};

// dump() adds the quotes and escapes the tabs and line breaks that some links here contain; put in
// raw, they would make the arguments invalid JSON.
std::string url_args(std::string_view url) { return "{\"url\": " + nlohmann::json(std::string(url)).dump() + "}"; }

}  // namespace

TEST(RotateIp, AnswersTheTrimmedFirstTwoHundredCharacters) {
    CommandApp c;
    RotationEndpoint provider;
    // Sent directly: a proxy in the environment is never used.
    ScopedEnv http_proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(unused_port())).c_str());
    const std::string e_acute = "\xc3\xa9";
    std::string many_accents;
    for (int i = 0; i < 300; ++i) many_accents += e_acute;
    struct Case {
        std::string path;
        RotationEndpoint::Answer answer;
        std::string text;
        std::string why;
    };
    // Trimming comes before the cut, and the cut counts characters. The 300 accents are 600 bytes
    // and end as 200 characters in 400 bytes. In /boundary the accent is character 200 but bytes
    // 200 and 201, so a byte cut would split it. In /inner-blanks the cut leaves 199 blanks at the
    // end, which stay because nothing is trimmed afterwards. In /bad-bytes the unfinished two-byte
    // sequence gives two U+FFFD, one per byte.
    const Case cases[] = {
        {"/two", {200, "  ok\n"}, "ok", "blanks and a line break around two letters"},
        {"/empty", {200, ""}, "", "an empty body"},
        {"/long", {200, std::string(5000, 'a')}, std::string(200, 'a'), "a long body is cut to 200 characters"},
        {"/accents", {200, many_accents}, [&] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += e_acute;
             return s;
         }(), "200 characters, not 200 bytes"},
        {"/boundary", {200, std::string(199, 'a') + e_acute + "zzz"}, std::string(199, 'a') + e_acute,
         "the cut never falls inside a character"},
        {"/inner-blanks", {200, "a" + std::string(250, ' ') + "b"}, "a" + std::string(199, ' '),
         "blanks inside the text are kept where the cut falls"},
        {"/split", {200, "", {"  new ip: 198.51.100.", "9 ", "caf\xc3", "\xa9  \n"}}, "new ip: 198.51.100.9 caf\xc3\xa9",
         "a character split between two chunks"},
        {"/bad-bytes", {200, "\xff ok \xe2\x82"}, "\xef\xbf\xbd ok \xef\xbf\xbd\xef\xbf\xbd",
         "invalid bytes become U+FFFD"},
    };
    for (const auto& k : cases) provider.set(k.path, k.answer);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.ok("proxy_rotate_ip", url_args(provider.url(k.path))), k.text);
    }
    EXPECT_EQ(c.ok("proxy_rotate_ip", url_args(" \t" + provider.url("/two") + " \n")), "ok")
        << "blanks around the link are dropped";
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), std::size(cases) + 1);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.target.starts_with("/")) << "origin form: nothing went through a proxy: " << r.target;
        EXPECT_EQ(r.header("User-Agent"), "curl/8.7.1");
    }
    EXPECT_EQ(requests.back().target, "/two");
}

TEST(RotateIp, FailuresNameTheStatusAndTheReply) {
    CommandApp c;
    RotationEndpoint provider;
    provider.set("/missing", {404, "no such key\n"});
    // Two blanks and 300 letters: as trimming comes first, the message carries 200 letters and not
    // 198.
    provider.set("/broken", {500, "  " + std::string(300, 'x')});
    provider.set("/limited", {429, ""});
    const auto dead = "http://127.0.0.1:" + std::to_string(unused_port()) + "/rotate";
    struct Case {
        std::string url;
        std::string message;  // exact, or a prefix when it ends in ": "
        std::string why;
    };
    // The scheme is matched in lower case only, so capitals get the same refusal as ftp. The last
    // link passes that test and fails later, when it is parsed, hence its "request failed" text.
    const Case cases[] = {
        {"", "this proxy has no rotate URL", "no link"},
        {" \n\t", "this proxy has no rotate URL", "only blanks"},
        {"ftp://127.0.0.1/rotate", "rotate URL must start with http:// or https://", "another scheme"},
        {"HTTP://127.0.0.1/rotate", "rotate URL must start with http:// or https://", "the scheme in capitals"},
        {"127.0.0.1/rotate", "rotate URL must start with http:// or https://", "no scheme"},
        {provider.url("/missing"), "rotate endpoint returned 404 Not Found: no such key", "404 with a short body"},
        {provider.url("/broken"), "rotate endpoint returned 500 Internal Server Error: " + std::string(200, 'x'),
         "500 with a long body, trimmed and cut"},
        {provider.url("/limited"), "rotate endpoint returned 429 Too Many Requests: ", "an empty body"},
        {dead, "rotate request failed: ", "nothing listens"},
        {"http://[::1", "rotate request failed: ", "a link that does not parse"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto error = c.error("proxy_rotate_ip", url_args(k.url));
        EXPECT_EQ(error["code"], "internal");
        auto message = error["message"].get<std::string>();
        // The 429 message ends in ": " because its body is empty, so it looks like a prefix
        // although it is the full text. The case is picked out by its `why` string: rewording that
        // string would quietly turn the exact comparison into a prefix check.
        if (k.message.ends_with(": ") && k.why != "an empty body") EXPECT_TRUE(message.starts_with(k.message)) << message;
        else EXPECT_EQ(message, k.message);
    }
    auto out = c.call("proxy_rotate_ip", R"({"url": 5})");
    ASSERT_TRUE(out.reply);
    EXPECT_TRUE(out.reply->value.is_string()) << "a url that is no string is the layer's failure: " << out.reply->text;
}
