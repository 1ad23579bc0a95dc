// List answer benchmark: `proxies_list` on 5,000 proxies and `profiles_list`
// on 10,000 profiles, each timed at three depths in one run: the store's read
// alone, the command through the invoke handler with its reply written, and
// the whole way through the loopback front end (call sent on the page's
// WebSocket to the answer read whole), printed with their ratios. The proxies
// are listed twice: once with stored checks of a European exit, once with the
// "AT&T" of US residential exits, whose "&" the masking must read past cheaply.
//
// --short: a quick run for CI (fewer iterations, same checks of the code paths).

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.hpp"
#include "bench_support.hpp"
#include "filled_profile.hpp"
#include "page_socket.hpp"
#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/invoke.hpp"
#include "desktop/loopback.hpp"
#include "sql/db.hpp"
#include "store/probe.hpp"
#include "store/store.hpp"

namespace {

using namespace bench;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t PROXIES = 5000;
constexpr std::size_t PROFILES = 10000;
// A stored check as the proxy check writes it.
constexpr std::string_view CHECK =
    R"({"ok":true,"message":null,"ip":"203.0.113.7","ip_type":"IPv4","country":"Germany","country_code":"DE",)"
    R"("region":"Berlin","city":"Berlin","flag_emoji":"🇩🇪","isp":"Deutsche Telekom AG","org":"DTAG","asn":3320,)"
    R"("timezone":"Europe/Berlin","latitude":52.52,"longitude":13.405})";
// The same check with the "AT&T" of US residential exits in `isp` and `org`, of the same length: an "&" that
// is no escape, which the masking must read past as cheaply as any other byte.
constexpr std::string_view AMPERSAND_CHECK =
    R"({"ok":true,"message":null,"ip":"203.0.113.7","ip_type":"IPv4","country":"Germany","country_code":"DE",)"
    R"("region":"Berlin","city":"Berlin","flag_emoji":"🇩🇪","isp":"AT&T Services, Inc.","org":"AT&T","asn":3320,)"
    R"("timezone":"Europe/Berlin","latitude":52.52,"longitude":13.405})";
static_assert(AMPERSAND_CHECK.size() == CHECK.size());

// The library of the interface's figures (every third proxy checked, every tenth in use) and,
// `with_profiles`, profiles with their optional texts filled, so each answer carries what a real list does.
store::Store make_store(const char* file, std::string_view check, bool with_profiles) {
    auto s = must(store::Store::open_at(folder() / file, KEY), "open");
    std::vector<store::proxy::ProxyInput> proxies(PROXIES);
    for (std::size_t i = 0; i < PROXIES; ++i) {
        auto& p = proxies[i];
        p.host = "10." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + ".1";
        p.port = static_cast<std::int64_t>(1000 + i);
        p.name = p.host + ":" + std::to_string(p.port);
        p.username = "u" + std::to_string(i);
        p.password = "pw";
    }
    auto made = must(s.create_proxies(proxies), "create_proxies");
    // One transaction for the stored checks: a call per row would take most of the run.
    auto conn = must(store::StoreProbe::conn(s), "connection");
    must(sql::in_transaction(conn, [&]() -> Result<void> {
             for (std::size_t i = 0; i < made.size(); i += 3)
                 TRY(conn.execute("UPDATE proxy SET last_check_result = ?, last_check_at = ? WHERE id = ?", check,
                                  std::int64_t{1700000000}, made[i].id));
             return {};
         }),
         "stored checks");
    if (!with_profiles) return s;
    std::vector<store::profile::ProfileInput> inputs;
    inputs.reserve(PROFILES);
    for (std::size_t i = 0; i < PROFILES; ++i) {
        auto& in = inputs.emplace_back(filled_profile(i));
        if (i % 10 == 0) in.proxy_id = made[i % made.size()].id;
    }
    must(s.create_many(inputs), "create_many");
    return s;
}

// The libraries the lists read: 0 with profiles and European checks, 1 with the "AT&T" checks.
store::Store& library(int which) {
    static store::Store filled = make_store("lists.db", CHECK, true);
    static store::Store ampersand = make_store("ampersand.db", AMPERSAND_CHECK, false);
    return which == 0 ? filled : ampersand;
}

desktop::AppHandle& app(int which) {
    static desktop::AppHandle handles[2];
    static bool managed[2] = {};
    if (!managed[which]) {
        handles[which].manage(library(which));
        managed[which] = true;
    }
    return handles[which];
}

// The front end over the same handler, and a page connected to it as a browser connects.
class Page {
public:
    explicit Page(int which) {
        auto assets = std::make_shared<const desktop::AssetTable>(
            desktop::AssetTable::from_embedded(std::span<const base::EmbeddedFile>{}));
        front_ = must(desktop::LoopbackFrontEnd::start(app(which), commands::invoke_handler, assets, nullptr, 0),
                      "front end");
        ws_.read_message_max(64 * 1024 * 1024);
        open_page_socket(io_, ws_, front_->url());
    }
    ~Page() { front_->stop(); }

    // The whole answer text of one call.
    std::string call(std::string_view command) {
        const auto message = R"({"id":)" + std::to_string(++id_) + R"(,"cmd":")" + std::string(command) + R"(","args":{}})";
        ws_.write(asio::buffer(message));
        beast::flat_buffer answer;
        ws_.read(answer);
        return beast::buffers_to_string(answer.data());
    }

private:
    asio::io_context io_;
    std::optional<desktop::LoopbackFrontEnd> front_;
    PageSocket ws_{io_};
    int id_ = 0;
};

Page& page(int which) {
    static std::optional<Page> pages[2];
    if (!pages[which]) pages[which].emplace(which);
    return *pages[which];
}

struct List {
    std::string name;
    const char* command;
    int library;
    std::size_t rows;
    // A text each answer must hold: the last row's.
    std::string last;
};

const List LISTS[] = {
    {"proxies_list", "proxies_list", 0, PROXIES, "\"u" + std::to_string(PROXIES - 1) + "\""},
    {"profiles_list", "profiles_list", 0, PROFILES, "profile \\\"" + std::to_string(PROFILES - 1) + "\\\""},
    {"proxies_list_att", "proxies_list", 1, PROXIES, "\"u" + std::to_string(PROXIES - 1) + "\""},
};

std::size_t g_bytes[std::size(LISTS)] = {};

void check_answer(const List& list, std::string_view json) {
    if (json.find(list.last) == std::string_view::npos) die(list.name + ": the last row is missing");
}

void BM_Store(benchmark::State& state) {
    const auto& list = LISTS[state.range(0)];
    auto& store = library(list.library);
    const bool proxies = list.command == std::string_view("proxies_list");
    for (auto _ : state) {
        timed(list.name + " store", [&] {
            std::size_t rows = proxies ? must(store.list_proxies(), "list_proxies").size() : must(store.list(), "list").size();
            if (rows != list.rows) die(list.name + ": wrong row count");
        });
    }
}

void BM_Handler(benchmark::State& state) {
    const auto& list = LISTS[state.range(0)];
    auto& handle = app(list.library);
    for (auto _ : state) {
        desktop::InvokeReply reply;
        timed(list.name + " handler", [&] {
            desktop::Invoke call{list.command, base::json::parse("{}").value(),
                                 desktop::ReplySink([&](desktop::InvokeReply r) { reply = std::move(r); }), "main", {}};
            if (!commands::invoke_handler(handle, call)) die(list.name + ": not handled");
        });
        if (!reply.ok) die(list.name + ": " + reply.json.substr(0, 200));
        check_answer(list, reply.json);
        g_bytes[state.range(0)] = reply.json.size();
    }
}

void BM_FrontEnd(benchmark::State& state) {
    const auto& list = LISTS[state.range(0)];
    auto& p = page(list.library);
    for (auto _ : state) {
        std::string answer;
        timed(list.name + " front end", [&] { answer = p.call(list.command); });
        if (answer.find(R"("ok":true)") == std::string::npos) die(list.name + ": " + answer.substr(0, 200));
        check_answer(list, answer);
    }
}

void report() {
    std::printf("\n");
    for (std::size_t i = 0; i < std::size(LISTS); ++i) {
        const auto& name = LISTS[i].name;
        auto store = median_of(name + " store");
        auto handler = median_of(name + " handler");
        auto front = median_of(name + " front end");
        std::printf("%s of %zu rows, %.1f MB (median): store read %.1f ms, through the handler %.1f ms (ratio %.2f), "
                    "through the loopback front end %.1f ms (ratio to the handler %.2f)\n",
                    name.c_str(), LISTS[i].rows, static_cast<double>(g_bytes[i]) / 1e6, store, handler,
                    store > 0 ? handler / store : 0.0, front, handler > 0 ? front / handler : 0.0);
    }
    const auto plain = median_of("proxies_list store");
    const auto ampersand = median_of("proxies_list_att store");
    std::printf("proxies_list store read with \"AT&T\" checks / with the others: %.2f\n", plain > 0 ? ampersand / plain : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);

    double min_time = g_short ? 0.01 : 2.0;
    for (int i = 0; i < static_cast<int>(std::size(LISTS)); ++i) {
        const auto& name = LISTS[i].name;
        benchmark::RegisterBenchmark((name + "/store").c_str(), BM_Store)->Arg(i)->Unit(benchmark::kMillisecond)->MinTime(min_time);
        benchmark::RegisterBenchmark((name + "/handler").c_str(), BM_Handler)->Arg(i)->Unit(benchmark::kMillisecond)->MinTime(min_time);
        benchmark::RegisterBenchmark((name + "/front_end").c_str(), BM_FrontEnd)->Arg(i)->Unit(benchmark::kMillisecond)->MinTime(min_time);
    }

    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
