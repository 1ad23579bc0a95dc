#include "desktop_window/drawing.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop_window/log_targets.hpp"
#include "logging/log.hpp"

namespace desktop_window {
namespace {

constexpr auto TARGET = log_targets::DESKTOP;

// The renderer's name as a GL context on `window` reports it; empty when no context can be made.
std::string gl_renderer(GdkWindow* window) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(window, &error);
    std::string name;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
        gdk_gl_context_clear_current();
    }
    if (error) {
        LOG_INFO(TARGET, "no GL context for the window", {"error", error->message});
        g_error_free(error);
    }
    if (context) g_object_unref(context);
    return name;
}

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::ranges::transform(lower, lower.begin(), [](unsigned char byte) { return std::tolower(byte); });
    constexpr std::array<std::string_view, 4> software{"llvmpipe", "softpipe", "swiftshader", "software"};
    return std::ranges::any_of(software, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

bool draws_in_software(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return true;
    const char* compositing_off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (compositing_off && *compositing_off && std::string_view(compositing_off) != "0") return true;
    const auto start = std::chrono::steady_clock::now();
    // A window of its own that never shows: a GL context made on the application's window would
    // have the toolkit draw that window through GL from then on.
    GtkWidget* scratch = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(scratch);
    const std::string renderer = gl_renderer(gtk_widget_get_window(scratch));
    gtk_widget_destroy(scratch);
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const bool software = renderer.empty() || is_software_renderer(renderer);
    LOG_INFO(TARGET, "window drawing", {"renderer", renderer}, {"software", software ? "yes" : "no"},
             {"probe_us", spent.count()});
    return software;
}

}  // namespace desktop_window
