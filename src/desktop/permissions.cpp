/*
 * Turns the permission ids of capabilities into a table of which windows may call which plugin
 * commands, then answers questions from it. Each id is looked up in a built-in catalogue and adds
 * grants for commands or address patterns to a plugin's scope; one unknown id fails the whole
 * resolution. A call is later checked by matching its window against the command's grants, with
 * the same wildcard matcher that URL scopes use.
 */
#include "desktop/permissions.hpp"

#include <algorithm>

namespace desktop {

namespace {

// One namespace of the catalogue: its commands, each with an "allow-"
// permission named after it, and what its "default" set holds.
struct Namespace {
    std::string_view name;    // "core:window", "updater"
    std::string_view plugin;  // the name in "plugin:<plugin>|<command>"
    std::vector<std::string_view> commands;
    // Permission names of the default set; empty: every command of the namespace.
    std::vector<std::string_view> defaults;
};

// Built on first use and kept for the life of the program, so the pointers `find_namespace` hands
// out stay valid.
const std::vector<Namespace>& catalogue() {
    static const std::vector<Namespace> namespaces = {
        {"core:app", "app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "framework_version"},
         {}},
        {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"core:menu", "menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"},
         {}},
        {"core:path", "path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {}},
        {"core:resources", "resources", {"close"}, {}},
        {"core:tray", "tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}},
        {"core:webview", "webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {}},
        {"core:window", "window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
         {}},
        {"dialog", "dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
        {"opener", "opener",
         {"open_url", "open_path", "reveal_item_in_dir"},
         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"process", "process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
        {"updater", "updater",
         {"check", "download", "install", "download_and_install"},
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    return namespaces;
}

// The namespaces whose default sets "core:default" stands for.
constexpr std::string_view CORE_DEFAULTS[] = {"core:path",      "core:event", "core:window",
                                              "core:webview",   "core:app",   "core:image",
                                              "core:resources", "core:menu",  "core:tray"};

// The opener's "allow-default-urls": no command, only the addresses links may open.
const UrlScope& default_urls() {
    static const UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    return scope;
}

// "open_url" gives "allow-open-url"; an id spelled with the underscore matches nothing.
std::string permission_of(std::string_view command) {
    std::string name = "allow-";
    for (char letter : command) name += letter == '_' ? '-' : letter;
    return name;
}

const Namespace* find_namespace(std::string_view name) {
    for (const auto& ns : catalogue())
        if (ns.name == name) return &ns;
    return nullptr;
}

// Serves one capability, but writes into maps shared by all of them, so grants add up across
// capabilities.
struct Resolver {
    const Capability& capability;
    std::map<std::string, std::vector<Grant>, std::less<>>& allowed;
    std::map<std::string, UrlScope, std::less<>>& scopes;

    void grant(const Namespace& ns, std::string_view command) {
        auto name = "plugin:" + std::string(ns.plugin) + "|" + std::string(command);
        // A command granted twice keeps both entries, each with its own windows and locality;
        // `refusal` needs just one that fits.
        allowed[name].push_back(Grant{capability.local_only, capability.windows});
    }

    // Resolves a name within one namespace. "default" expands through this same function, which
    // ends because no default set in the catalogue contains "default" itself.
    Result<void> permission(const Namespace& ns, std::string_view name) {
        if (name == "default") {
            // So "core:event:default" grants emit, emit_to, listen and unlisten.
            if (ns.defaults.empty()) {
                for (auto command : ns.commands) grant(ns, command);
                return {};
            }
            for (auto inner : ns.defaults) TRY(permission(ns, inner));
            return {};
        }
        // Handled before the command search, where no command would yield this name. It adds
        // patterns to the scope, skipping those already present, and grants no command.
        if (ns.name == "opener" && name == "allow-default-urls") {
            auto& scope = scopes[std::string(ns.plugin)];
            for (const auto& pattern : default_urls().allow)
                if (std::find(scope.allow.begin(), scope.allow.end(), pattern) == scope.allow.end())
                    scope.allow.push_back(pattern);
            return {};
        }
        for (auto command : ns.commands) {
            if (permission_of(command) == name) {
                grant(ns, command);
                return {};
            }
        }
        return fail("unknown permission " + std::string(ns.name) + ":" + std::string(name));
    }

    Result<void> permission(std::string_view id) {
        // Tested before the split, which would look for a namespace "core" that the catalogue does
        // not have.
        if (id == "core:default") {
            // The result is dereferenced unchecked, so every name in CORE_DEFAULTS must also be in
            // the catalogue.
            for (auto ns : CORE_DEFAULTS) TRY(permission(*find_namespace(ns), "default"));
            return {};
        }
        // Namespaces may contain a colon themselves, so the last one separates:
        // "core:window:allow-title" is "core:window" and "allow-title".
        auto colon = id.rfind(':');
        if (colon == std::string_view::npos) return fail("unknown permission " + std::string(id));
        const auto* ns = find_namespace(id.substr(0, colon));
        if (!ns) return fail("unknown permission " + std::string(id));
        return permission(*ns, id.substr(colon + 1));
    }
};

}  // namespace

// The pattern must cover the whole text; "*" stands for any run of characters, slashes and the
// empty run included. With "*ab" on "aab", the first "a" matches, "b" then fails against the
// second "a", the star takes one character more, and "ab" matches the rest.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy match with one backtrack point: enough for "*" alone.
    std::size_t pattern_at = 0, text_at = 0, star = std::string_view::npos, resume = 0;
    while (text_at < text.size()) {
        // Tested before the literal comparison, so a "*" in the pattern acts as a wildcard even
        // where the text has a "*".
        if (pattern_at < pattern.size() && pattern[pattern_at] == '*') {
            star = pattern_at++;
            resume = text_at;
        } else if (pattern_at < pattern.size() && pattern[pattern_at] == text[text_at]) {
            ++pattern_at;
            ++text_at;
        } else if (star != std::string_view::npos) {
            // Only the latest star is widened: whatever the earlier ones took, this one can absorb
            // the difference.
            pattern_at = star + 1;
            text_at = ++resume;
        } else {
            return false;
        }
    }
    while (pattern_at < pattern.size() && pattern[pattern_at] == '*') ++pattern_at;
    return pattern_at == pattern.size();
}

// A deny pattern beats an allow pattern, and an empty allow list permits nothing.
bool UrlScope::allows(std::string_view url) const {
    auto matches = [url](const std::string& pattern) { return wildcard_match(pattern, url); };
    return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
}

Result<CommandAuthority> CommandAuthority::resolve(std::span<const Capability> capabilities) {
    CommandAuthority authority;
    for (const auto& capability : capabilities) {
        Resolver resolver{capability, authority.allowed_, authority.global_scopes_};
        // The first failure returns from `resolve`, and the half-filled authority is dropped.
        for (const auto& id : capability.permissions) TRY(resolver.permission(id));
    }
    return authority;
}

// None means the call may go ahead. Commands without the "plugin:" prefix are not governed by the
// table and pass. For the others one grant must fit in both locality and window label; a grant
// with no window patterns fits no window.
std::optional<std::string> CommandAuthority::refusal(std::string_view command, const Caller& caller) const {
    if (!command.starts_with("plugin:")) return std::nullopt;
    for (const auto& grant : grants(command)) {
        if (grant.local_only && !caller.local) continue;
        for (const auto& pattern : grant.windows)
            if (wildcard_match(pattern, caller.window_label)) return std::nullopt;
    }
    return "Command " + std::string(command) + " not allowed by ACL";
}

// The view points into this authority and must not outlive it. A command nobody granted gives an
// empty view, which `refusal` turns into a refusal.
std::span<const Grant> CommandAuthority::grants(std::string_view command) const {
    auto it = allowed_.find(command);
    if (it == allowed_.end()) return {};
    return it->second;
}

// Null when no permission gave the plugin a scope, which differs from a scope that matches
// nothing.
const UrlScope* CommandAuthority::global_scope(std::string_view plugin) const {
    auto it = global_scopes_.find(plugin);
    return it == global_scopes_.end() ? nullptr : &it->second;
}

}  // namespace desktop
