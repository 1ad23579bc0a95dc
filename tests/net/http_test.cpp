#include "net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_stub.hpp"
#include "support/peers.hpp"

using namespace std::chrono_literals;
using testsupport::HttpStub;

namespace {

HttpStub::Reply ok(std::string body) {
    HttpStub::Reply r;
    r.body = std::move(body);
    return r;
}

}  // namespace

TEST(Http, GetAndPostCarryWhatTheRequestSays) {
    HttpStub stub([](const HttpStub::Request& r) {
        auto reply = ok(r.method + " " + r.target + " " + r.body);
        reply.headers.emplace_back("X-Answer", "42");
        return reply;
    });

    net::Request get;
    get.url = stub.url("/a?b=1");
    get.user_agent = "curl/8.7.1";
    get.headers.emplace_back("X-Extra", "yes");
    auto got = net::perform(get);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status(), 200);
    EXPECT_EQ(got->body, "GET /a?b=1 ");
    EXPECT_EQ(got->head.header("x-answer"), "42");
    EXPECT_EQ(got->head.content_length, got->body.size());

    net::Request post;
    post.method = "POST";
    post.url = stub.url("/p");
    post.body = R"({"k":1})";
    post.headers.emplace_back("Content-Type", "application/json");
    auto posted = net::perform(post);
    ASSERT_TRUE(posted) << posted.error().text();
    EXPECT_EQ(posted->body, R"(POST /p {"k":1})");

    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), "curl/8.7.1");
    EXPECT_EQ(seen[0].header("X-Extra"), "yes");
    EXPECT_EQ(seen[1].header("User-Agent"), "") << "no user agent unless asked for";
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
}

TEST(Http, AnErrorStatusIsAnAnswer) {
    HttpStub stub([](const HttpStub::Request&) {
        auto r = ok("<html>bad gateway</html>");
        r.status = 502;
        return r;
    });
    net::Request req;
    req.url = stub.url();
    auto got = net::perform(req);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status(), 502);
    EXPECT_EQ(got->body, "<html>bad gateway</html>");
}

TEST(Http, OnlyHttpAndHttpsAreFetchedOrFollowed) {
    HttpStub stub([](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        if (r.target == "/to-file") reply.status = 302, reply.headers.emplace_back("Location", "file:///etc/passwd");
        else if (r.target == "/to-ftp") reply.status = 302, reply.headers.emplace_back("Location", "ftp://127.0.0.1/x");
        else if (r.target == "/hop") reply.status = 301, reply.headers.emplace_back("Location", "/end");
        else reply.body = "end";
        return reply;
    });

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url"}) {
        SCOPED_TRACE(url);
        net::Request req;
        req.url = url;
        EXPECT_FALSE(net::perform(req));
    }
    for (const char* path : {"/to-file", "/to-ftp"}) {
        SCOPED_TRACE(path);
        net::Request req;
        req.url = stub.url(path);
        EXPECT_FALSE(net::perform(req));
    }

    net::Request hop;
    hop.url = stub.url("/hop");
    auto followed = net::perform(hop);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->body, "end");
    EXPECT_EQ(followed->url, stub.url("/end"));

    hop.max_redirects = 0;
    auto kept = net::perform(hop);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status(), 301);
}

TEST(Http, TimeLimitsEndAServerThatNeverAnswers) {
    HttpStub stub([](const HttpStub::Request&) {
        HttpStub::Reply r;
        r.hang = true;
        return r;
    });
    net::Request req;
    req.url = stub.url();
    req.timeout = 400ms;
    auto start = std::chrono::steady_clock::now();
    auto got = net::perform(req);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("timed out"), std::string::npos) << got.error().text();
    EXPECT_LT(took, 2s);
}

TEST(Http, LowSpeedAbortsAStalledBody) {
    HttpStub stub([](const HttpStub::Request&) {
        HttpStub::Reply r;
        r.chunks = {"a", "b"};
        r.gap = 3s;
        return r;
    });
    net::Request req;
    req.url = stub.url();
    req.low_speed = net::LowSpeed{1, 1s};
    auto start = std::chrono::steady_clock::now();
    auto got = net::perform(req);
    ASSERT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2800ms);
}

TEST(Http, StreamingGivesTheHeadFirstThenEveryChunk) {
    HttpStub stub([](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        if (r.target == "/start") {
            reply.status = 302;
            reply.headers.emplace_back("Location", "/data");
            reply.body = "redirect body";
            return reply;
        }
        reply.chunks = {"one,", "two,", "three"};
        reply.gap = 30ms;
        return reply;
    });

    std::vector<std::string> events;
    net::Request req;
    req.url = stub.url("/start");
    req.on_head = [&](const net::Head& head) {
        events.push_back("head " + std::to_string(head.status) + " " + std::to_string(head.content_length.value_or(0)));
        return true;
    };
    req.on_chunk = [&](std::string_view chunk) {
        events.emplace_back(chunk);
        return true;
    };
    auto got = net::perform(req);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->body.empty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "head 200 13");
    std::string joined;
    for (std::size_t i = 1; i < events.size(); ++i) joined += events[i];
    EXPECT_EQ(joined, "one,two,three") << "a followed redirect's own body never reaches the receiver";

    int chunks = 0;
    req.on_head = nullptr;
    req.on_chunk = [&](std::string_view) { return ++chunks < 1; };
    auto aborted = net::perform(req);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(chunks, 1);
}

TEST(Http, CertificatesAreChecked) {
    testsupport::SelfSignedTlsServer tls;
    net::Request req;
    req.url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
    req.timeout = 5s;
    auto got = net::perform(req);
    ASSERT_FALSE(got) << "a self-signed certificate is not trusted";
    EXPECT_NE(got.error().text().find("certificate"), std::string::npos) << got.error().text();
}

TEST(Http, ProxiesWithCredentialsAndNoLeakInErrors) {
    HttpStub target([](const HttpStub::Request& r) { return ok("hello via " + r.target); });
    testsupport::Tinyproxy http_proxy(testsupport::Credentials{"user", "s3cret"});
    testsupport::V2rayServer socks("socks", testsupport::Credentials{"a b", "p@ss:w"});

    struct Case {
        std::string proxy;
        bool reaches;
        std::string why;
    };
    const auto hp = std::to_string(http_proxy.port());
    const auto sp = std::to_string(socks.port());
    const Case cases[] = {
        {"http://user:s3cret@127.0.0.1:" + hp, true, "http proxy with BasicAuth"},
        {"http://127.0.0.1:" + hp, false, "http proxy without credentials answers 407"},
        {"socks5://a%20b:p%40ss%3Aw@127.0.0.1:" + sp, true, "socks5 with percent-encoded account"},
        {"socks5h://a%20b:p%40ss%3Aw@127.0.0.1:" + sp, true, "socks5h resolves through the proxy"},
        {"socks5://a%20b:wrong@127.0.0.1:" + sp, false, "socks5 with a wrong password"},
        {"socks5://127.0.0.1:" + sp, false, "socks5 without an account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        net::Request req;
        req.url = target.url("/x");
        req.proxy = c.proxy;
        req.timeout = 5s;
        auto got = net::perform(req);
        if (c.reaches) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->status(), 200);
            EXPECT_EQ(got->body.rfind("hello via", 0), 0u);
        } else {
            EXPECT_TRUE(!got || got->status() == 407);
            if (!got) {
                EXPECT_EQ(got.error().text().find("s3cret"), std::string::npos);
                EXPECT_EQ(got.error().text().find("wrong"), std::string::npos);
            }
        }
    }

    for (const char* bad : {"ftp://u:pw123@127.0.0.1:21", "socks4://127.0.0.1:1080", "://nothing", "http://"}) {
        SCOPED_TRACE(bad);
        net::Request req;
        req.url = target.url();
        req.proxy = bad;
        auto got = net::perform(req);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().text().starts_with("invalid proxy: ")) << got.error().text();
        EXPECT_EQ(got.error().text().find("pw123"), std::string::npos) << got.error().text();
    }
}

TEST(Http, TheEnvironmentsNoProxyListDoesNotBypassANamedProxy) {
    HttpStub target([](const HttpStub::Request& r) { return ok("hello via " + r.target); });
    testsupport::Tinyproxy proxy(testsupport::Credentials{"user", "s3cret"});
    const auto port = std::to_string(proxy.port());

    struct Case { const char* variable; const char* value; };
    for (const auto& c : {Case{"NO_PROXY", "*"}, Case{"no_proxy", "*"}, Case{"NO_PROXY", "127.0.0.1"}}) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        testsupport::ScopedEnv no_proxy(c.variable, c.value);
        net::Request req;
        req.url = target.url("/x");
        req.timeout = 5s;
        req.proxy = "http://127.0.0.1:" + port;
        auto refused = net::perform(req);
        ASSERT_TRUE(refused) << refused.error().text();
        EXPECT_EQ(refused->status(), 407) << "the proxy answered, not the target";

        req.proxy = "http://user:s3cret@127.0.0.1:" + port;
        auto through = net::perform(req);
        ASSERT_TRUE(through) << through.error().text();
        EXPECT_EQ(through->status(), 200);
    }
    EXPECT_EQ(target.requests().size(), 3u) << "only the requests with credentials reached the target";
}

TEST(Http, BodiesThatDoNotStreamAreCapped) {
    const std::size_t cap = net::MAX_BODY_BYTES;
    HttpStub stub([cap](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        if (r.target == "/at-cap") {
            reply.body.assign(cap, 'a');
        } else if (r.target == "/announced") {
            reply.body.assign(cap + 1, 'b');
        } else {
            // No Content-Length: only the count of what arrives can stop it.
            reply.chunks.assign(5, std::string(cap / 4, 'c'));
            reply.announce_length = false;
        }
        return reply;
    });

    net::Request req;
    req.url = stub.url("/at-cap");
    auto at_cap = net::perform(req);
    ASSERT_TRUE(at_cap) << at_cap.error().text();
    EXPECT_EQ(at_cap->body.size(), cap);

    for (const char* path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        req.url = stub.url(path);
        auto got = net::perform(req);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "response body larger than 4 MiB (" + stub.url(path) + ")");

        std::size_t streamed = 0;
        net::Request stream = req;
        stream.on_chunk = [&](std::string_view chunk) {
            streamed += chunk.size();
            return true;
        };
        auto whole = net::perform(stream);
        ASSERT_TRUE(whole) << whole.error().text();
        EXPECT_GT(streamed, cap) << "a streamed body has no cap";
    }
}

TEST(Http, MaskingAndBracketing) {
    struct Case {
        std::string_view in, out;
    };
    const Case masked[] = {
        {"http://user:pw@host:1/path?q", "http://***:***@host:1/path?q"},
        {"socks5h://only-user@host:1", "socks5h://***@host:1"},
        {"http://a:p@ss@host:1/", "http://***:***@host:1/"},
        {"https://host/path@x", "https://host/path@x"},
        {"http://host:8080", "http://host:8080"},
    };
    for (const auto& c : masked) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(net::mask_url(c.in), c.out);
    }
    EXPECT_EQ(net::url_host("::1"), "[::1]");
    EXPECT_EQ(net::url_host("[::1]"), "[::1]");
    EXPECT_EQ(net::url_host("203.0.113.7"), "203.0.113.7");
    EXPECT_EQ(net::url_host("proxy.example"), "proxy.example");
}
