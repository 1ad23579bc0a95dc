#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/flags.hpp"
#include "engine/geo.hpp"
#include "engine/proxy.hpp"
#include "engine/relay.hpp"

using engine::geo::ProxyTarget;
using engine::proxy::ProxyConfig;
using engine::relay::Upstream;

namespace {

using Opt = std::optional<std::string>;

ProxyConfig cfg(std::string scheme, std::string host, std::int64_t port, Opt user = std::nullopt,
                Opt pass = std::nullopt) {
    return {std::move(scheme), std::move(host), std::move(user), std::move(pass), port};
}

}  // namespace

TEST(ProxyForms, AgentUrl) {
    struct Case {
        ProxyConfig in;
        Opt out;
        const char* why;
    };
    const Case cases[] = {
        {cfg("https", "h.example", 443), "https://h.example:443", "https without credentials"},
        {cfg("", "h.example", 8080), "http://h.example:8080", "empty scheme is http"},
        {cfg("socks5", " 203.0.113.7 ", 1080, "a b", "p@ss"), "socks5h://a%20b:p%40ss@203.0.113.7:1080",
         "socks5 becomes socks5h, host trimmed, credentials encoded"},
        {cfg("socks", "h", 1, "u", "p"), "socks5h://u:p@h:1", "socks becomes socks5h"},
        {cfg("SOCKS5", "h", 1), "SOCKS5://h:1", "scheme compared case-sensitively"},
        {cfg("http", "h", 1, "u", std::nullopt), "http://h:1", "user name without password: no credentials"},
        {cfg("http", "h", 1, "u", ""), "http://u:@h:1", "user name with empty password"},
        {cfg("http", "h", 1, "", "p"), "http://h:1", "password without user name: no credentials"},
        {cfg("http", "h", 1, "u", "a:b~-._"), "http://u:a%3Ab~-._@h:1", "colon escaped, unreserved kept"},
        {cfg("http", "::1", 3128), "http://[::1]:3128", "IPv6 literal bracketed"},
        {cfg("http", "   ", 1), std::nullopt, "blank host"},
        {cfg("http", "h", 0), std::nullopt, "port 0"},
        {cfg("http", "h", -5), std::nullopt, "negative port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = c.in.to_mcp_proxy_url();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.out);
    }
}

TEST(ProxyForms, PortsAbove65535AreRefusedNotCut) {
    const auto big = cfg("http", "h", 70000, "user", "secret-pw");
    auto agent = big.to_mcp_proxy_url();
    auto target = ProxyTarget::from_config(big);
    auto upstream = Upstream::from_config(big);
    for (const Result<void>& r : {agent ? Result<void>{} : fail(agent.error()),
                                  target ? Result<void>{} : fail(target.error()),
                                  upstream ? Result<void>{} : fail(upstream.error())}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "proxy port 70000 is outside 1-65535");
    }
    Upstream direct{"http", "h", 70000, "u", "p"};
    EXPECT_FALSE(engine::relay::config_text("/tmp/x", direct, 1080)) << "a hand-made upstream is checked too";
}

TEST(ProxyForms, GeoTarget) {
    struct Case {
        ProxyConfig in;
        std::optional<std::string> url;
        const char* why;
    };
    const Case cases[] = {
        {cfg("", " h ", 8080), "http:// h :8080", "empty scheme is http, host kept with its blanks"},
        {cfg("socks5", "h", 1080, "a b", "p:@"), "socks5://a%20b:p%3A%40@h:1080", "credentials encoded"},
        {cfg("http", "h", 1, std::nullopt, "pw"), "http://:pw@h:1", "password alone keeps the colon"},
        {cfg("http", "h", 1, "u", std::nullopt), "http://u:@h:1", "user alone"},
        {cfg("http", "h", 1, "", ""), "http://h:1", "empty credentials"},
        {cfg("https", "2001:db8::1", 443), "https://[2001:db8::1]:443", "IPv6 bracketed"},
        {cfg("http", " ", 1), std::nullopt, "blank host goes direct"},
        {cfg("http", "h", 0), std::nullopt, "port 0 goes direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = ProxyTarget::from_config(c.in);
        ASSERT_TRUE(got) << got.error().text();
        ASSERT_EQ(got->has_value(), c.url.has_value());
        if (c.url) EXPECT_EQ((*got)->url(), *c.url);
    }
}

TEST(ProxyForms, PercentEncoding) {
    EXPECT_EQ(engine::geo::encode_userinfo("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(engine::geo::encode_userinfo(" @:/%"), "%20%40%3A%2F%25");
    EXPECT_EQ(engine::geo::encode_userinfo("\xc3\xa9"), "%C3%A9");
    EXPECT_EQ(engine::geo::encode_userinfo(""), "");
}

TEST(ProxyForms, RelayUpstream) {
    struct Case {
        ProxyConfig in;
        std::optional<Upstream> out;
        const char* why;
    };
    const Case cases[] = {
        {cfg("socks5", "h", 1080, "u", "p"), Upstream{"socks5", "h", 1080, "u", "p"}, "user and password"},
        {cfg("http", "h", 1, "u", std::nullopt), Upstream{"http", "h", 1, "u", ""}, "user alone"},
        {cfg("", " h", 1, std::nullopt, "p"), Upstream{"http", " h", 1, "", "p"}, "password alone, empty scheme"},
        {cfg("http", "h", 1), std::nullopt, "no credentials"},
        {cfg("http", "h", 1, "", ""), std::nullopt, "empty credentials"},
        {cfg("http", "  ", 1, "u", "p"), std::nullopt, "blank host"},
        {cfg("http", "h", 0, "u", "p"), std::nullopt, "port 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = Upstream::from_config(c.in);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.out);
    }
}

TEST(ProxyForms, EngineFlagBracketsIpv6Hosts) {
    for (const auto& [host, flag] : {std::pair{"::1", "--proxy-server=socks5://[::1]:1080"},
                                     std::pair{"127.0.0.1", "--proxy-server=socks5://127.0.0.1:1080"}}) {
        SCOPED_TRACE(host);
        engine::flags::Args args;
        engine::flags::add_proxy_flag(args, cfg("socks5", host, 1080));
        ASSERT_EQ(args.size(), 1u);
        EXPECT_EQ(args[0], flag);
    }
}
