// A loopback front end over a few test commands, for the browser tests of the
// page bridge: "echo" answers its arguments, "fail" fails with an ApiError,
// "emit" has the core emit an event from a runtime thread. A line "flood
// <event>" on its standard input emits that event four times with 32 MiB
// each, more than a page's socket holds unsent for a page that reads nothing.
// Arguments QUEUE PIECE STALL_MS, when given, set what the front end holds for
// a page. Prints the address to open on its first line and serves until it
// is killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <boost/asio/post.hpp>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "desktop/loopback.hpp"
#include "desktop/permissions.hpp"
#include "desktop/runtime.hpp"
#include "support/authority.hpp"

namespace testpeer {
extern const base::EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace testpeer

namespace {

bool handler(const desktop::AppHandle& app, desktop::Invoke& call) {
    const auto* args = std::get_if<base::json::Document>(&call.body);
    if (!args) return false;
    const auto& value = args->value;
    if (call.command == "echo") {
        call.reply.succeed(value.dump());
    } else if (call.command == "caller") {
        call.reply.succeed(desktop::json_string(call.window_label));
    } else if (call.command == "fail") {
        call.reply.fail(R"({"code":"not_found","message":"profile 7 not found"})");
    } else if (call.command == "emit") {
        nlohmann::ordered_json payload = value.value("payload", nlohmann::json());
        auto event = value.value("event", std::string());
        boost::asio::post(desktop::runtime().executor(), [app, event, payload] { app.emit(event, payload); });
        call.reply.succeed("null");
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    desktop::AppHandle app;
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span(testpeer::files, testpeer::file_count)));
    desktop::PageLimits limits;
    if (argc == 4) {
        limits.queue = std::stoull(argv[1]);
        limits.piece = std::stoull(argv[2]);
        limits.stall = std::chrono::milliseconds(std::stoll(argv[3]));
    }
    auto front =
        desktop::LoopbackFrontEnd::start(app, handler, assets, testsupport::main_window_authority(), 0, limits);
    if (!front) {
        std::fprintf(stderr, "%s\n", front.error().text().c_str());
        return 1;
    }
    std::printf("%s\n", front->url().c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.starts_with("flood ")) continue;
        boost::asio::post(desktop::runtime().executor(), [app, event = line.substr(6)] {
            for (int i = 0; i < 4; ++i) app.emit(event, nlohmann::ordered_json(std::string(32 * 1024 * 1024, 'x')));
        });
    }
    for (;;) ::pause();
}
