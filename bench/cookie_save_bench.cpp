// Cookie save benchmark: the steps of a stop's cookie save for 60,000 cookies
// against a loopback DevTools peer: `cdp::cdp_command("Storage.getCookies")`,
// the list taken out of the reply, written pretty-printed with
// `paths::atomic_write`. Beside it, the same reply read off the same
// connection by the plain reader and its list copied, as the client read it
// before its replies went through the strict reader; the ratio is printed.
//
// --short: 6,000 cookies, one run each (CI keeps it working).

#include <cstdio>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "bench_support.hpp"
#include "cdp/client.hpp"
#include "cdp/ws.hpp"
#include "desktop/runtime.hpp"

namespace {

using namespace bench;
using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::size_t cookies() { return g_short ? 6000 : 60000; }

// The reply as the engine writes it: one cookie object per cookie with every field it reports.
const std::string& reply_text() {
    static const std::string text = [] {
        auto list = json::array();
        for (std::size_t i = 0; i < cookies(); ++i)
            list.push_back({{"name", "c" + std::to_string(i)},
                            {"value", std::string(32, 'v')},
                            {"domain", ".site" + std::to_string(i % 500) + ".example"},
                            {"path", "/"},
                            {"expires", 1900000000.5},
                            {"size", 34},
                            {"httpOnly", i % 2 == 0},
                            {"secure", true},
                            {"session", false},
                            {"sameSite", "Lax"},
                            {"priority", "Medium"},
                            {"sameParty", false},
                            {"sourceScheme", "Secure"},
                            {"sourcePort", 443}});
        return json{{"id", 1}, {"result", {{"cookies", std::move(list)}}}}.dump();
    }();
    return text;
}

// Answers the first command of every connection with the reply, then waits for the close.
class Peer {
public:
    Peer() {
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket socket(io_);
                beast::error_code ec;
                acceptor_.accept(socket, ec);
                if (ec) return;
                websocket::stream<tcp::socket> ws(std::move(socket));
                ws.read_message_max(0);
                ws.accept(ec);
                beast::flat_buffer buffer;
                if (!ec) ws.read(buffer, ec);
                if (!ec) ws.write(asio::buffer(reply_text()), ec);
                while (!ec) {
                    buffer.clear();
                    ws.read(buffer, ec);
                }
            }
        });
    }
    ~Peer() {
        // Closing alone does not wake an accept blocked in another thread; a shutdown does.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        beast::error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/bench"; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

Peer& peer() {
    static Peer p;
    return p;
}

void write_list(const json& list, const fs::path& file) {
    must(paths::atomic_write(file, list.dump(2), 0600), "write");
}

// The reply read by the plain reader and its result copied out, as before.
desktop::Task<Result<json>> plain_command(std::string url) {
    auto opened = co_await cdp::WsConnection::open(std::move(url), std::chrono::seconds(30));
    if (!opened) co_return std::unexpected(opened.error());
    auto ws = std::move(*opened);
    auto sent = co_await ws.send_text(R"({"id":1,"method":"Storage.getCookies","params":{}})");
    if (!sent) co_return std::unexpected(sent.error());
    auto incoming = co_await ws.read(std::chrono::seconds(30));
    co_await ws.close(std::chrono::seconds(5));
    auto doc = json::parse(incoming.data, nullptr, false);
    auto result = doc.find("result");
    if (result == doc.end()) co_return fail("no result");
    json copy = *result;
    co_return copy;
}

// Both, alternating in each run, so that both meet the same machine.
void BM_CookieSave(benchmark::State& state) {
    const auto file = folder() / "cookies.json";
    for (auto _ : state) {
        timed("plain", [&] {
            auto reply = must(desktop::block_on(plain_command(peer().url())), "plain command");
            auto found = reply.find("cookies");
            if (found == reply.end() || found->size() != cookies()) die("the plain reply lost its cookies");
            json list = *found;
            write_list(list, file);
        });
        timed("save", [&] {
            auto reply = must(desktop::block_on(cdp::cdp_command(peer().url(), "Storage.getCookies", json::object())),
                              "Storage.getCookies");
            auto found = reply.value.find("cookies");
            if (found == reply.value.end() || found->size() != cookies()) die("the reply lost its cookies");
            base::json::Tree list(std::move(*found));
            write_list(list.value, file);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    benchmark::RegisterBenchmark("cookie_save/plain_and_strict", BM_CookieSave)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(g_short ? 1 : 9);
    benchmark::RunSpecifiedBenchmarks();
    const auto save = median_of("save"), plain = median_of("plain");
    std::printf("\ncookie save of %zu cookies (median): %.0f ms through the client; %.0f ms with the plain reader "
                "and a copy; ratio %.2f (target <= 1.2)\n",
                cookies(), save, plain, plain > 0 ? save / plain : 0.0);
    benchmark::Shutdown();
    return 0;
}
