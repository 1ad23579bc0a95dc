#pragma once

// The "updater" plugin commands: check and download_and_install. Both run as
// tasks on the runtime (the network on the HTTP client's async path, the
// signature check and unpacking on the blocking pool), so the IPC thread
// never waits on them. One installation runs at a time.

#include "desktop/plugins.hpp"

namespace updater {

void add_updater_plugin(desktop::Plugins& plugins);

}  // namespace updater
