#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdp/client.hpp"
#include "cdp/client_hints.hpp"
#include "cdp/injector.hpp"
#include "cdp/page_scripts.hpp"
#include "desktop/runtime.hpp"
#include "engine/ua.hpp"
#include "support/assert.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/headless_chromium.hpp"
#include "support/http_stub.hpp"
#include "support/ws_peer.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::WsPeer;

namespace {

constexpr auto AUTO_ATTACH =
    R"({"id":1,"method":"Target.setAutoAttach","params":{"autoAttach":true,"flatten":true,"waitForDebuggerOnStart":true}})";

constexpr auto FETCH_ENABLE =
    R"({"patterns":[{"requestStage":"Request","resourceType":"Document","urlPattern":"*"},)"
    R"({"requestStage":"Request","resourceType":"Other","urlPattern":"*"}]})";

std::string attached(std::string_view session, std::string_view type, bool waiting) {
    return json{{"method", "Target.attachedToTarget"},
                {"params",
                 {{"sessionId", session}, {"targetInfo", {{"type", type}, {"url", ""}}}, {"waitingForDebugger", waiting}}}}
        .dump();
}

desktop::Task<void> run_into(std::optional<Result<void>>* out, std::string url, std::optional<std::string> webrtc,
                             std::optional<std::string> storage, std::optional<json> ua,
                             std::shared_ptr<cdp::FirstPageReady> ready = nullptr) {
    auto result = co_await cdp::run_target_injector(std::move(url), std::move(webrtc), std::move(storage), std::move(ua),
                                                    std::move(ready));
    *out = std::move(result);
}

}  // namespace

// What the injector sends for each attach event, numbered across targets on one connection.
TEST(TargetInjector, PreparesPagesAndFramesThenLetsEveryWaitingTargetRun) {
    const json ua = {{"platform", "Win32"}, {"userAgent", "UA/1"}};
    const std::vector<std::string> every_kind = {
        attached("P1", "page", true),
        attached("W1", "worker", true),
        attached("S1", "service_worker", false),
        attached("X1", "Page", true),
        json{{"method", "Target.attachedToTarget"}, {"params", {{"waitingForDebugger", true}, {"targetInfo", {{"type", "page"}}}}}}.dump(),
        R"({"method":"Target.attachedToTarget"})",
        "not json",
        // Nested past the strict reader's bound: ignored like any other message that is not an event of ours.
        R"({"method":"Target.attachedToTarget","params":{"sessionId":"D1","waitingForDebugger":true,"x":)" +
            std::string(200000, '[') + std::string(200000, ']') + "}}",
        R"({"method":"Target.targetCreated","params":{"sessionId":"T1","waitingForDebugger":true}})",
        R"({"id":7,"error":{"code":-32000}})",
        attached("F1", "iframe", false),
    };
    struct Case {
        bool webrtc;
        bool storage;
        bool with_ua;
        std::vector<std::string> events;
        bool drop_at_end;  // end without a close frame
        std::vector<std::string> expected;
        std::string_view why;
    };
    const Case cases[] = {
        {true, true, true, every_kind, false,
         {"2 Fetch.enable - fetch", "3 Page.enable P1", "4 Page.addScriptToEvaluateOnNewDocument P1 webrtc",
          "5 Page.addScriptToEvaluateOnNewDocument P1 storage", "6 Network.setUserAgentOverride P1 ua",
          "7 Target.setAutoAttach P1 auto-attach", "8 Runtime.runIfWaitingForDebugger P1",
          "9 Network.setUserAgentOverride W1 ua", "10 Target.setAutoAttach W1 auto-attach",
          "11 Runtime.runIfWaitingForDebugger W1", "12 Network.setUserAgentOverride S1 ua",
          "13 Target.setAutoAttach S1 auto-attach", "14 Runtime.runIfWaitingForDebugger X1", "15 Page.enable F1",
          "16 Page.addScriptToEvaluateOnNewDocument F1 webrtc", "17 Page.addScriptToEvaluateOnNewDocument F1 storage",
          "18 Network.setUserAgentOverride F1 ua", "19 Target.setAutoAttach F1 auto-attach",
          "20 Runtime.runIfWaitingForDebugger END"},
         "requests held; page and iframe prepared, WebRTC script first; workers get the override and hold the "
         "workers they start; other waiting targets only resumed; no session id, wrong case, other messages: nothing"},
        {false, false, true, {attached("P1", "page", true)}, true,
         {"2 Fetch.enable - fetch", "3 Network.setUserAgentOverride P1 ua", "4 Target.setAutoAttach P1 auto-attach",
          "5 Runtime.runIfWaitingForDebugger P1", "6 Runtime.runIfWaitingForDebugger END"},
         "only an override: no Page.enable"},
        {true, false, false, {attached("W1", "worker", true), attached("P1", "page", false)}, false,
         {"2 Target.setAutoAttach W1 auto-attach", "3 Runtime.runIfWaitingForDebugger W1", "4 Page.enable P1",
          "5 Page.addScriptToEvaluateOnNewDocument P1 webrtc", "6 Target.setAutoAttach P1 auto-attach",
          "7 Runtime.runIfWaitingForDebugger END"},
         "without an override nothing is held and workers only hold the workers they start"},
        {false, true, false, {attached("P1", "page", false)}, false,
         {"2 Page.enable P1", "3 Page.addScriptToEvaluateOnNewDocument P1 storage",
          "4 Target.setAutoAttach P1 auto-attach", "5 Runtime.runIfWaitingForDebugger END"},
         "a page that is not waiting is prepared but not resumed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::mutex mu;
        std::optional<std::string> first;
        std::vector<std::string> lines;
        WsPeer peer([&](WsPeer::Session& s) {
            auto request = s.read_text();
            for (const auto& e : c.events) s.send_text(e);
            s.send_binary("\x00");
            // Targets are handled in the order they attach, so this one's resume comes last.
            s.send_text(attached("END", "other", true));
            std::vector<std::string> got;
            while (auto text = s.read_text()) {
                auto m = json::parse(*text);
                s.send_text(json{{"id", m["id"]}, {"result", json::object()}}.dump());  // answered like the engine, and ignored
                std::string line = std::to_string(m["id"].get<std::uint64_t>()) + " " + m["method"].get<std::string>() +
                                   " " + m.value("sessionId", "-");
                const auto& p = m["params"];
                if (p.contains("source")) line += p["source"] == "W" ? " webrtc" : p["source"] == "L" ? " storage" : " ?";
                else if (p == ua) line += " ua";
                else if (p == json::parse(AUTO_ATTACH)["params"]) line += " auto-attach";
                else if (p == json::parse(FETCH_ENABLE)) line += " fetch";
                else if (p != json::object()) line += " " + p.dump();
                got.push_back(line);
                if (m.value("sessionId", "") == "END") break;
            }
            {
                std::lock_guard lock(mu);
                first = request;
                lines = std::move(got);
            }
            if (c.drop_at_end) s.drop();
            else s.close();
        });
        std::optional<Result<void>> result;
        desktop::block_on(run_into(&result, peer.url(), c.webrtc ? std::optional<std::string>("W") : std::nullopt,
                                   c.storage ? std::optional<std::string>("L") : std::nullopt,
                                   c.with_ua ? std::optional<json>(ua) : std::nullopt));
        ASSERT_TRUE(result.has_value());
        EXPECT_OK(*result) << "the engine going away ends the run quietly";
        std::lock_guard lock(mu);
        EXPECT_EQ(first.value_or("none"), AUTO_ATTACH);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(TargetInjector, AnEndpointThatCannotBeReachedIsTheOnlyFailure) {
    auto url = "ws://127.0.0.1:" + std::to_string(testsupport::unused_port()) + "/devtools/browser/x";
    std::optional<Result<void>> result;
    auto ready = std::make_shared<cdp::FirstPageReady>();
    desktop::block_on(run_into(&result, url, "W", std::nullopt, std::nullopt, ready));
    ASSERT_TRUE(result && !*result);
    EXPECT_TRUE(ready->is_set()) << "nobody waits for a run that has ended";
    EXPECT_EQ((*result).error().text(), "connect CDP ws (target injector)");
    EXPECT_FALSE((*result).error().other_error().message.empty()) << "the client's error is the cause";
}

TEST(TargetInjector, AbortDropsTheConnection) {
    std::promise<void> asked, gone;
    WsPeer peer([&](WsPeer::Session& s) {
        s.read_text();
        asked.set_value();
        while (s.read_text()) {
        }
        gone.set_value();
    });
    std::optional<Result<void>> result;
    auto handle = desktop::spawn(run_into(&result, peer.url(), "W", std::nullopt, std::nullopt));
    ASSERT_EQ(asked.get_future().wait_for(10s), std::future_status::ready);
    handle.abort();
    desktop::block_on(handle.join());
    EXPECT_FALSE(result.has_value()) << "an aborted run does not come to its end";
    EXPECT_EQ(gone.get_future().wait_for(10s), std::future_status::ready) << "the peer sees the connection end";
    handle.abort();  // harmless once finished
}

namespace {

constexpr auto WIN_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.6778.86 Safari/537.36";

}  // namespace

// The engine's header syntax for each hint, from the override's metadata.
TEST(TargetInjector, ClientHintsInTheEnginesHeaderSyntax) {
    const auto meta = (*engine::ua::build_override(WIN_UA, std::nullopt))["userAgentMetadata"];
    struct Row {
        std::string_view hint;
        json metadata;
        std::optional<std::string> value;
        std::string_view why;
    };
    const Row rows[] = {
        {"sec-ch-ua", meta, R"("Chromium";v="131", "Google Chrome";v="131", "Not_A Brand";v="24")", "brands"},
        {"sec-ch-ua-full-version-list", meta,
         R"("Chromium";v="131.0.6778.86", "Google Chrome";v="131.0.6778.86", "Not_A Brand";v="24.0.0.0")", "full list"},
        {"sec-ch-ua-mobile", meta, "?0", "a boolean"},
        {"sec-ch-ua-wow64", meta, "?0", "a boolean"},
        {"sec-ch-ua-platform", meta, R"("Windows")", "a string"},
        {"sec-ch-ua-platform-version", meta, R"("15.0.0")", ""},
        {"sec-ch-ua-arch", meta, R"("x86")", ""},
        {"sec-ch-ua-bitness", meta, R"("64")", ""},
        {"sec-ch-ua-model", meta, R"("")", "an empty model is still a value"},
        {"sec-ch-ua-full-version", meta, R"("131.0.6778.86")", ""},
        {"sec-ch-ua-form-factors", meta, std::nullopt, "a hint the metadata does not hold"},
        {"sec-ch-ua", {{"brands", {{{"brand", R"(A"B\C)"}, {"version", "1"}}}}}, R"("A\"B\\C";v="1")",
         "quotes and backslashes escaped"},
        {"sec-ch-ua-model", {{"model", "caf\u00e9"}}, std::nullopt, "not printable ASCII: no value"},
        {"sec-ch-ua-mobile", {{"mobile", "false"}}, std::nullopt, "wrong type"},
        {"sec-ch-ua", {{"brands", json::array()}}, std::nullopt, "no brands"},
        {"sec-ch-ua-platform", json::array(), std::nullopt, "no metadata object"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(cdp::client_hint_value(r.hint, r.metadata), r.value) << r.hint;
    }
}

// Every held request is sent on, with only the user agent and the hints changed.
TEST(TargetInjector, HeldRequestsGoOnWithTheOverridesUserAgentAndHints) {
    const auto ua = engine::ua::build_override(WIN_UA, "fr-CA,fr");
    ASSERT_TRUE(ua);
    struct Row {
        json request;  // the "request" member of the event
        json headers;  // those continueRequest carries; null: none, the request goes on unchanged
        std::string_view why;
    };
    const Row rows[] = {
        {{{"url", "http://a/"},
          {"headers",
           {{"Accept-Language", "de"}, {"User-Agent", "HeadlessChrome/156"}, {"sec-ch-ua", R"("Chromium";v="156")"},
            {"Sec-CH-UA-Mobile", "?1"}, {"Sec-CH-UA-Platform", R"("Linux")"}}}},
         json::array({{{"name", "Accept-Language"}, {"value", "de"}},
                      {{"name", "Sec-CH-UA-Mobile"}, {"value", "?0"}},
                      {{"name", "Sec-CH-UA-Platform"}, {"value", R"("Windows")"}},
                      {{"name", "User-Agent"}, {"value", WIN_UA}},
                      {{"name", "sec-ch-ua"},
                       {"value", R"("Chromium";v="131", "Google Chrome";v="131", "Not_A Brand";v="24")"}}}),
         "user agent and hints replaced, names as sent, Accept-Language kept"},
        {{{"headers",
           {{"Referer", "http://a/"}, {"Sec-CH-UA-Arch", R"("")"}, {"Sec-CH-UA-Form-Factors", R"("Desktop")"},
            {"Sec-CH-UA-Platform-Version", R"("6.1")"}}}},
         json::array({{{"name", "Referer"}, {"value", "http://a/"}},
                      {{"name", "Sec-CH-UA-Arch"}, {"value", R"("x86")"}},
                      {{"name", "Sec-CH-UA-Platform-Version"}, {"value", R"("15.0.0")"}},
                      {{"name", "User-Agent"}, {"value", WIN_UA}}}),
         "no user agent yet (a worker's script): the override's added; a hint the override cannot give is left out"},
        {{{"url", "http://a/"}}, nullptr, "no headers"},
        {{{"headers", {{"X-Odd", 5}}}}, nullptr, "a header that is not text"},
    };
    std::mutex mu;
    std::vector<json> answers;
    WsPeer peer([&](WsPeer::Session& s) {
        s.read_text();
        for (std::size_t i = 0; i < std::size(rows); ++i)
            s.send_text(json{{"method", "Fetch.requestPaused"},
                             {"params", {{"requestId", "R" + std::to_string(i)}, {"request", rows[i].request}}}}
                            .dump());
        s.send_text(R"({"method":"Fetch.requestPaused","params":{}})");  // nothing to answer
        s.send_text(attached("END", "other", true));
        std::vector<json> got;
        while (auto text = s.read_text()) {
            auto m = json::parse(*text);
            if (m["method"] == "Fetch.continueRequest") got.push_back(m["params"]);
            if (m.value("sessionId", "") == "END") break;
        }
        {
            std::lock_guard lock(mu);
            answers = std::move(got);
        }
        s.close();
    });
    std::optional<Result<void>> result;
    desktop::block_on(run_into(&result, peer.url(), std::nullopt, std::nullopt, ua));
    std::lock_guard lock(mu);
    ASSERT_EQ(answers.size(), std::size(rows)) << json(answers).dump();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].why);
        EXPECT_EQ(answers[i]["requestId"], "R" + std::to_string(i));
        EXPECT_EQ(answers[i].value("headers", json()), rows[i].headers);
    }
}

// The launch waits for the first page: every command for it answered and the
// interception on.
TEST(TargetInjector, TheFirstPageIsReadyOnceEveryCommandForItIsAnswered) {
    const json ua = {{"platform", "Win32"}, {"userAgent", "UA/1"}};
    std::promise<void> holding, release;
    WsPeer peer([&](WsPeer::Session& s) {
        s.read_text();
        s.send_text(attached("S0", "service_worker", true));  // not a page: not waited for
        s.send_text(attached("P1", "page", false));
        s.send_text(attached("P2", "page", true));  // a later page: not waited for
        while (auto text = s.read_text()) {
            auto m = json::parse(*text);
            if (m.value("sessionId", "") == "P2") continue;  // never answered
            if (m["method"] == "Target.setAutoAttach" && m.value("sessionId", "") == "P1") {
                // The first page's last command: its answer is held back.
                holding.set_value();
                release.get_future().wait();
            }
            s.send_text(json{{"id", m["id"]}, {"result", json::object()}}.dump());
        }
    });
    auto ready = std::make_shared<cdp::FirstPageReady>();
    std::optional<Result<void>> result;
    auto handle = desktop::spawn(run_into(&result, peer.url(), std::nullopt, std::nullopt, ua, ready));
    ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ready->is_set()) << "one command for the first page is not answered yet";
    release.set_value();
    EXPECT_TRUE(desktop::block_on(ready->wait(10s)));
    EXPECT_FALSE(handle.is_finished());
    handle.abort();
    desktop::block_on(handle.join());
}

namespace {

// The pages' own reports, posted to the test server.
class Reports {
public:
    void add(json report) {
        std::lock_guard lock(mu_);
        reports_.push_back(std::move(report));
        cv_.notify_all();
    }
    std::vector<json> wait_for(std::size_t n, std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
        return reports_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> reports_;
};

// Dispatches a synthetic candidate for each text and lists what the page's handler was given.
constexpr std::string_view PROBE = R"JS(
function probe(texts, viaListener) {
  var pc = new RTCPeerConnection(), seen = [];
  var handler = function (e) { seen.push(e.candidate ? e.candidate.candidate : null); };
  if (viaListener) pc.addEventListener("icecandidate", handler); else pc.onicecandidate = handler;
  texts.forEach(function (t) {
    var before = seen.length;
    var c = t === null ? null : new RTCIceCandidate({ candidate: t, sdpMid: "0", sdpMLineIndex: 0 });
    pc.dispatchEvent(new RTCPeerConnectionIceEvent("icecandidate", { candidate: c }));
    if (seen.length === before) seen.push("withheld");
  });
  pc.close();
  return seen;
}
function facts(where) {
  return { where: where, k: localStorage.getItem("k"), k2: localStorage.getItem("k2"), ua: navigator.userAgent,
           brands: navigator.userAgentData ? navigator.userAgentData.brands.map(function (b) { return b.brand; }) : null };
}
function report(r) { return fetch("/report", { method: "POST", body: JSON.stringify(r) }); }
)JS";

std::string candidate(std::string_view address, std::string_view tail = "typ host") {
    return "candidate:1 1 udp 2122260223 " + std::string(address) + " 54321 " + std::string(tail);
}

}  // namespace

// A real engine: a new page and its cross-site frame, which runs in a process of its own.
TEST(TargetInjector, PreparesANewPageAndItsCrossSiteFrame) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    constexpr auto EXIT_IP = "198.51.100.20";
    struct Row {
        std::optional<std::string> in;
        std::optional<std::string> seen;  // "withheld": the handler was not called
        std::string_view why;
    };
    const Row rows[] = {
        {candidate("203.0.113.7"), candidate(EXIT_IP), "a public address becomes the exit IP"},
        {candidate("192.168.1.5"), candidate("192.168.1.5"), "private"},
        {candidate("172.20.0.3"), candidate("172.20.0.3"), "172.16/12 is private"},
        {candidate("172.32.0.3"), candidate(EXIT_IP), "172.32 is public"},
        {candidate("203.0.113.7", "typ srflx raddr 10.0.0.5 rport 9"), candidate(EXIT_IP, "typ srflx raddr 10.0.0.5 rport 9"),
         "each address on its own"},
        {candidate("2001:db8::1"), "withheld", "a public IPv6 candidate is withheld"},
        {candidate("fe80::1"), candidate("fe80::1"), "link-local IPv6 passes"},
        {std::nullopt, std::nullopt, "the end of candidates passes"},
    };
    json texts = json::array(), seen = json::array();
    for (const auto& r : rows) {
        texts.push_back(r.in ? json(*r.in) : json(nullptr));
        seen.push_back(r.seen ? json(*r.seen) : json(nullptr));
    }

    Reports reports;
    testsupport::HttpStub site([&](const testsupport::HttpStub::Request& req) {
        auto page = [](std::string body, int status = 200) {
            testsupport::HttpStub::Reply r;
            r.status = status;
            r.headers = {{"Content-Type", "text/html"}};
            r.body = std::move(body);
            return r;
        };
        const auto port = req.header("Host").substr(req.header("Host").rfind(':') + 1);
        const std::string script = "<script>" + std::string(PROBE);
        if (req.target == "/report") {
            reports.add(json::parse(req.body));
            return page("ok");
        }
        if (req.target == "/first")
            return page("<!doctype html><body>" + script +
                             "var r = facts('first'); r.ice = probe(" + texts.dump() +
                             ", false);\n"
                             "localStorage.setItem('k', 'page'); localStorage.removeItem('k2');\n"
                             // On to the second document once both this page and its frame have reported.
                             "var pending = 2; var done = function () { if (--pending === 0) location.href = '/second'; };\n"
                             "addEventListener('message', function (e) { if (e.data === 'reported') done(); });\n"
                             "var f = document.createElement('iframe'); f.src = 'http://b.test:" + port +
                             "/frame'; document.body.appendChild(f);\n"
                             "report(r).then(done);</script>");
        if (req.target == "/frame")
            return page("<!doctype html>" + script + "var r = facts('frame'); r.ice = probe([" +
                             json(candidate("203.0.113.7")).dump() +
                             "], true); report(r).then(function () { parent.postMessage('reported', '*'); });</script>");
        if (req.target == "/second") return page("<!doctype html>" + script + "report(facts('second'));</script>");
        return page("", 404);
    });
    const auto port = std::to_string(site.port());
    const auto a = "http://a.test:" + port, b = "http://b.test:" + port;
    testsupport::HeadlessChromium chromium({"--host-resolver-rules=MAP a.test 127.0.0.1, MAP b.test 127.0.0.1",
                                            // The client-hint brands are offered to secure contexts only.
                                            "--unsafely-treat-insecure-origin-as-secure=" + a + "," + b,
                                            "--site-per-process"});
    auto ws = desktop::block_on(cdp::wait_for_ws(chromium.port(), 20s));
    ASSERT_OK(ws);

    const json origins = json::parse(R"([{"origin":")" + a +
                                     R"(","localStorage":[{"name":"k","value":"from-a"},{"name":"k2","value":"v2"}]},)"
                                     R"({"origin":")" + b + R"(","localStorage":[{"name":"k","value":"from-b"}]}])");
    const auto ua = engine::ua::build_override(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36",
        "de-DE,de");
    ASSERT_TRUE(ua);
    std::optional<Result<void>> ended;
    auto handle = desktop::spawn(run_into(&ended, *ws, cdp::webrtc_injector_source(EXIT_IP),
                                          cdp::localstorage_injector_source(origins), ua));
    struct Stop {
        desktop::TaskHandle h;
        ~Stop() {
            h.abort();
            desktop::block_on(h.join());
        }
    } stop{handle};

    // A new page, prepared while it is held at its start; the real signal that
    // the injector is done with it is the override showing in its document.
    auto created = desktop::block_on(cdp::cdp_command(*ws, "Target.createTarget", json{{"url", "about:blank"}}));
    ASSERT_OK(created);
    const auto page_ws = "ws://127.0.0.1:" + std::to_string(chromium.port()) + "/devtools/page/" +
                         created->value["targetId"].get<std::string>();
    const json read_ua = {{"expression", "navigator.userAgent"}, {"returnByValue", true}};
    bool prepared = false;
    for (auto until = std::chrono::steady_clock::now() + 15s; !prepared && std::chrono::steady_clock::now() < until;)
        prepared = testsupport::devtools_call(page_ws, "Runtime.evaluate", read_ua)["result"]["value"] == (*ua)["userAgent"];
    ASSERT_TRUE(prepared) << "the new page never got the override";
    testsupport::devtools_call(page_ws, "Page.navigate", {{"url", a + "/first"}});

    auto got = reports.wait_for(3, 30s);
    ASSERT_EQ(got.size(), 3u) << json(got).dump();
    std::map<std::string, json> by_page;
    for (const auto& r : got) by_page[r["where"].get<std::string>()] = r;
    json brands = json::array();
    for (const auto& brand : (*ua)["userAgentMetadata"]["brands"]) brands.push_back(brand["brand"]);

    const auto& first = by_page["first"];
    EXPECT_EQ(first["k"], "from-a");
    EXPECT_EQ(first["k2"], "v2");
    EXPECT_EQ(first["ua"], (*ua)["userAgent"]);
    EXPECT_EQ(first["brands"], brands);
    ASSERT_EQ(first["ice"].size(), std::size(rows)) << first.dump();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].why);
        EXPECT_EQ(first["ice"][i], seen[i]);
    }

    const auto& frame = by_page["frame"];
    EXPECT_EQ(frame["k"], "from-b") << "the frame's own origin";
    EXPECT_EQ(frame["ua"], (*ua)["userAgent"]);
    EXPECT_EQ(frame["brands"], brands);
    EXPECT_EQ(frame["ice"], json::array({candidate(EXIT_IP)})) << "through addEventListener too";

    const auto& second = by_page["second"];
    EXPECT_EQ(second["k"], "page") << "an item the page holds keeps its value";
    EXPECT_EQ(second["k2"], "v2") << "an absent one is written again";
    EXPECT_FALSE(handle.is_finished()) << "still serving while the engine runs";
}
