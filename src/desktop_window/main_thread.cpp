/*
 * Queues a function on the default main loop, even when called from the main thread, and frees its
 * boxed copy through the source's destroy notify.
 */
#include "desktop_window/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace desktop_window {

void on_main_thread(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace desktop_window
