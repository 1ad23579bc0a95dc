#pragma once

// The application handle: what every subsystem sees of the desktop layer.
// Cheap to copy; all copies share one application (events, managed state,
// resources, runtime).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/build_info.hpp"
#include "logging/log.hpp"

namespace desktop {

class Runtime;

// The primary monitor as the windowing system reports it, in physical pixels.
struct Monitor {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t work_x = 0;
    std::int64_t work_y = 0;
    std::int64_t work_width = 0;
    std::int64_t work_height = 0;
    double scale_factor = 1.0;
};

// Ends the process with status 101 after `message` on standard error: for
// programming errors that leave no way on (a state type used before it was
// registered, a type registered twice).
using logging::fatal;

class AppHandle {
public:
    using ListenerId = std::uint64_t;
    // Called with the event's name and payload, on the emitting thread.
    using Listener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

    struct Options {
        std::string product_name = "DuradAvuzida";
        std::string package_name = "duradavuzida";
        std::string version = std::string(base::build::version());
        // The application's resource folder; none when it cannot be determined.
        std::optional<std::filesystem::path> resource_dir = default_resource_dir();
        // The source tree's resources, the last place looked in (development runs).
        std::optional<std::filesystem::path> dev_resources_dir =
            std::filesystem::path(base::build::source_dir()) / "resources";
    };

    AppHandle() : AppHandle(Options{}) {}
    explicit AppHandle(Options options);

    // Events: every listener registered for the name, and every listener of
    // all events (the windows), receives the payload; in registration order.
    ListenerId listen(std::string event, std::function<void(const nlohmann::ordered_json& payload)> handler) const;
    ListenerId listen_any(Listener listener) const;
    void unlisten(ListenerId id) const;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

    // Managed state: one object per type for the life of the application.
    template <class T>
    T& manage(T value) const {
        auto holder = std::make_shared<T>(std::move(value));
        T& ref = *holder;
        if (!insert_state(typeid(T), std::move(holder)))
            fatal(std::string("state for type '") + typeid(T).name() + "' is already being managed");
        return ref;
    }
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }
    template <class T>
    T& state() const {
        if (auto* found = try_state<T>()) return *found;
        fatal(std::string("state() called before manage() for ") + typeid(T).name());
    }

    // The application's resource folder (on Linux the executable's folder,
    // on macOS the bundle's Contents/Resources).
    const std::optional<std::filesystem::path>& resource_dir() const;
    const std::optional<std::filesystem::path>& dev_resources_dir() const;
    // Where the resource `name` is looked for, in order: the "resources"
    // folder of the resource folder, the resource folder itself, the source
    // tree's resources.
    std::vector<std::filesystem::path> resource_candidates(std::string_view name) const;
    // The first candidate that `fits` accepts: the kind the caller can use
    // (a regular file, a folder, a folder that holds a manifest).
    std::optional<std::filesystem::path> resource_path(
        std::string_view name, const std::function<bool(const std::filesystem::path&)>& fits) const;

    const std::string& product_name() const;
    const std::string& package_name() const;
    const std::string& version() const;

    Runtime& runtime() const;

    // The primary monitor, or none without a display (main thread only).
    std::optional<Monitor> primary_monitor() const;

    static std::optional<std::filesystem::path> default_resource_dir();

private:
    struct Inner;

    bool insert_state(std::type_index type, std::shared_ptr<void> value) const;
    void* find_state(std::type_index type) const;

    std::shared_ptr<Inner> inner_;
};

}  // namespace desktop
