// The update's download against a loopback server: a release that trickles
// in steadily still ends at the download's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/runtime.hpp"
#include "support/files.hpp"
#include "support/http_stub.hpp"
#include "support/temp_dir.hpp"
#include "updater/update.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstallUpdate, ADownloadStillRunningAtItsDeadlineFailsAndLeavesNoFile) {
    testsupport::TempDir dir{"deadline"};
    fs::create_directories(dir / "app" / "versions");
    // 2 bytes every 100 ms for 20 s: fast enough for the low-speed limit, never done by the deadline.
    testsupport::HttpStub stub([](const testsupport::HttpStub::Request&) {
        testsupport::HttpStub::Reply reply{200, {{"Content-Type", "application/gzip"}}, {}};
        reply.chunks.assign(200, "xx");
        reply.gap = 100ms;
        return reply;
    });
    auto update = std::make_shared<updater::Update>();
    update->current_version = "0.3.0";
    update->offer.version = "0.3.1";
    update->offer.url = stub.url("/release.tar.gz");
    update->offer.archive_name = "release.tar.gz";
    auto channel = std::make_shared<desktop::ProgressChannel>(1, [](std::string) {});

    auto installed = desktop::block_on(
        updater::install_update(update, channel, updater::Installation{dir / "app", "duradavuzida"}, 1s));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text().starts_with("the update download failed: ")) << installed.error().text();
    EXPECT_EQ(testsupport::names_in(dir / "app" / "versions"), std::vector<std::string>{});
}

}  // namespace
