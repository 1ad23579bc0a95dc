#include "commands/lifecycle.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "commands/log_targets.hpp"
#include "profile_files/profile_paths.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"

namespace commands {

namespace {

constexpr auto TARGET = log_targets::COMMANDS;

struct StartInput {
    store::profile::Profile profile;
    std::optional<store::proxy::Proxy> proxy;
    ProfilePaths paths;
};

Result<StartInput> read_start_input(const store::Store& store, std::int64_t id) {
    auto profile = TRY(store.get(id));
    std::optional<store::proxy::Proxy> proxy;
    if (profile.proxy_id) {
        const auto proxy_id = *profile.proxy_id;
        auto row = store.get_proxy(proxy_id);
        if (!row)
            return fail("profile not started: its proxy " + std::to_string(proxy_id) +
                        " cannot be read (" + row.error().text() + "); it would have gone out without it");
        proxy = std::move(*row);
    }
    auto paths = TRY(ProfilePaths::for_id(id));
    return StartInput{std::move(profile), std::move(proxy), std::move(paths)};
}

}  // namespace

desktop::Task<Result<void>> profile_start(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                          std::int64_t id) {
    auto read = [&store, id] { return read_start_input(store, id); };
    auto input = co_await desktop::spawn_blocking(std::move(read));
    if (!input) co_return std::unexpected(std::move(input).error());
    auto started = co_await sup.start(std::move(app), std::move(input->profile), std::move(input->proxy),
                                      std::move(input->paths), std::move(store));
    co_return started;
}

desktop::Task<Result<void>> delete_one(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                       std::int64_t id) {
    auto held = sup.reserve(id);
    if (!held) co_return std::unexpected(std::move(held).error());
    if (sup.is_running(id)) {
        // The stop saves the cookies into the folder that goes next.
        auto stop_app = app;
        (void)co_await sup.stop(std::move(stop_app), *held);
    }
    auto remove = [&store, id]() -> Result<void> {
        auto paths = TRY(ProfilePaths::for_id(id));
        base::remove_quietly(paths.dir_path);
        return store.delete_profile(id);
    };
    auto removed = co_await desktop::spawn_blocking(std::move(remove));
    co_return removed;
}

desktop::Task<void> profile_delete_many(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                        std::vector<std::int64_t> ids) {
    for (const auto id : ids) {
        auto app_copy = app;
        auto store_copy = store;
        auto sup_copy = sup;
        auto deleted = co_await delete_one(std::move(app_copy), std::move(store_copy), std::move(sup_copy), id);
        if (!deleted)
            LOG_WARN(TARGET, "batch delete: skipped one", {"profile", id}, {"error", deleted.error().text()});
    }
}

}  // namespace commands
