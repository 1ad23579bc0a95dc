#include "commands/engine.hpp"

#include "desktop/runtime.hpp"
#include "engine/bootstrap/install.hpp"

namespace commands {

engine::binary::BinaryStatus binary_status() { return engine::binary::status(); }

desktop::Task<Result<engine::binary::BinaryStatus>> engine_ensure(desktop::AppHandle app,
                                                                  analytics::AnalyticsHandle analytics) {
    auto installed = co_await engine::bootstrap::ensure_engine(app);
    if (!installed) {
        analytics.log("engine_ensure", {{"ok", false}});
        co_return std::unexpected(std::move(installed).error());
    }
    co_return engine::binary::status();
}

}  // namespace commands
