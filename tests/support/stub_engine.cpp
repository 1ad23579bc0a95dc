// A stand-in for the browser engine, given to the application or a launch
// test as the engine's executable. It reads the engine's command line and
// serves "/json/version" and a DevTools WebSocket on 127.0.0.1 at its
// --remote-debugging-port. Every call is answered with the members that
// STUB_ENGINE_REPLIES (a JSON object keyed by method) holds for its method,
// else with an empty result (Storage.getCookies: an empty cookie list); each
// method is appended to the file STUB_ENGINE_LOG, and the command line, one
// argument a line, written to the file STUB_ENGINE_ARGS. The browser session's
// Target.setAutoAttach announces one page waiting for the debugger, and after
// answering Browser.close it exits, as an engine asked to close does.
//
// The profile's name (the first bookmark the application writes into the
// profile before a launch) chooses a misbehaviour:
//   a name holding "fail"  exits with status 1 before DevTools answers;
//   a name holding "exit"  exits with status 0 at once;
//   a name holding "crash" runs, then dies of SIGSEGV;
//   a name holding "slow"  answers 4 s later than the others.
// STUB_ENGINE_DELAY_MS holds DevTools back that long after the start (0), so
// that starts stay in flight; STUB_ENGINE_CRASH_MS is how long a crashing one
// runs (1500).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

unsigned short PORT = 0;

long env_ms(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtol(text, nullptr, 10);
}

std::mutex log_mutex;

void note(const std::string& method) {
    const char* path = std::getenv("STUB_ENGINE_LOG");
    if (!path) return;
    std::lock_guard lock(log_mutex);
    std::ofstream(path, std::ios::app) << method << '\n';
}

json replies() {
    const char* text = std::getenv("STUB_ENGINE_REPLIES");
    auto parsed = json::parse(text ? text : "{}", nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

json default_reply(const std::string& method) {
    if (method == "Storage.getCookies") return {{"result", {{"cookies", json::array()}}}};
    return {{"result", json::object()}};
}

std::string profile_name(const std::filesystem::path& user_data_dir) {
    std::ifstream in(user_data_dir / "Default" / "Bookmarks");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto doc = json::parse(text.str(), nullptr, false);
    try {
        return doc.at("roots").at("bookmark_bar").at("children").at(0).at("name").get<std::string>();
    } catch (const json::exception&) {
        return {};
    }
}

std::string browser_ws_url() { return "ws://127.0.0.1:" + std::to_string(PORT) + "/devtools/browser/stub"; }

void serve_devtools(websocket::stream<tcp::socket>& ws) {
    const auto answers = replies();
    bool announced = false;
    for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return;
        auto call = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!call.is_object() || !call.contains("id")) continue;
        const auto method = call.value("method", std::string());
        note(method);
        json reply = answers.contains(method) ? answers[method] : default_reply(method);
        reply["id"] = call["id"];
        if (call.contains("sessionId")) reply["sessionId"] = call["sessionId"];
        ws.text(true);
        ws.write(asio::buffer(reply.dump()), ec);
        if (ec) return;
        if (method == "Target.setAutoAttach" && !call.contains("sessionId") && !announced) {
            announced = true;
            json event = {{"method", "Target.attachedToTarget"},
                          {"params",
                           {{"sessionId", "STUBSESSION1"},
                            {"targetInfo",
                             {{"targetId", "STUBTARGET1"}, {"type", "page"}, {"title", ""}, {"url", "about:blank"},
                              {"attached", true}}},
                            {"waitingForDebugger", true}}}};
            ws.write(asio::buffer(event.dump()), ec);
            if (ec) return;
        }
        if (method == "Browser.close") std::_Exit(0);
    }
}

void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    if (websocket::is_upgrade(request)) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept(request, ec);
        if (!ec) serve_devtools(ws);
        return;
    }
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(false);
    if (request.target() == "/json/version") {
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/json");
        response.body() = json{{"Browser", "Stub/1.0"}, {"Protocol-Version", "1.3"},
                               {"webSocketDebuggerUrl", browser_ws_url()}}
                              .dump();
    } else {
        response.result(http::status::not_found);
    }
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

void write_args(int argc, char** argv) {
    const char* path = std::getenv("STUB_ENGINE_ARGS");
    if (!path) return;
    std::ofstream out(path);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    write_args(argc, argv);
    std::filesystem::path user_data_dir;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--remote-debugging-port="))
            PORT = static_cast<unsigned short>(std::strtoul(argv[i] + arg.find('=') + 1, nullptr, 10));
        else if (arg.starts_with("--user-data-dir="))
            user_data_dir = std::string(arg.substr(arg.find('=') + 1));
    }
    if (PORT == 0) {
        std::fprintf(stderr, "stub engine: no --remote-debugging-port\n");
        return 2;
    }
    const auto name = profile_name(user_data_dir);
    if (name.find("exit") != std::string::npos) return 0;
    const bool slow = name.find("slow") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("STUB_ENGINE_DELAY_MS", 0) + (slow ? 4000 : 0)));
    if (name.find("fail") != std::string::npos) {
        std::fprintf(stderr, "stub engine: failing as asked\n");
        return 1;
    }
    if (name.find("crash") != std::string::npos) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(env_ms("STUB_ENGINE_CRASH_MS", 1500)));
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }).detach();
    }

    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), PORT});
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) continue;
        std::thread(serve, std::move(socket)).detach();
    }
}
