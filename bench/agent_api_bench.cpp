// Agent API benchmark: GET "/api/profiles" over one keep-alive loopback
// connection on a store of 1,000 agent-enabled profiles (100 with a library
// proxy), against the same store reads and JSON writing called directly, in
// one run; requests per second, median latencies and their ratio.
//
// --short: a quick run for CI (fewer iterations, same checks of the code paths).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "agent_api/records.hpp"
#include "agent_api/routes.hpp"
#include "agent_api/server.hpp"
#include "bench_support.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "mcp/hub.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace {

using namespace bench;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Times one listing of the agent profiles in two ways, by direct calls in this process and as a
// request to a server task started in the same process. Both benchmarks take their state from
// setup(), which fills the store and starts the server on its first call. Each run's time is
// stored under a name by timed(), and report() looks the samples up by those names, so it has to
// come after the runs. A failed step or an answer of the wrong size ends the process.
const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t PROFILES = 1000;
constexpr std::size_t WITH_PROXY = 100;

struct Setup {
    desktop::AppHandle app;
    // Set from the references that app.manage() returns, and null until setup() has handed each
    // object over.
    store::Store* store = nullptr;
    supervisor::Supervisor* supervisor = nullptr;
    mcp::McpHub* hub = nullptr;
    std::uint16_t port = 0;
    desktop::TaskHandle server;
};

Setup& setup() {
    // A local static, so the store is filled once. The first benchmark to call setup() pays for it
    // before its loop starts, outside the samples.
    static Setup s = [] {
        Setup out;
        auto st = must(store::Store::open_at(folder() / "agents.db", KEY), "open");
        std::vector<store::proxy::ProxyInput> proxies(WITH_PROXY);
        for (std::size_t i = 0; i < WITH_PROXY; ++i) {
            proxies[i].name = "proxy " + std::to_string(i);
            proxies[i].scheme = "socks5";
            // The last octet runs from 1 (i = 0) to 100 (i = 99). More than 255 proxies would give
            // addresses that do not exist.
            proxies[i].host = "198.51.100." + std::to_string(i + 1);
            proxies[i].port = 1080;
            proxies[i].username = "user " + std::to_string(i);
            proxies[i].password = "p@ss";
        }
        auto made = must(st.create_proxies(proxies), "create_proxies");
        std::vector<store::profile::ProfileInput> inputs(PROFILES);
        for (std::size_t i = 0; i < PROFILES; ++i) {
            inputs[i].name = "agent profile " + std::to_string(i);
            // A stored token turns the profile's agent flag on.
            inputs[i].account_token = "EAAB" + std::to_string(i);
            // The bound also guards the index into made, which comes from only 100 inputs.
            // Profiles 0 to 99 get a proxy each, 100 to 999 none.
            if (i < WITH_PROXY) inputs[i].proxy_id = made[i].id;
        }
        must(st.create_many(inputs), "create_many");
        // st is moved from here on, so later steps reach the store through out.store, as the hub
        // does below.
        out.store = &out.app.manage(std::move(st));
        out.supervisor = &out.app.manage(supervisor::Supervisor::create());
        out.hub = &out.app.manage(must(mcp::McpHub::load_or_init(*out.store), "hub"));
        // Port 0 lets the system pick a free one. It is read back before the listener is moved
        // into the server task.
        auto listener = must(mcp::api::Listener::bind(0), "bind");
        out.port = listener.port();
        out.server = desktop::spawn(mcp::api::run(out.app, std::move(listener)));
        return out;
    }();
    return s;
}

void BM_Direct(benchmark::State& state) {
    auto& s = setup();
    const mcp::api::Agents agents{*s.store, *s.supervisor, *s.hub};
    for (auto _ : state) {
        timed("direct", [&] {
            auto entries = must(mcp::api::agent_profiles(agents), "agent_profiles");
            if (entries.size() != PROFILES) die("direct: wrong size");
            auto body = mcp::api::to_json(entries);
            benchmark::DoNotOptimize(body);
        });
    }
}

void BM_OverHttp(benchmark::State& state) {
    auto& s = setup();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // Connected before the loop, so no sample contains the cost of opening a connection.
    socket.connect({asio::ip::address_v4::loopback(), s.port});
    http::request<http::empty_body> request{http::verb::get, "/api/profiles", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(s.port));
    request.keep_alive(true);
    // Kept across runs because a read may leave bytes beyond the current response in it, and those
    // belong to the next one.
    boost::beast::flat_buffer buffer;
    for (auto _ : state) {
        timed("http", [&] {
            http::write(socket, request);
            http::response<http::string_body> response;
            http::read(socket, buffer, response);
            // At least 80 bytes per profile, 80,000 in all, so an empty or cut list with status
            // 200 is not counted as a result.
            if (response.result_int() != 200 || response.body().size() < PROFILES * 80)
                die("http: " + std::to_string(response.result_int()) + " " + response.body().substr(0, 200));
            benchmark::DoNotOptimize(response);
        });
    }
}

void report() {
    auto direct = median_of("direct");
    auto over_http = median_of("http");
    double total_ms = 0;
    for (double ms : g_samples["http"]) total_ms += ms;
    // Requests follow one another on one connection, so the rate is the count over the summed
    // latencies: 200 samples adding up to 500 ms give 1000 * 200 / 500 = 400 requests/s.
    const double rps = total_ms > 0 ? 1000.0 * static_cast<double>(g_samples["http"].size()) / total_ms : 0;
    std::printf("\nGET /api/profiles, 1,000 agent profiles (100 with a proxy), keep-alive: %.0f requests/s, "
                "median %.2f ms; direct reads and JSON median %.2f ms; ratio %.2f (target <= 1.5)\n",
                rps, over_http, direct, direct > 0 ? over_http / direct : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    // Seconds to measure, not a run count. Google Benchmark may call the function several times
    // with growing iteration counts to reach it, and timed() records the runs of those attempts
    // too.
    double min_time = g_short ? 0.01 : 3.0;
    benchmark::RegisterBenchmark("agent_api/direct_1000", BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(min_time);
    // Real time: the client mostly waits for the server.
    benchmark::RegisterBenchmark("agent_api/http_keep_alive_1000", BM_OverHttp)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(min_time);
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
