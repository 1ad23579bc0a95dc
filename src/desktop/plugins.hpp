#pragma once

// The framework's plugin commands ("plugin:<plugin>|<command>"): a table the
// application fills at start-up, in front of its own invoke handler. Whether
// a page may call a plugin command at all is decided before it gets here.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"

namespace desktop {

// One plugin command: its arguments object and the call's one reply.
using PluginCommand = std::function<void(const AppHandle& app, const nlohmann::json& args, const ReplySink& reply)>;
// One that also reaches the calling page's resources and channels (never null).
using PagePluginCommand = std::function<void(const AppHandle& app, const nlohmann::json& args, const ReplySink& reply,
                                             const std::shared_ptr<PageState>& page)>;

class Plugins {
public:
    void add(std::string_view plugin, std::string_view command, PluginCommand run);
    void add(std::string_view plugin, std::string_view command, PagePluginCommand run);
    // Runs the command of that name; false when there is none.
    bool run(const AppHandle& app, Invoke& call, const nlohmann::json& args) const;

private:
    std::map<std::string, std::variant<PluginCommand, PagePluginCommand>, std::less<>> commands_;
};

// Plugin commands go to `plugins`, every other command to `handler`. An
// unknown plugin command is answered with the not-found failure.
InvokeHandler with_plugins(std::shared_ptr<const Plugins> plugins, InvokeHandler handler);

// "opener": open_url (mailto, tel, http and https addresses only) and
// reveal_item_in_dir, through `xdg-open` run by argument vector.
void add_opener_plugin(Plugins& plugins);
// The page script that sends link clicks meant for a new window to open_url.
std::string_view opener_page_script();

// "process": exit and restart end the event loop through `request_quit`.
void add_process_plugin(Plugins& plugins);

// "app": version.
void add_app_plugin(Plugins& plugins);

// "dialog": message, open and save as native GTK dialogs over the window;
// without a window they fail.
void add_dialog_plugin(Plugins& plugins);

}  // namespace desktop
