// The primary-monitor query of the application handle, over GDK.
#include <gdk/gdk.h>

#include "desktop/app_handle.hpp"

namespace desktop {

std::optional<Monitor> AppHandle::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    // Before the window exists nothing has opened the display yet.
    if (!display && gdk_init_check(nullptr, nullptr)) display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;

    // GDK reports application pixels; the physical size is that times the scale.
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);

    Monitor out;
    out.width = geometry.width * scale;
    out.height = geometry.height * scale;
    out.work_x = work.x * scale;
    out.work_y = work.y * scale;
    out.work_width = work.width * scale;
    out.work_height = work.height * scale;
    out.scale_factor = static_cast<double>(scale);
    return out;
}

}  // namespace desktop
