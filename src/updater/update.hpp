#pragma once

// The update itself: the offered release downloaded beside the installation
// with its progress on the page's channel, its signature and trusted comment
// checked, then installed.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "desktop/page_state.hpp"
#include "desktop/task.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"

namespace updater {

// The longest a download may take, however steadily it trickles.
inline constexpr auto DOWNLOAD_DEADLINE = std::chrono::hours(1);

// One offered release, as the page refers to it by its rid.
struct Update {
    std::string current_version;
    Offer offer;
};

// Download, check and install; the downloaded file is gone when it returns. A download
// still running at `deadline` fails.
desktop::Task<Result<void>> install_update(std::shared_ptr<const Update> update,
                                           std::shared_ptr<desktop::ProgressChannel> channel, Installation installation,
                                           std::chrono::milliseconds deadline = DOWNLOAD_DEADLINE);

}  // namespace updater
