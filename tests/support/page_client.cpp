/*
 * Acts as a browser page towards the application's loopback interface. It finds the printed
 * address in a log, fetches that page over plain HTTP for its session cookie, then opens a
 * WebSocket at /ipc with the same cookie and origin. Calls go out as JSON with rising ids, and
 * wait sorts what comes back into answers by id and deliveries, so answers may arrive in any
 * order. read_some and ended_within read the same stream without that sorting, so what they take
 * never reaches wait.
 */
#include "support/page_client.hpp"

#include <algorithm>
#include <fstream>
#include <utility>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>
#include "support/temp_dir.hpp"

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

std::string wait_for_address(const std::filesystem::path& log) {
    constexpr std::string_view MARK = "DuradAvuzida interface: ";
    // A loaded machine can take long to derive the database key and start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = read_file(log);
        if (auto at = text.find(MARK); at != std::string::npos) {
            auto end = text.find('\n', at);
            // Without the newline the address may be only half written, so the log is read again
            // instead of returning a cut-off address.
            if (end != std::string::npos) return text.substr(at + MARK.size(), end - at - MARK.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

PageClient::PageClient(const std::string& url, std::size_t receive_buffer) {
    origin_ = url.substr(0, url.find('/', std::string("http://").size()));
    host_port_ = origin_.substr(std::string("http://").size());
    endpoints_ = tcp::resolver(io_).resolve("127.0.0.1", host_port_.substr(host_port_.find(':') + 1));

    beast::tcp_stream page(io_);
    page.connect(endpoints_);
    http::request<http::empty_body> get{http::verb::get, url.substr(origin_.size()), 11};
    get.set(http::field::host, host_port_);
    http::write(page, get);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(page, buffer, res);
    const auto set_cookie = std::string(res[http::field::set_cookie]);
    // A Cookie header takes only the pair, so the attributes are cut off: "sid=abc; HttpOnly"
    // becomes "sid=abc".
    const auto cookie = set_cookie.substr(0, set_cookie.find(';'));

    auto& socket = beast::get_lowest_layer(ws_).socket();
    // Opened explicitly, because an option can only be set on an open socket.
    socket.open(tcp::v4());
    // Set before the connection, so that the window it offers is small from the start.
    if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(receive_buffer)));
    socket.connect(*endpoints_.begin());
    // A browser takes a message of any size.
    ws_.read_message_max(0);
    // The decorator runs while the handshake builds its upgrade request, so it must be installed
    // before that.
    ws_.set_option(beast::websocket::stream_base::decorator([this, cookie](beast::websocket::request_type& req) {
        req.set(http::field::origin, origin_);
        req.set(http::field::cookie, cookie);
    }));
    ws_.handshake(host_port_, "/ipc");
}

int PageClient::send(const std::string& command, const nlohmann::json& args) {
    const int id = ++last_id_;
    ws_.write(asio::buffer(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
    return id;
}

void PageClient::send_text(std::string_view text) { ws_.write(asio::buffer(text)); }

bool PageClient::read_some(std::size_t limit) {
    constexpr std::size_t HEAD = 128;
    chunk_.resize(std::max<std::size_t>(limit, 1));
    beast::error_code ended;
    const auto n = ws_.read_some(asio::buffer(chunk_), ended);
    if (ended) return false;
    // With 100 bytes in the head and a chunk of 60, only 28 are added, while the size still counts
    // all 60.
    if (partial_.head.size() < HEAD)
        partial_.head.append(chunk_.data(), std::min(n, HEAD - partial_.head.size()));
    partial_.bytes += n;
    if (ws_.is_message_done()) glimpses_.push_back(std::exchange(partial_, {}));
    return true;
}

// Blocks without a time limit, and throws if the socket ends first. An answer is removed when
// taken, so a second wait for the same id would not find it.
nlohmann::json PageClient::wait(int id) {
    for (;;) {
        if (auto it = answers_.find(id); it != answers_.end()) {
            auto answer = std::move(it->second);
            answers_.erase(it);
            return answer;
        }
        beast::flat_buffer message;
        ws_.read(message);
        auto value = nlohmann::json::parse(beast::buffers_to_string(message.data()));
        if (value.contains("callback"))
            deliveries_.push_back(std::move(value));
        else if (value.contains("id") && value["id"].is_number_integer()) {
            // The id is copied out first: in a single assignment the right side is evaluated
            // before the left, and value could already be moved from when its id is read.
            const int answered = value["id"].get<int>();
            answers_[answered] = std::move(value);
        }
    }
}

bool PageClient::ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    beast::flat_buffer message;
    for (;;) {
        bool done = false;
        beast::error_code ended;
        ws_.async_read(message, [&](beast::error_code ec, std::size_t) {
            done = true;
            ended = ec;
        });
        // A context that ran out of work stays stopped until restarted, so each round needs this
        // before it can run the new read.
        io_.restart();
        io_.run_until(deadline);
        if (!done) {
            // The read must end before its handler's captures go.
            beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            return false;
        }
        // Any error counts as the end. A complete message is dropped instead, and the next read
        // shares the same deadline.
        if (ended) return true;
        message.clear();
    }
}

}  // namespace testsupport
