#include "supervisor/launch_wait.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cdp/client.hpp"
#include "desktop/runtime.hpp"

namespace supervisor {

desktop::Task<Result<std::string>> wait_for_engine_ws(desktop::Child& engine, std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
    constexpr auto ROUND = std::chrono::milliseconds(200);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto ended = engine.try_wait();
        if (ended && *ended) {
            const auto& status = **ended;
            const auto how = status.signal ? fmt::format("signal {}", *status.signal)
                                           : fmt::format("exit code {}", status.code.value_or(-1));
            co_return fail(fmt::format("engine exited ({}) before DevTools answered on port {}", how, port));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto ws = co_await cdp::wait_for_ws(port, std::clamp(left, std::chrono::milliseconds(1), ROUND));
        // Only a time-out is worth another round; the last round's time-out is the answer.
        if (ws || !ws.error().text().starts_with("timed out") || std::chrono::steady_clock::now() >= deadline) {
            if (!ws) {
                auto gone = engine.try_wait();
                if (gone && *gone) continue;
            }
            co_return ws;
        }
    }
}

}  // namespace supervisor
