#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace desktop_window {

// Marks the page's root before any of the page's own scripts run; the interface's style sheet then
// leaves out the backdrop blurs, which a software rasteriser draws again in every frame.
inline constexpr const char* SOFTWARE_DRAWING_MARK = "document.documentElement.setAttribute('data-drawing', 'software');";

// Whether `view` draws without a GPU: its hardware acceleration is off, or the GL that a context on
// a window of the display gets is a software rasteriser (or there is no GL at all).
bool draws_in_software(WebKitWebView* view);

}  // namespace desktop_window
