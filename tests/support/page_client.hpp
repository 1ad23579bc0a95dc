#pragma once

// A page of the loopback front end, for tests of the real executable: the
// address the copy prints, the token traded for the session cookie, then
// commands over the IPC socket.

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace testsupport {

// The interface address the copy writes into `log`, once it is there (20 seconds at most); "" otherwise.
std::string wait_for_address(const std::filesystem::path& log);

class PageClient {
public:
    // `receive_buffer` (bytes, 0: the system's) bounds what the socket takes in while the page reads nothing.
    explicit PageClient(const std::string& url, std::size_t receive_buffer = 0);

    // Sends a call and answers its id.
    int send(const std::string& command, const nlohmann::json& args);
    // Sends `text` as one message, whatever it holds.
    void send_text(std::string_view text);
    // The answer {"id", "ok", "value"} of the call `id`; channel and event deliveries met on the way are kept.
    nlohmann::json wait(int id);
    nlohmann::json call(const std::string& command, const nlohmann::json& args) { return wait(send(command, args)); }
    // Whether the answer of the call `id` has arrived (met while waiting for another) and not yet been taken.
    bool answered(int id) const { return answers_.contains(id); }
    // Whether the core ends the IPC socket within `limit` (what it sends meanwhile is dropped).
    bool ended_within(std::chrono::milliseconds limit);
    // Every {"callback", "value"} delivery so far, in arrival order.
    const std::vector<nlohmann::json>& deliveries() const { return deliveries_; }
    // The close code the core ended the socket with, once it has.
    std::uint16_t close_code() const { return ws_.reason().code; }

    // A lean reader's view of a message: its first bytes and its size, not its text.
    struct Glimpse {
        std::string head;
        std::size_t bytes = 0;
    };
    // Reads at most `limit` bytes of what the core sent (not to be mixed with `wait` within a message);
    // each message read to its end joins `glimpses()`. False once the socket has ended.
    bool read_some(std::size_t limit);
    const std::vector<Glimpse>& glimpses() const { return glimpses_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::resolver::results_type endpoints_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
    std::string origin_;
    std::string host_port_;
    int last_id_ = 0;
    std::map<int, nlohmann::json> answers_;
    std::vector<nlohmann::json> deliveries_;
    std::vector<char> chunk_;
    Glimpse partial_;
    std::vector<Glimpse> glimpses_;
};

}  // namespace testsupport
