#include "desktop/app_handle.hpp"

#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "desktop/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace fs = std::filesystem;

namespace {
constexpr auto TARGET = log_targets::DESKTOP;
}

struct AppHandle::Inner {
    explicit Inner(Options given) : options(std::move(given)) {}

    Options options;

    struct Entry {
        ListenerId id;
        std::optional<std::string> event;  // none: every event
        Listener listener;
    };
    mutable std::mutex listeners_mutex;
    std::vector<Entry> listeners;
    ListenerId next_id = 1;

    mutable std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
};

AppHandle::AppHandle(Options options) : inner_(std::make_shared<Inner>(std::move(options))) {}

AppHandle::ListenerId AppHandle::listen(std::string event,
                                        std::function<void(const nlohmann::ordered_json& payload)> handler) const {
    std::lock_guard lock(inner_->listeners_mutex);
    auto id = inner_->next_id++;
    inner_->listeners.push_back(
        {id, std::move(event), [h = std::move(handler)](std::string_view, const nlohmann::ordered_json& payload) { h(payload); }});
    return id;
}

AppHandle::ListenerId AppHandle::listen_any(Listener listener) const {
    std::lock_guard lock(inner_->listeners_mutex);
    auto id = inner_->next_id++;
    inner_->listeners.push_back({id, std::nullopt, std::move(listener)});
    return id;
}

void AppHandle::unlisten(ListenerId id) const {
    std::lock_guard lock(inner_->listeners_mutex);
    std::erase_if(inner_->listeners, [id](const Inner::Entry& e) { return e.id == id; });
}

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    // Listeners run outside the lock: they may listen or unlisten themselves.
    std::vector<Listener> targets;
    {
        std::lock_guard lock(inner_->listeners_mutex);
        for (const auto& e : inner_->listeners)
            if (!e.event || *e.event == event) targets.push_back(e.listener);
    }
    for (const auto& listener : targets) listener(event, payload);
}

bool AppHandle::insert_state(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(inner_->state_mutex);
    return inner_->state.emplace(type, std::move(value)).second;
}

void* AppHandle::find_state(std::type_index type) const {
    std::lock_guard lock(inner_->state_mutex);
    auto it = inner_->state.find(type);
    return it == inner_->state.end() ? nullptr : it->second.get();
}

const std::optional<fs::path>& AppHandle::resource_dir() const { return inner_->options.resource_dir; }
const std::optional<fs::path>& AppHandle::dev_resources_dir() const { return inner_->options.dev_resources_dir; }

std::vector<fs::path> AppHandle::resource_candidates(std::string_view name) const {
    std::vector<fs::path> out;
    if (const auto& dir = resource_dir()) {
        out.push_back(*dir / "resources" / name);
        out.push_back(*dir / name);
    }
    if (const auto& dev = dev_resources_dir()) out.push_back(*dev / name);
    return out;
}

std::optional<fs::path> AppHandle::resource_path(std::string_view name,
                                                 const std::function<bool(const fs::path&)>& fits) const {
    for (auto& candidate : resource_candidates(name))
        if (fits(candidate)) return candidate;
    return std::nullopt;
}

const std::string& AppHandle::product_name() const { return inner_->options.product_name; }
const std::string& AppHandle::package_name() const { return inner_->options.package_name; }
const std::string& AppHandle::version() const { return inner_->options.version; }

Runtime& AppHandle::runtime() const { return Runtime::global(); }

std::optional<fs::path> AppHandle::default_resource_dir() {
#if defined(__APPLE__)
    char buf[4096];
    std::uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) != 0) return std::nullopt;
    return fs::path(buf).parent_path().parent_path() / "Resources";
#else
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
#endif
}

}  // namespace desktop
