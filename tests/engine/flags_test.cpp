#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

#include "engine/backend/cloak.hpp"
#include "engine/backend/fpchromium.hpp"
#include "engine/flags.hpp"

using engine::backend::LaunchSpec;
using engine::display::ScreenInfo;
using engine::proxy::ProxyConfig;
using Args = std::vector<std::string>;

namespace {

engine::flags::LaunchProfile stored_profile() { return {.fingerprint_seed = -42, .window_w = 1920, .window_h = 1200}; }

// What every list begins with after the window flags: the sandbox stays on unless we run as root.
Args base_args() {
    Args a;
    if (::geteuid() == 0) a.push_back("--no-sandbox");
    a.insert(a.end(), {"--test-type", "--fingerprint=-42", "--fingerprint-platform=macos"});
    return a;
}

const Args QUIET = {"--no-pings", "--no-first-run", "--no-default-browser-check",
                    "--disable-background-networking", "--disable-component-update", "--disable-default-apps",
                    "--disable-sync", "--metrics-recording-only", "--disable-domain-reliability"};

Args cat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(EngineFlags, GoldenArgumentListsForBothEngines) {
    const auto profile = stored_profile();
    const std::filesystem::path dir = "/data/profiles/12/profile";
    const ScreenInfo screen{1440, 900, 2.0, 56};
    const ProxyConfig relay{"socks5", "127.0.0.1", std::nullopt, std::nullopt, 41000};

    struct Case {
        std::string_view why;
        LaunchSpec launch_spec;
        Args cloak;
        Args fp;
    };
    const Case cases[] = {
        {"nothing optional",
         LaunchSpec{std::nullopt, profile, dir, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 9222},
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=9222", "--window-size=1920,1200"},
              base_args(), QUIET}),
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=9222", "--window-size=1920,1200"},
              base_args(), {"--fingerprint-brand=Chrome"}, QUIET})},
        {"everything: screen, WebRTC IP, timezone, languages, relay endpoint",
         LaunchSpec{screen, profile, dir, "203.0.113.7", "de-DE,de,en-US,en", "Europe/Berlin", relay, 50123},
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=50123", "--window-size=1440,900"},
              base_args(),
              {"--fingerprint-screen-width=1440", "--fingerprint-screen-height=900", "--fingerprint-taskbar-height=56",
               "--force-device-scale-factor=2", "--fingerprint-webrtc-ip=203.0.113.7",
               "--webrtc-ip-handling-policy=default_public_interface_only", "--fingerprint-timezone=Europe/Berlin",
               "--accept-lang=de-DE,de,en-US,en", "--lang=de-DE", "--fingerprint-locale=de-DE"},
              QUIET, {"--proxy-server=socks5://127.0.0.1:41000"}}),
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=50123", "--window-size=1440,900"},
              base_args(),
              {"--fingerprint-brand=Chrome", "--webrtc-ip-handling-policy=default_public_interface_only",
               "--timezone=Europe/Berlin", "--accept-lang=de-DE,de,en-US,en", "--lang=de-DE"},
              QUIET, {"--proxy-server=socks5://127.0.0.1:41000"}})},
        {"empty texts count as absent",
         LaunchSpec{std::nullopt, profile, dir, "", "", "", std::nullopt, 1},
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=1", "--window-size=1920,1200"},
              base_args(), QUIET}),
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=1", "--window-size=1920,1200"},
              base_args(), {"--fingerprint-brand=Chrome"}, QUIET})},
        {"languages only, screen only",
         LaunchSpec{ScreenInfo{2560, 1440, 1.25, 1}, profile, dir, std::nullopt, "fr", std::nullopt, std::nullopt, 2},
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=2", "--window-size=1920,1200"},
              base_args(),
              {"--fingerprint-screen-width=2560", "--fingerprint-screen-height=1440", "--fingerprint-taskbar-height=1",
               "--force-device-scale-factor=1.25", "--accept-lang=fr", "--lang=fr", "--fingerprint-locale=fr"},
              QUIET}),
         cat({{"--user-data-dir=/data/profiles/12/profile", "--remote-debugging-port=2", "--window-size=1920,1200"},
              base_args(), {"--fingerprint-brand=Chrome", "--accept-lang=fr", "--lang=fr"}, QUIET})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(engine::backend::cloak::build_flags(c.launch_spec), c.cloak);
        EXPECT_EQ(engine::backend::fpchromium::build_flags(c.launch_spec), c.fp);
    }
}

TEST(EngineFlags, DevToolsSocketAllowsNoPageOrigins) {
    Args args;
    engine::flags::add_quiet_flags(args);
    EXPECT_EQ(args, QUIET);
    for (const auto& a : args) EXPECT_FALSE(a.starts_with("--remote-allow-origins")) << a;
}

TEST(EngineFlags, WindowIsClampedToTheScreenDimensionByDimension) {
    struct Case {
        std::int64_t w, h;
        std::optional<ScreenInfo> screen;
        std::string_view expected;
    };
    const Case cases[] = {
        {1920, 1200, ScreenInfo{1440, 900, 2, 56}, "--window-size=1440,900"},
        {1280, 800, ScreenInfo{1440, 900, 2, 56}, "--window-size=1280,800"},
        {1600, 800, ScreenInfo{1440, 900, 2, 56}, "--window-size=1440,800"},
        {1280, 1000, ScreenInfo{1440, 900, 2, 56}, "--window-size=1280,900"},
        {1920, 1200, std::nullopt, "--window-size=1920,1200"},
        {-5, 0, ScreenInfo{1440, 900, 1, 1}, "--window-size=-5,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto p = stored_profile();
        p.window_w = c.w;
        p.window_h = c.h;
        Args args;
        engine::flags::add_session_flags(args, p, "/u", 1, c.screen);
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[2], c.expected);
    }
}

TEST(EngineFlags, LanguageFlags) {
    struct Case {
        std::optional<std::string_view> languages;
        Args args;
        std::optional<std::string> first;
    };
    const Case cases[] = {
        {"de-DE,de,en-US,en", {"--accept-lang=de-DE,de,en-US,en", "--lang=de-DE"}, "de-DE"},
        {"ja", {"--accept-lang=ja", "--lang=ja"}, "ja"},
        {",de", {"--accept-lang=,de", "--lang="}, ""},
        {" en , de", {"--accept-lang= en , de", "--lang= en "}, " en "},
        {"", {}, std::nullopt},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.value_or("<none>"));
        Args args;
        EXPECT_EQ(engine::flags::add_accept_lang_flags(args, c.languages), c.first);
        EXPECT_EQ(args, c.args);
    }
}

TEST(EngineFlags, ProxyFlag) {
    struct Case {
        std::optional<ProxyConfig> proxy;
        std::optional<std::string_view> flag;
    };
    const Case cases[] = {
        {ProxyConfig{"http", "1.2.3.4", "u", "p", 8080}, "--proxy-server=http://1.2.3.4:8080"},
        {ProxyConfig{"https", "h", {}, {}, 443}, "--proxy-server=https://h:443"},
        {ProxyConfig{"socks5", "h", {}, {}, 1080}, "--proxy-server=socks5://h:1080"},
        {ProxyConfig{"socks5h", "h", {}, {}, 1080}, "--proxy-server=socks5://h:1080"},
        {ProxyConfig{"socks", "h", {}, {}, 1080}, "--proxy-server=socks5://h:1080"},
        {ProxyConfig{"SOCKS5", "h", {}, {}, 1080}, "--proxy-server=http://h:1080"},
        {ProxyConfig{"", "h", {}, {}, 3128}, "--proxy-server=http://h:3128"},
        {ProxyConfig{"ftp", " h ", {}, {}, 0}, "--proxy-server=http:// h :0"},
        {ProxyConfig{"http", "h", {}, {}, -1}, "--proxy-server=http://h:-1"},
        {ProxyConfig{"http", "", {}, {}, 8080}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.value_or("<none>"));
        Args args;
        engine::flags::add_proxy_flag(args, c.proxy);
        if (c.flag) EXPECT_EQ(args, Args{std::string(*c.flag)});
        else EXPECT_TRUE(args.empty());
        for (const auto& a : args) EXPECT_EQ(a.find("u:p"), std::string::npos) << "no credentials";
    }
}

TEST(EngineFlags, ScaleFactorText) {
    struct Case {
        double value;
        std::string_view text;
    };
    const Case cases[] = {{2, "2"}, {1.5, "1.5"}, {1.25, "1.25"}, {1, "1"}, {0.1, "0.1"},
                          {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1.0 / 3, "0.3333333333333333"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(engine::flags::format_scale(c.value), c.text);
    }
}
