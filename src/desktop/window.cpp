// Loads the window module when the window opens. The module takes its
// symbols from the executable, so it shares this process's logging, IPC and
// quit state.
#include "desktop/window.hpp"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "desktop/plugins.hpp"
#include "desktop/window_module.hpp"

namespace desktop {

namespace {

// Set once the window has been asked for and its module loaded.
std::atomic<const WindowModule*> loaded{nullptr};

Result<const WindowModule*> load_module() {
    if (const auto* module = loaded.load()) return module;
    auto dir = AppHandle::default_resource_dir();
    if (!dir) return fail("cannot open the window: the executable's folder is unknown");
    const auto path = (*dir / WINDOW_MODULE_FILE).string();
    // Never closed: its callbacks may run until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string("cannot open the window: ") + ::dlerror());
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(handle, WINDOW_MODULE_ENTRY));
    if (!entry) return fail("cannot open the window: " + path + " has no " + WINDOW_MODULE_ENTRY);
    const auto* module = entry();
    loaded.store(module);
    return module;
}

PluginCommand dialog_command(DialogKind kind) {
    return [kind](const AppHandle&, const nlohmann::json& args, const ReplySink& reply) {
        if (!window_is_open()) return void(reply.fail_text("dialogs need the application window"));
        loaded.load()->show_dialog(kind, args, reply);
    };
}

}  // namespace

Result<int> run_window(AppHandle app, InvokeHandler handler, std::shared_ptr<const AssetTable> assets,
                       std::shared_ptr<const CommandAuthority> authority, WindowSettings settings) {
    auto module = load_module();
    if (!module) return std::unexpected(module.error());
    return (*module)->run_window(std::move(app), std::move(handler), std::move(assets), std::move(authority),
                                 std::move(settings));
}

bool window_is_open() {
    const auto* module = loaded.load();
    return module && module->window_is_open();
}

void add_dialog_plugin(Plugins& plugins) {
    plugins.add("dialog", "message", dialog_command(DialogKind::Message));
    plugins.add("dialog", "open", dialog_command(DialogKind::Open));
    plugins.add("dialog", "save", dialog_command(DialogKind::Save));
}

}  // namespace desktop
