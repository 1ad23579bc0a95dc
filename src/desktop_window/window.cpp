#include "desktop/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/identity.hpp"
#include "desktop/event_loop.hpp"
#include "desktop/ipc.hpp"
#include "desktop/plugins.hpp"
#include "desktop_window/app_scheme.hpp"
#include "desktop_window/dialog.hpp"
#include "desktop_window/drawing.hpp"
#include "desktop_window/log_targets.hpp"
#include "desktop_window/main_thread.hpp"
#include "desktop_window/page_channel.hpp"
#include "logging/log.hpp"

namespace desktop_window {

// The other half of the desktop layer: its types are this module's own words.
using namespace desktop;

namespace {

constexpr auto TARGET = log_targets::DESKTOP;

std::atomic<bool> loop_running{false};

struct Window {
    AppHandle app;
    std::shared_ptr<const AssetTable> assets;
    WebKitWebView* view = nullptr;
    // Cleared when the window is gone; checked on the main thread before the view is touched.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<PageChannel> page;
};

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (window->page->serve_parked(request, path)) return;
    auto served = window->assets->resolve(path);
    if (!served) {
        finish_not_found(request);
        return;
    }
    finish_with_bytes(request, std::move(served->bytes), served->content_type.c_str(),
                      served->policy ? &*served->policy : nullptr);
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* page = webkit_web_view_get_uri(window->view);
    if (!page || !is_app_uri(page) || !jsc_value_is_object(message)) {
        LOG_WARN(TARGET, "IPC refused from a page outside the application", {"page", page ? page : ""});
        webkit_script_message_reply_return_error_message(reply, "IPC is open to the application's own pages only");
        return TRUE;
    }
    window->page->receive(message, reply);
    return TRUE;
}

// The interface stays on its own origin: any other address is refused here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        LOG_INFO(TARGET, "navigation away from the application refused", {"url", uri ? uri : ""});
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->page->renew();
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        LOG_DEBUG(TARGET, "page loaded", {"url", uri ? uri : ""});
    }
}

// Only the real-window tests ask for it: a WebDriver session may then drive the window, and
// nothing else changes. Without the variable the web context allows no automation at all.
bool automation_requested() {
    const char* value = std::getenv("DURADAVUZIDA_AUTOMATION");
    return value && std::string_view(value) == "1";
}

// "0.3.1" as three numbers; a part that is missing or not a number reads as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
    std::array<guint64, 3> parts{};
    for (auto& part : parts) {
        auto dot = version.find('.');
        auto field = version.substr(0, dot);
        std::from_chars(field.data(), field.data() + field.size(), part);
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    return parts;
}

// The session drives the one main view; it never opens a window of its own.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, window->app.product_name().c_str());
    auto [major, minor, micro] = version_numbers(window->app.version());
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), window);
    LOG_INFO(TARGET, "automation session started");
}

Result<int> open_window(AppHandle app, InvokeHandler handler, std::shared_ptr<const AssetTable> assets,
                        std::shared_ptr<const CommandAuthority> authority, WindowSettings settings) {
    // WebKit's own inspector servers would listen on loopback outside our own-user check; only automation
    // keeps what the environment asks for.
    if (!automation_requested()) {
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // The program name and the window's class, by which the desktop finds the desktop file. The class is set
    // after the toolkit's start, which would give it a capital.
    const std::string identifier(base::build::identifier());
    g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the window: no display");
    gdk_set_program_class(identifier.c_str());
    // Never freed: the window's callbacks may run until the process ends.
    auto* window = new Window();
    window->app = std::move(app);
    window->assets = std::move(assets);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_scheme, window, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    const bool automation = automation_requested();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), window);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    const std::string opener(opener_page_script());
    WebKitUserScript* opener_script =
        webkit_user_script_new(opener.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opener_script);
    webkit_user_script_unref(opener_script);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), window);

    window->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    window->page = std::make_unique<PageChannel>(window->view, window->alive, window->app, std::move(handler),
                                                 std::move(authority), settings.label);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(top), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(top, settings.label.c_str());
    const auto& icon = settings.icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        // The pixels are read in place, never copied or freed.
        GdkPixbuf* picture = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()),
                                                      GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(top), picture);
        g_object_unref(picture);
    }
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
    // A session that ends closes the page it drove, and with it the application.
    if (automation) {
        g_signal_connect(window->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer top) {
                             gtk_widget_destroy(GTK_WIDGET(top));
                         }),
                         top);
    }
    g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         *static_cast<Window*>(data)->alive = false;
                         request_quit({0, false});
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     window);

    // Without a GPU the web view draws without compositing: composited, every frame that changes
    // anything goes through the software GL of the whole window, 100-250 ms a frame under Xvfb, where
    // drawn in place it repaints only what changed. The policy holds only for a web process not yet
    // started, so the GL probe runs before the first load.
    if (draws_in_software(window->view)) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitUserScript* mark = webkit_user_script_new(SOFTWARE_DRAWING_MARK, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, mark);
        webkit_user_script_unref(mark);
    }
    // The entry page opens as the root path: the interface's router sees "/", not "/index.html".
    std::string_view page = settings.url;
    if (page == "index.html") page = "";
    auto start = std::string(APP_ORIGIN) + "/" + std::string(page);
    webkit_web_view_load_uri(window->view, start.c_str());
    gtk_widget_show_all(top);

    set_quit_action([] { on_main_thread([] { gtk_main_quit(); }); });
    auto ready = std::move(settings.on_ready);
    on_main_thread([ready = std::move(ready)] {
        loop_running = true;
        if (ready) ready();
        open_ipc_delivery();
    });
    gtk_main();
    loop_running = false;
    set_quit_action({});
    if (*window->alive) gtk_widget_destroy(top);  // the loop ended by request: close the window
    return quit_request().value_or(QuitRequest{}).code;
}

bool loop_is_running() { return loop_running; }

}  // namespace
}  // namespace desktop_window

extern "C" __attribute__((visibility("default"))) const desktop::WindowModule* duradavuzida_window_module() {
    static const desktop::WindowModule module{desktop_window::open_window, desktop_window::loop_is_running,
                                                 desktop_window::show_dialog};
    return &module;
}
