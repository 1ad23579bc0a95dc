// The hub as the supervisor's agent link, and the id of a profile's staged
// ads extension as the engine will derive it.

#include <gtest/gtest.h>

#include <filesystem>

#include "agent_api/link.hpp"
#include "profile_files/profile_paths.hpp"
#include "engine/extension.hpp"
#include "mcp/hub.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class AgentLink : public testsupport::StoreTest {};

TEST_F(AgentLink, FollowsTheHub) {
    auto hub = mcp::McpHub::load_or_init(store);
    ASSERT_OK(hub);
    auto link = mcp::api::agent_link(*hub);
    EXPECT_TRUE(link.switch_on());
    hub->enabled->store(false);
    EXPECT_FALSE(link.switch_on()) << "read at each launch, not copied once";
    EXPECT_EQ(link.api_base(), hub->api_base());
    hub->set_token(7, "t");
    hub->set_token(8, "u");
    link.remove_token(7);
    EXPECT_FALSE(hub->token(7));
    EXPECT_TRUE(hub->token(8));
}

TEST_F(AgentLink, StagedExtensionIdIsTheLoadedFoldersId) {
    testsupport::TempDir source{"ext-src"};
    testsupport::write_file(source / "manifest.json", R"({"manifest_version": 3})");
    auto paths = ProfilePaths::for_id(41);
    ASSERT_OK(paths);
    auto staged = engine::extension::stage_for_profile(paths->dir_path, source.path(), {41, "p", "", "c", {}, true});
    ASSERT_OK(staged);
    EXPECT_EQ(mcp::api::staged_extension_id(41), engine::extension::unpacked_extension_id(fs::canonical(*staged)));
    EXPECT_NE(mcp::api::staged_extension_id(42), mcp::api::staged_extension_id(41)) << "each profile's copy has its own";
}

}  // namespace
