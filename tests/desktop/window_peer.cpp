// The window with its IPC bridge, run under a virtual display: the page
// (window_page/main.js) invokes, listens and reports; the peer exits 0 when
// the report shows the answer, the event, the failure and the refusal of a
// call over the largest one taken (which never reached the handler), and the
// page's requests for unknown large replies left one warning, else 1.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <variant>

#include <boost/asio/post.hpp>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "desktop/permissions.hpp"
#include "desktop/runtime.hpp"
#include "desktop/window.hpp"
#include "logging/log.hpp"
#include "support/authority.hpp"

namespace windowpeer {
extern const base::EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace windowpeer

namespace {

std::atomic<int> missing_reply_warnings{0};
std::atomic<bool> took_large_call{false};

bool handler(const desktop::AppHandle& app, desktop::Invoke& call) {
    const auto& args = std::get<base::json::Document>(call.body).value;
    if (call.command == "emit_ping") {
        boost::asio::post(desktop::runtime().executor(), [app] { app.emit("ping", nlohmann::ordered_json{{"n", 1}}); });
        call.reply.succeed("null");
    } else if (call.command == "take") {
        took_large_call = true;
        call.reply.succeed("null");
    } else if (call.command == "fail") {
        call.reply.fail(R"({"code":"internal","message":"boom"})");
    } else if (call.command == "report") {
        const auto expected = nlohmann::json::parse(R"({"version":"0.3.0","payload":{"n":1},
            "failure":{"code":"internal","message":"boom"},"tooLarge":"the call is larger than 64 MiB",
            "origin":"duradavuzida://localhost"})");
        bool ok = args == expected && call.window_label == "main" && missing_reply_warnings == 1 && !took_large_call;
        std::fprintf(stderr, "report: %s, missing-reply warnings: %d, large call taken: %d\n", args.dump().c_str(),
                     missing_reply_warnings.load(), took_large_call.load());
        std::_Exit(ok ? 0 : 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    ::alarm(60);  // a page that never reports fails the test instead of hanging it
    logging::install(*logging::Filter::parse("warn"), {[](const logging::Record& record) {
                         std::fprintf(stderr, "%s\n", logging::format_line(record).c_str());
                         if (record.message == "a parked reply was asked for that is not there") ++missing_reply_warnings;
                     }});
    desktop::AppHandle app;
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span(windowpeer::files, windowpeer::file_count)));
    auto status = desktop::run_window(app, handler, assets, testsupport::main_window_authority(), {});
    if (!status) std::fprintf(stderr, "%s\n", status.error().text().c_str());
    return 1;
}
