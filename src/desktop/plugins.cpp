/*
 * Answers plugin commands from a table keyed by their full name. The add functions fill the table
 * at start-up, and with_plugins then puts it in front of the application's own handler. The map
 * has no lock, so registration must be over before calls arrive. For each call the wrapper chooses
 * by prefix, makes an arguments object from the body and hands both to Plugins::run, which finds
 * the command; the command answers through the call's reply.
 */
#include "desktop/plugins.hpp"

#include <filesystem>

#include "base/embedded.hpp"
#include "base/json.hpp"
#include "desktop/event_loop.hpp"
#include "desktop/log_targets.hpp"
#include "desktop/process.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"

namespace desktop::page_scripts {
extern const base::EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace desktop::page_scripts

namespace desktop {
namespace {

constexpr auto TARGET = log_targets::DESKTOP;

// The result must equal the command text of a call exactly: "opener" and "open_url" give
// "plugin:opener|open_url".
std::string full_name(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}


// The opener's scope: "*" in the patterns matches any run of characters.
bool allowed_url(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
        if (url.starts_with(prefix)) return true;
    return false;
}

// Starts the system's handler and reaps it off the caller's thread.
Result<void> open_with_system(const std::string& target) {
    // Success means only that xdg-open was started; whether it could open the target is not
    // reported.
    auto child = TRY(Child::spawn("xdg-open", {target}, SpawnOptions::discard_output()));
    // Dropping a Child does not reap it, so without this wait each ended xdg-open would stay a
    // zombie. The wait blocks, hence the blocking pool; Child cannot be copied, and the shared
    // pointer keeps the lambda copyable.
    asio::post(runtime().blocking_pool(), [child = std::make_shared<Child>(std::move(child))] { (void)child->wait(); });
    return {};
}

}  // namespace

void Plugins::add(std::string_view plugin, std::string_view command, PluginCommand run) {
    // A second registration under the same name replaces the first, whichever of the two command
    // kinds it has.
    commands_.insert_or_assign(full_name(plugin, command), std::move(run));
}

void Plugins::add(std::string_view plugin, std::string_view command, PagePluginCommand run) {
    commands_.insert_or_assign(full_name(plugin, command), std::move(run));
}

bool Plugins::run(const AppHandle& app, Invoke& call, const nlohmann::json& args) const {
    auto it = commands_.find(call.command);
    // False means that nothing ran and no reply was given, so the caller still has to answer.
    if (it == commands_.end()) return false;
    if (const auto* plain = std::get_if<PluginCommand>(&it->second)) {
        (*plain)(app, args, call.reply);
        return true;
    }
    // A caller without a page (a test's direct call) gets one that lives as long as the call.
    if (!call.page) call.page = std::make_shared<PageState>([](std::string) {});
    std::get<PagePluginCommand>(it->second)(app, args, call.reply, call.page);
    return true;
}

InvokeHandler with_plugins(std::shared_ptr<const Plugins> plugins, InvokeHandler handler) {
    return [plugins = std::move(plugins), handler = std::move(handler)](const AppHandle& app, Invoke& call) {
        if (!call.command.starts_with("plugin:")) return handler(app, call);
        const auto* document = std::get_if<base::json::Document>(&call.body);
        static const nlohmann::json EMPTY = nlohmann::json::object();
        // A body that is not a JSON object, raw bytes or an array for example, becomes an empty
        // object, so commands can look members up by name and report the missing one.
        return plugins->run(app, call, document && document->value.is_object() ? document->value : EMPTY);
    };
}

void add_opener_plugin(Plugins& plugins) {
    plugins.add("opener", "open_url", [](const AppHandle&, const nlohmann::json& args, const ReplySink& reply) {
        const auto* url = base::json::text_member(args, "url");
        if (!url) return void(reply.fail_text("invalid args `url` for command `open_url`: missing text"));
        // Checked before anything is started, since the text comes from a page.
        if (!allowed_url(*url)) return void(reply.fail_text("Not allowed to open url " + *url));
        if (auto opened = open_with_system(*url); !opened) {
            LOG_WARN(TARGET, "failed to open url", {"error", opened.error().text()});
            return void(reply.fail_text(opened.error().text()));
        }
        reply.succeed("null");
    });
    plugins.add("opener", "reveal_item_in_dir",
                [](const AppHandle&, const nlohmann::json& args, const ReplySink& reply) {
                    const auto* path = base::json::text_member(args, "path");
                    std::error_code ec;
                    // The absolute test comes first, so a relative path is never looked up against
                    // the working folder. The error_code overload makes a failed lookup count as
                    // "does not exist" instead of throwing.
                    if (!path || !std::filesystem::path(*path).is_absolute() ||
                        !std::filesystem::exists(*path, ec))
                        return void(reply.fail_text("invalid args `path` for command `reveal_item_in_dir`"));
                    // Linux file managers have no common "select this item": open its folder.
                    auto opened = open_with_system(std::filesystem::path(*path).parent_path().string());
                    if (!opened) return void(reply.fail_text(opened.error().text()));
                    reply.succeed("null");
                });
}

// Takes the first entry of the embedded table, so the opener's script has to stay at index 0.
std::string_view opener_page_script() { return page_scripts::files[0].bytes(); }

void add_process_plugin(Plugins& plugins) {
    plugins.add("process", "exit", [](const AppHandle&, const nlohmann::json& args, const ReplySink& reply) {
        auto code = args.find("code");
        // A missing or non-integer code means exit status 0.
        int status = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
        // The reply goes out before the quit request, because that request ends the event loop.
        reply.succeed("null");
        request_quit({status, false});
    });
    plugins.add("process", "restart", [](const AppHandle&, const nlohmann::json&, const ReplySink& reply) {
        reply.succeed("null");
        request_quit({0, true});
    });
}

void add_app_plugin(Plugins& plugins) {
    plugins.add("app", "version", [](const AppHandle& app, const nlohmann::json&, const ReplySink& reply) {
        // Replies are JSON text: dump() adds the quotes and escapes, so 1.2.0 is sent as "1.2.0"
        // with its quotes.
        reply.succeed(nlohmann::json(app.version()).dump());
    });
}

}  // namespace desktop
