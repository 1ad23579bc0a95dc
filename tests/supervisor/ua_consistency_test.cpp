// A profile with a forced user agent, launched through the commands with
// Debian's Chromium: every context a site can open (tabs, frames, popups,
// workers, later documents) must show the same identity, in script and on
// the wire. A control run of the same engine without an override, in the
// same test, decides which hints the engine sends at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/ua.hpp"
#include "logging/log.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/http_stub.hpp"
#include "support/profile_runner.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HttpStub;
using testsupport::RunnerApp;
namespace fs = std::filesystem;

namespace {

constexpr auto FORCED_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.6778.86 Safari/537.36";
constexpr auto LOCALE = "fr-CA";
constexpr auto WAIT = 60s;  // contexts of a loaded machine

const std::vector<std::string> HINTS = {
    "Sec-CH-UA",          "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",     "Sec-CH-UA-Platform-Version",
    "Sec-CH-UA-Arch",     "Sec-CH-UA-Bitness", "Sec-CH-UA-Model",       "Sec-CH-UA-WoW64",
    "Sec-CH-UA-Full-Version", "Sec-CH-UA-Full-Version-List"};

// What every document and worker reports about itself.
constexpr std::string_view FACTS = R"JS(
async function facts() {
  var n = navigator, d = n.userAgentData, hev = null;
  try {
    if (d) hev = await d.getHighEntropyValues(["architecture", "bitness", "model", "platformVersion",
                                               "uaFullVersion", "fullVersionList", "wow64"]);
  } catch (e) { hev = String(e); }
  return { ua: n.userAgent, brands: d ? d.brands : null, platform: d ? d.platform : null,
           mobile: d ? d.mobile : null, hev: hev, navPlatform: n.platform, languages: n.languages, k: saved() };
}
// A document of an opaque origin may not touch its storage at all.
function saved() {
  try { return typeof localStorage === "undefined" ? null : localStorage.getItem("k"); } catch (e) { return null; }
}
function report(ctx, r) { return fetch("/report?ctx=" + ctx, { method: "POST", body: JSON.stringify(r) }); }
)JS";

// Frames the first tab opens sandboxed: each way of giving their document,
// under each choice of the two permissions that decide who runs scripts and as whom.
const std::vector<std::string> SANDBOX_KINDS = {"srcdoc", "data", "same", "cross"};
const std::vector<std::pair<std::string, std::string>> SANDBOX_FLAGS = {
    {"none", ""}, {"origin", "allow-same-origin"}, {"scripts", "allow-scripts"}, {"both", "allow-scripts allow-same-origin"}};

std::vector<std::string> sandboxed_contexts() {
    std::vector<std::string> out;
    for (const auto& kind : SANDBOX_KINDS)
        for (const auto& [flags, _] : SANDBOX_FLAGS) out.push_back("sb-" + kind + "-" + flags);
    return out;
}
bool sandboxed(const std::string& ctx) { return ctx.starts_with("sb-"); }
// Without allow-scripts a frame reports nothing itself: only its requests show it.
bool reports_itself(const std::string& ctx) {
    return !sandboxed(ctx) || ctx.ends_with("-scripts") || ctx.ends_with("-both");
}
// srcdoc and data: documents are not fetched.
bool fetches_document(const std::string& ctx) {
    return !sandboxed(ctx) || ctx.starts_with("sb-same-") || ctx.starts_with("sb-cross-");
}

std::string query_value(const std::string& target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    for (std::size_t at = 0; at <= rest.size();) {
        auto end = rest.find('&', at);
        if (end == std::string::npos) end = rest.size();
        const auto pair = rest.substr(at, end - at);
        if (pair.starts_with(std::string(key) + "=")) return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

// Two sites on one loopback port: "localhost" and "127.0.0.1". Each asks for
// the high-entropy hints and delegates them to frames. Records the headers of
// each request by its context and kind, and the contexts' reports.
class Sites {
public:
    Sites()
        : stub_([this](const HttpStub::Request& req) { return serve(req); }) {}

    std::string local(std::string_view path) const { return "http://localhost:" + port() + std::string(path); }
    std::string loop(std::string_view path) const { return "http://127.0.0.1:" + port() + std::string(path); }

    std::map<std::string, json> wait_for(const std::vector<std::string>& contexts, std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] {
            return std::all_of(contexts.begin(), contexts.end(), [&](const auto& c) { return reports_.contains(c); });
        });
        return reports_;
    }
    // The headers of the request number `nth` (from 0) of `kind` ("document", "subresource", "script",
    // "fetch", "import") for a context.
    std::optional<HttpStub::Request> request(const std::string& ctx, const std::string& kind, std::size_t nth = 0) const {
        for (const auto& req : stub_.requests())
            if (kind_of(req) == kind && query_value(req.target, "ctx") == ctx && nth-- == 0) return req;
        return std::nullopt;
    }
    std::size_t requests() const { return stub_.requests().size(); }
    // The start page goes on once this is called.
    void release() { released_ = true; }

private:
    std::string port() const { return std::to_string(stub_.port()); }

    static std::string kind_of(const HttpStub::Request& req) {
        const auto path = req.target.substr(0, req.target.find('?'));
        if (path == "/page") return "document";
        if (path == "/sub.js") return "subresource";
        if (path == "/w.js") return "script";
        if (path == "/wfetch") return "fetch";
        if (path == "/imp.js") return "import";
        return path;
    }

    HttpStub::Reply serve(const HttpStub::Request& req) {
        HttpStub::Reply r;
        r.headers = {{"Accept-CH",
                      "Sec-CH-UA-Arch, Sec-CH-UA-Bitness, Sec-CH-UA-Full-Version, Sec-CH-UA-Full-Version-List, "
                      "Sec-CH-UA-Model, Sec-CH-UA-Platform-Version, Sec-CH-UA-WoW64"},
                     {"Permissions-Policy",
                      "ch-ua-arch=*, ch-ua-bitness=*, ch-ua-full-version=*, ch-ua-full-version-list=*, "
                      "ch-ua-model=*, ch-ua-platform-version=*, ch-ua-wow64=*"},
                     {"Cache-Control", "no-store"},
                     // Frames of an opaque origin report too.
                     {"Access-Control-Allow-Origin", "*"}};
        const auto ctx = query_value(req.target, "ctx");
        const auto kind = kind_of(req);
        const bool on_local = req.header("Host").starts_with("localhost");
        const auto here = on_local ? local("") : loop("");
        const auto other = on_local ? loop("") : local("");
        if (kind == "/go") {
            r.status = released_ ? 200 : 204;
        } else if (kind == "/seen") {
            r.status = request(ctx, "subresource") ? 200 : 204;
        } else if (kind == "/report") {
            std::lock_guard lock(mu_);
            reports_[ctx] = json::parse(req.body, nullptr, false);
            cv_.notify_all();
        } else if (kind == "/redir") {
            r.status = 302;
            r.headers.emplace_back("Location", other + "/page?ctx=" + ctx);
        } else if (kind == "subresource" || kind == "fetch" || kind == "import") {
            r.headers.emplace_back("Content-Type", "application/javascript");
            r.body = "//";
        } else if (kind == "script") {
            r.headers.emplace_back("Content-Type", "application/javascript");
            r.body = std::string(FACTS) + "var C = " + json(ctx).dump() +
                     ";\nasync function run() { var r = await facts(); await fetch('/wfetch?ctx=' + C);"
                     " await report(C, r); new BroadcastChannel('r').postMessage(C); }\n"
                     // A worker the dedicated worker starts in turn.
                     "if (C === 'dw') new Worker('/w.js?ctx=nw');\n"
                     // Fetched again on each update check of the service worker.
                     "if (C === 'svc') importScripts('/imp.js?ctx=svc');\n"
                     "if (self.registration) addEventListener('install', function (e) { e.waitUntil(run()); });"
                     " else run();\n";
        } else if (kind == "document") {
            r.headers.emplace_back("Content-Type", "text/html");
            r.body = sandboxed(ctx) ? sandboxed_document(ctx, here) : page(ctx, here, other);
        } else {
            r.status = 404;
        }
        return r;
    }

    // A sandboxed frame's document, its requests and reports addressed in full (a data: document has no base).
    static std::string sandboxed_document(const std::string& ctx, const std::string& base) {
        const auto script = std::string(FACTS) + "var C = " + json(ctx).dump() + ", BASE = " + json(base).dump() +
                            ";\nfacts().then(function (r) {\n"
                            "  return fetch(BASE + '/report?ctx=' + C, { method: 'POST', body: JSON.stringify(r) });\n"
                            "}).then(function () { parent.postMessage(C, '*'); });\n";
        return "<!doctype html><html><body><img src=\"" + base + "/sub.js?ctx=" + ctx + "\"><script>" + script +
               "</script></body></html>";
    }

    // What the first tab needs to open its sandboxed frames, as a script value.
    static std::string sandboxed_frames(const std::string& here, const std::string& other) {
        json frames = json::array();
        for (const auto& kind : SANDBOX_KINDS)
            for (const auto& [flags, attribute] : SANDBOX_FLAGS) {
                const auto ctx = "sb-" + kind + "-" + flags;
                json f = {{"ctx", ctx}, {"sandbox", attribute}, {"kind", kind}};
                if (kind == "srcdoc" || kind == "data") f["doc"] = sandboxed_document(ctx, here);
                else f["src"] = (kind == "same" ? here : other) + "/page?ctx=" + ctx;
                frames.push_back(std::move(f));
            }
        // Inside a script element.
        auto text = frames.dump();
        for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) text.replace(at, 2, "<\\/");
        return text;
    }

    // Each page context goes on to a same-site document, then to a cross-site
    // one (the first tab through a redirect). The first tab opens the frame
    // and the workers, and its last document the popups when it is clicked.
    static std::string page(const std::string& ctx, const std::string& here, const std::string& other) {
        const auto dot = ctx.find('.');
        const auto base = ctx.substr(0, dot);
        const auto stage = dot == std::string::npos ? "" : ctx.substr(dot + 1);
        std::string next;
        if (base != "iframe" && base != "saved" && base != "start" && stage.empty()) next = here + "/page?ctx=" + base + ".same";
        if (stage == "same")
            next = base == "top" ? here + "/redir?ctx=" + base + ".cross" : other + "/page?ctx=" + base + ".cross";
        std::string script = std::string(FACTS) + "var C = " + json(ctx).dump() + ", NEXT = " + json(next).dump() +
                             ", OTHER = " + json(other).dump() + ";\n";
        if (ctx == "top") script += "var FRAMES = " + sandboxed_frames(here, other) + ";\n";
        script += R"JS(
function onward() { if (NEXT) location.href = NEXT; }
function contexts() {
  // The nested worker too: leaving the page ends it with its parent.
  var need = new Set(["iframe", "dw", "nw", "shw", "svc", "svc-update"]);
  var one = function (c) {
    if (!need.delete(c)) return;
    // The service worker has reported from its install: it checks for an update once it is active.
    if (c === "svc") {
      var checked = function () { one("svc-update"); };
      navigator.serviceWorker.ready.then(function (reg) { return reg.update(); }).then(checked, checked);
    }
    if (need.size) return;
    onward();
  };
  new BroadcastChannel("r").onmessage = function (e) { one(e.data); };
  addEventListener("message", function (e) { one(e.data); });
  var f = document.createElement("iframe");
  f.src = OTHER + "/page?ctx=iframe";
  document.body.appendChild(f);
  FRAMES.forEach(function (s) {
    need.add(s.ctx);
    var g = document.createElement("iframe");
    g.setAttribute("sandbox", s.sandbox);
    if (s.kind === "srcdoc") g.srcdoc = s.doc;
    else if (s.kind === "data") g.src = "data:text/html;charset=utf-8," + encodeURIComponent(s.doc);
    else g.src = s.src;
    document.body.appendChild(g);
    // One that runs no script is done once its subresource has arrived.
    if (s.sandbox.indexOf("allow-scripts") < 0) (function seen() {
      fetch("/seen?ctx=" + s.ctx).then(function (r) {
        if (r.status === 200) one(s.ctx);
        else setTimeout(seen, 100);
      }, function () { setTimeout(seen, 100); });
    })();
  });
  new Worker("/w.js?ctx=dw");
  new SharedWorker("/w.js?ctx=shw");
  navigator.serviceWorker.register("/w.js?ctx=svc");
}
// The popups open here, where both sites have asked for their hints already,
// once the test's middle click has opened its tab.
if (C === "top.cross") addEventListener("auxclick", function () {
  window.open("/page?ctx=noopener", "_blank", "noopener");
  window.open("/page?ctx=opener");
});
// A DevTools client attached to a tab hides the override's navigator.platform
// from what loads meanwhile: the test's own client navigates only to this
// page, which goes on once the test says that client has gone.
if (C === "start") (function wait() {
  fetch("/go").then(function (r) {
    if (r.status === 200) location.href = "/page?ctx=top";
    else setTimeout(wait, 100);
  }, function () { setTimeout(wait, 100); });
})();
else facts().then(function (r) { return report(C, r); }).then(function () {
  if (C === "iframe") parent.postMessage("iframe", "*");
  else if (C === "top") contexts();
  else onward();
});
)JS";
        return "<!doctype html><html><body><a href=\"/page?ctx=middle\" style=\"position:fixed;left:0;top:0;"
               "width:300px;height:300px;display:block\">on</a><script src=\"/sub.js?ctx=" + ctx +
               "\"></script><script>" + script + "</script></body></html>";
    }

    HttpStub stub_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, json> reports_;
    std::atomic<bool> released_{false};
};

std::string id_args(std::int64_t id) { return json{{"id", id}}.dump(); }

// The page targets of the engine, from its discovery list.
json page_targets(std::uint16_t port) {
    auto list = testsupport::http_get(port, "/json/list");
    json pages = json::array();
    if (!list) return pages;
    for (const auto& t : json::parse(*list))
        if (t.value("type", "") == "page") pages.push_back(t);
    return pages;
}

std::string page_ws_matching(std::uint16_t port, std::string_view url_part) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& t : page_targets(port))
            if (t.value("url", "").find(url_part) != std::string::npos) return t["webSocketDebuggerUrl"];
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no page at " << url_part;
    return {};
}

const std::vector<std::string> PAGE_CONTEXTS = {"top", "noopener", "opener", "created", "middle"};
const std::vector<std::string> WORKERS = {"dw", "nw", "shw", "svc"};

std::vector<std::string> every_context() {
    std::vector<std::string> out = {"iframe"};
    for (const auto& p : PAGE_CONTEXTS)
        for (const auto* stage : {"", ".same", ".cross"}) out.push_back(p + stage);
    out.insert(out.end(), WORKERS.begin(), WORKERS.end());
    const auto frames = sandboxed_contexts();
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

// The requests that show a context on the wire, by name; the service worker's
// second script and import requests are those of its update check.
std::vector<std::string> request_kinds(const std::string& ctx) {
    if (ctx == "svc") return {"script", "fetch", "import", "update script", "update import"};
    if (std::find(WORKERS.begin(), WORKERS.end(), ctx) != WORKERS.end()) return {"script", "fetch"};
    if (!fetches_document(ctx)) return {"subresource"};
    return {"document", "subresource"};
}

struct Run {
    std::map<std::string, json> reports;
    std::map<std::string, std::map<std::string, std::optional<HttpStub::Request>>> requests;  // ctx -> kind
};

// Launches one profile, opens every context and collects what each showed.
Run run_profile(std::optional<std::string> user_agent) {
    RunnerApp r({"--disable-popup-blocking"});
    auto in = RunnerApp::quiet_input(user_agent ? "forced" : "control");
    in.locale = LOCALE;
    in.user_agent = user_agent;
    auto created = r.store.create(in);
    EXPECT_TRUE(created);
    const auto id = created->id;
    Sites sites;
    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    const auto port = r.port(id);

    // The tab the engine opened by itself.
    const auto first = page_targets(port);
    EXPECT_FALSE(first.empty());
    if (first.empty()) return {};
    testsupport::devtools_call(first[0]["webSocketDebuggerUrl"], "Page.navigate", {{"url", sites.local("/page?ctx=start")}});
    sites.release();  // the call has closed its connection
    sites.wait_for({"top.cross"}, WAIT);

    // Tabs the browser opens itself, at the site whose hints the earlier visit asked for.
    testsupport::devtools_call(testsupport::browser_ws(port), "Target.createTarget",
                               {{"url", sites.loop("/page?ctx=created")}});
    const auto clicked = page_ws_matching(port, "ctx=top.cross");
    for (const auto* type : {"mousePressed", "mouseReleased"})
        testsupport::devtools_call(clicked, "Input.dispatchMouseEvent",
                                   {{"type", type}, {"x", 40}, {"y", 40}, {"button", "middle"}, {"clickCount", 1}});

    Run out;
    const auto contexts = every_context();
    std::vector<std::string> reporting;
    std::copy_if(contexts.begin(), contexts.end(), std::back_inserter(reporting), reports_itself);
    out.reports = sites.wait_for(reporting, WAIT);
    for (const auto& c : contexts)
        for (const auto& kind : request_kinds(c))
            out.requests[c][kind] = kind.starts_with("update ") ? sites.request(c, kind.substr(7), 1) : sites.request(c, kind);
    return out;
}

struct Cell {
    std::string context, surface;
    json expected, got;
};

bool left_to_engine(const Cell& c) {
    const bool shared = c.context == "shw" || c.context == "svc";
    if (shared && (c.surface == "navigator.userAgent" || c.surface == "navigator.platform")) return true;
    const bool dedicated = c.context == "dw" || c.context == "nw";
    if (dedicated && c.surface == "navigator.platform") return true;
    // The service worker's script and imports as its update check fetches them again.
    return c.context == "svc" && c.surface.starts_with("update ");
}

}  // namespace

TEST(UaConsistency, EveryContextShowsTheForcedUserAgent) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    const auto ua = engine::ua::build_override(FORCED_UA, "fr-CA,fr,en-US,en");
    ASSERT_TRUE(ua);
    const auto& meta = (*ua)["userAgentMetadata"];

    const auto control = run_profile(std::nullopt);
    const auto forced = run_profile(FORCED_UA);

    // Header values are those the engine itself sends for the override from a prepared page.
    const auto& reference = forced.requests.at("top").at("subresource");
    ASSERT_TRUE(reference) << "the first tab never loaded";
    EXPECT_EQ(reference->header("User-Agent"), FORCED_UA);
    EXPECT_NE(reference->header("Sec-CH-UA").find(R"("Google Chrome";v="131")"), std::string::npos);
    EXPECT_EQ(reference->header("Sec-CH-UA-Platform"), R"("Windows")");
    EXPECT_TRUE(reference->header("Accept-Language").starts_with("fr-CA,fr"));

    json languages = json::array();
    for (const auto& l : {"fr-CA", "fr", "en-US", "en"}) languages.push_back(l);
    const json hev = {{"architecture", meta["architecture"]}, {"bitness", meta["bitness"]},
                      {"model", meta["model"]},               {"platformVersion", meta["platformVersion"]},
                      {"uaFullVersion", meta["fullVersion"]}, {"fullVersionList", meta["fullVersionList"]},
                      {"wow64", meta["wow64"]}};

    std::vector<Cell> cells;
    for (const auto& ctx : every_context()) {
        for (const auto& kind : request_kinds(ctx)) {
            const auto& req = forced.requests.at(ctx).at(kind);
            const auto& plain = control.requests.at(ctx).at(kind);
            auto header = [&](const std::string& name) { return req ? json(req->header(name)) : json("no request"); };
            cells.push_back({ctx, kind + " User-Agent", FORCED_UA, header("User-Agent")});
            cells.push_back({ctx, kind + " Accept-Language", reference->header("Accept-Language"),
                             header("Accept-Language")});
            for (const auto& hint : HINTS) {
                // A hint the engine does not send without an override either is no cell.
                if (!plain || plain->header(hint).empty()) continue;
                cells.push_back({ctx, kind + " " + hint, reference->header(hint), header(hint)});
            }
        }
        if (!reports_itself(ctx)) continue;
        const auto report = forced.reports.contains(ctx) ? forced.reports.at(ctx) : json(nullptr);
        auto got = [&](const char* key) { return report.is_object() ? report.value(key, json(nullptr)) : json("no report"); };
        json got_hev = nullptr;
        if (report.is_object() && report["hev"].is_object())
            for (const auto& [k, _] : hev.items()) got_hev[k] = report["hev"].value(k, json(nullptr));
        cells.push_back({ctx, "navigator.userAgent", (*ua)["userAgent"], got("ua")});
        // A document that is no secure context (a data: one) has no userAgentData, override or not.
        const auto plain = control.reports.contains(ctx) ? control.reports.at(ctx) : json(nullptr);
        if (!plain.is_object() || !plain["brands"].is_null()) {
            cells.push_back({ctx, "userAgentData.brands", meta["brands"], got("brands")});
            cells.push_back({ctx, "userAgentData.platform", meta["platform"], got("platform")});
            cells.push_back({ctx, "userAgentData.mobile", meta["mobile"], got("mobile")});
            cells.push_back({ctx, "getHighEntropyValues", hev, report.is_object() ? got_hev : got("hev")});
        }
        cells.push_back({ctx, "navigator.platform", (*ua)["platform"], got("navPlatform")});
        cells.push_back({ctx, "navigator.languages", languages, got("languages")});
    }

    std::size_t agree = 0;
    std::vector<std::string> left;
    for (const auto& c : cells) {
        if (c.got == c.expected) {
            ++agree;
            continue;
        }
        const auto line = c.context + " / " + c.surface + ": " + c.got.dump() + " (override: " + c.expected.dump() + ")";
        if (left_to_engine(c)) left.push_back(line);
        else ADD_FAILURE() << line;
    }
    std::printf("%zu of %zu consistent\n", agree, cells.size());
    for (const auto& l : left) std::printf("left to the engine: %s\n", l.c_str());
}

namespace {

constexpr int SUBRESOURCES = 50;

// Median load time (ms, from the page's own clock) of `rounds` navigations of
// a page with 50 subresources, each document going on to the next.
double median_load_ms(std::optional<std::string> user_agent, int rounds) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<double> loads;
    HttpStub site([&](const HttpStub::Request& req) {
        HttpStub::Reply r;
        r.headers = {{"Cache-Control", "no-store"}};
        const auto n = std::atoi(query_value(req.target, "n").c_str());
        if (req.target.starts_with("/bench")) {
            std::string body = "<!doctype html><body>";
            for (int i = 0; i < SUBRESOURCES; ++i)
                body += "<img src=\"/px?n=" + std::to_string(n) + "&i=" + std::to_string(i) + "\">";
            const auto next = n + 1 < rounds ? "location.href='/bench?n=" + std::to_string(n + 1) + "'" : "0";
            body += "<script>addEventListener('load', function () { fetch('/took?ms=' + performance.now())"
                    ".then(function () { " + next + "; }); });</script></body>";
            r.headers.emplace_back("Content-Type", "text/html");
            r.body = std::move(body);
        } else if (req.target.starts_with("/took")) {
            std::lock_guard lock(mu);
            loads.push_back(std::atof(query_value(req.target, "ms").c_str()));
            cv.notify_all();
        }
        return r;
    });
    RunnerApp r;
    auto in = RunnerApp::quiet_input("bench");
    in.user_agent = user_agent;
    auto created = r.store.create(in);
    EXPECT_TRUE(created);
    EXPECT_EQ(r.ok("profile_start", id_args(created->id)), nullptr);
    const auto first = page_targets(r.port(created->id));
    EXPECT_FALSE(first.empty());
    if (first.empty()) return 0;
    testsupport::devtools_call(first[0]["webSocketDebuggerUrl"], "Page.navigate", {{"url", site.url("/bench?n=0")}});
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return loads.size() >= static_cast<std::size_t>(rounds); }));
    // The first navigation warms the engine up; the rest are compared.
    std::vector<double> sorted(loads.begin() + 1, loads.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

}  // namespace

// The cost of the override per request of a page: a figure to read, not a
// bound (interception_bench measures it over more navigations, interleaved).
TEST(UaConsistency, InterceptionCostPerHeldRequest) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    constexpr int ROUNDS = 8;
    const auto plain = median_load_ms(std::nullopt, ROUNDS);
    const auto forced = median_load_ms(FORCED_UA, ROUNDS);
    const double held = SUBRESOURCES + 1;  // the document and its subresources
    std::printf("navigation with %d subresources: median %.1f ms without an override, %.1f ms with; "
                "%.3f ms per request\n",
                SUBRESOURCES, plain, forced, (forced - plain) / held);
    EXPECT_GT(plain, 0);
    EXPECT_GT(forced, 0);
}

// The tab the engine opens at start, used the moment the start has answered,
// already has the page storage the profile saved.
TEST(UaConsistency, TheFirstTabIsPreparedWhenTheStartAnswers) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    logging::Capture logs;
    RunnerApp r;
    auto in = RunnerApp::quiet_input("saved");
    in.user_agent = FORCED_UA;
    auto created = r.store.create(in);
    ASSERT_TRUE(created);
    const auto id = created->id;
    Sites sites;
    const auto paths = r.paths(id);
    fs::create_directories(paths.dir_path);
    testsupport::write_file(paths.origins_path,
                            json::array({{{"origin", sites.local("")}, {"localStorage", {{{"name", "k"}, {"value", "v"}}}}}})
                                .dump());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(r.ok("profile_start", id_args(id)), nullptr);
        const auto first = page_targets(r.port(id));
        ASSERT_FALSE(first.empty());
        const auto ctx = "saved" + std::to_string(run);
        testsupport::devtools_call(first[0]["webSocketDebuggerUrl"], "Page.navigate",
                                   {{"url", sites.local("/page?ctx=" + ctx)}});
        const auto reports = sites.wait_for({ctx}, WAIT);
        ASSERT_TRUE(reports.contains(ctx));
        EXPECT_EQ(reports.at(ctx)["k"], "v");
        EXPECT_EQ(reports.at(ctx)["ua"], FORCED_UA);
        ASSERT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
    }
    EXPECT_TRUE(logs.matching("first page not prepared in time").empty());
}
