#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "mcp/hub.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::StoreTest;

namespace {

fs::path endpoint_file() { return paths::app_data_dir().value() / "mcp.json"; }

}  // namespace

class Hub : public StoreTest {
protected:
    void SetUp() override { mcp::McpHub::remove_endpoint_file(); }

    std::optional<std::string> stored(std::string_view key) const { return store.get_config(key).value(); }
};

TEST_F(Hub, PortIsTakenFromTheStoreOrChosenOnceAndKept) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::uint16_t> port;  // none: a fresh port replaces the stored value
        std::string_view why;
    };
    const Case cases[] = {
        {"51234", 51234, "a stored port is used as it stands"},
        {"+8080", 8080, "one leading plus is allowed, and the value is not rewritten"},
        {"65535", 65535, "the highest port"},
        {" 51234", std::nullopt, "white space is not trimmed"},
        {"70000", std::nullopt, "above 65535 is refused, not cut"},
        {"-1", std::nullopt, "no minus sign"},
        {"abc", std::nullopt, "not a number"},
        {"", std::nullopt, "empty"},
        {"++80", std::nullopt, "only one plus"},
        {"0", std::nullopt, "0 counts as unset"},
        {std::nullopt, std::nullopt, "first start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        exec("DELETE FROM app_config WHERE key = 'mcp_api_port'");
        if (c.stored) ASSERT_OK(store.set_config("mcp_api_port", *c.stored));

        auto hub = mcp::McpHub::load_or_init(store);
        ASSERT_OK(hub);
        if (c.port) {
            EXPECT_EQ(hub->port, *c.port);
            EXPECT_EQ(stored("mcp_api_port"), c.stored);
        } else {
            EXPECT_GT(hub->port, 0);
            EXPECT_EQ(stored("mcp_api_port"), std::to_string(hub->port));
            (void)hub->take_listener();  // as when the first run has ended
            auto again = mcp::McpHub::load_or_init(store);
            ASSERT_OK(again);
            EXPECT_EQ(again->port, hub->port) << "every later run keeps the chosen port";
        }
        EXPECT_EQ(hub->api_base(), "http://127.0.0.1:" + std::to_string(hub->port));
    }
}

TEST_F(Hub, AStoredPortAnotherProgramListensOnIsReplaced) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const auto taken = ntohs(at.sin_port);
    ASSERT_OK(store.set_config("mcp_api_port", std::to_string(taken)));

    auto hub = mcp::McpHub::load_or_init(store);
    ASSERT_OK(hub);
    EXPECT_NE(hub->port, taken);
    EXPECT_EQ(stored("mcp_api_port"), std::to_string(hub->port)) << "the new port is kept for later runs";
    ::close(fd);
    (void)hub->take_listener();  // as when that run has ended

    // Free again: the stored (new) port stands.
    auto again = mcp::McpHub::load_or_init(store);
    ASSERT_OK(again);
    EXPECT_EQ(again->port, hub->port);
}

TEST_F(Hub, ThePortIsHeldFromTheStartAndHandedOverOnce) {
    auto hub = mcp::McpHub::load_or_init(store);
    ASSERT_OK(hub);
    auto copy = *hub;
    // Nobody can take the port between the start and the server.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(hub->port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::close(fd);

    auto held = copy.take_listener();
    ASSERT_TRUE(held);
    int listening = 0;
    socklen_t size = sizeof listening;
    ASSERT_EQ(::getsockopt(held->get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(::fcntl(held->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_FALSE(hub->take_listener()) << "copies share the one socket";
}

TEST_F(Hub, StoredSwitchDecidesTheEndpointFileAtStart) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
        std::string_view why;
    };
    const Case cases[] = {
        {std::nullopt, true, "no row means on"},
        {"1", true, "what the switch command stores for on"},
        {"0", false, "what the switch command stores for off"},
        {"false", false, "the other word for off"},
        {"FALSE", true, "case-sensitive"},
        {"no", true, "only two texts mean off"},
        {"off", true, "only two texts mean off"},
        {" 0", true, "not trimmed"},
    };
    ASSERT_OK(store.set_config("mcp_api_port", "51234"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        exec("DELETE FROM app_config WHERE key = 'mcp_enabled'");
        if (c.stored) ASSERT_OK(store.set_config("mcp_enabled", *c.stored));
        // A file left by an earlier run, whatever the switch said then.
        testsupport::write_file(endpoint_file(), "stale");

        auto hub = mcp::McpHub::load_or_init(store);
        ASSERT_OK(hub);
        EXPECT_EQ(hub->enabled->load(), c.on);
        EXPECT_EQ(fs::exists(endpoint_file()), c.on);
        EXPECT_EQ(mcp::stored_switch(store), c.on);
    }
}

TEST_F(Hub, EndpointFileIsFourLinesAndFollowsTheSwitch) {
    auto hub = mcp::McpHub::load_or_init(store);
    ASSERT_OK(hub);
    // Whatever port was chosen: a fixed one may be held by another test's listener.
    const auto port = std::to_string(hub->port);
    const auto expected = "{\n  \"apiBase\": \"http://127.0.0.1:" + port + "\",\n  \"port\": " + port + "\n}";
    EXPECT_EQ(testsupport::read_file(endpoint_file()), expected);

    mcp::McpHub::remove_endpoint_file();
    EXPECT_FALSE(fs::exists(endpoint_file()));
    mcp::McpHub::remove_endpoint_file();  // already gone: no error, nothing to report

    hub->write_endpoint_file();
    hub->write_endpoint_file();
    EXPECT_EQ(testsupport::read_file(endpoint_file()), expected);
    for (const auto& entry : fs::directory_iterator(endpoint_file().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("mcp.tmp")) << "no temporary file left beside it";
}

TEST_F(Hub, TokensAreSharedByCopiesAndReplacedPerProfile) {
    auto hub = mcp::McpHub::load_or_init(store);
    ASSERT_OK(hub);
    auto copy = *hub;

    EXPECT_EQ(hub->token(7), std::nullopt);
    hub->remove_token(7);  // absent: no effect

    auto before = static_cast<std::uint64_t>(store::unix_now());
    hub->set_token(7, "first");
    copy.set_token(7, "second");
    hub->set_token(8, "other");
    auto after = static_cast<std::uint64_t>(store::unix_now());

    auto entry = hub->token(7);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->token, "second") << "the copy wrote into the same map";
    EXPECT_GE(entry->set_at, before);
    EXPECT_LE(entry->set_at, after);

    copy.remove_token(7);
    EXPECT_EQ(hub->token(7), std::nullopt);
    EXPECT_EQ(hub->token(8)->token, "other") << "only the named profile's entry goes";

    copy.enabled->store(false);
    EXPECT_FALSE(hub->enabled->load()) << "copies share the switch";
}

TEST_F(Hub, StoreErrorOnThePortIsReturnedAndWritesNothing) {
    store::Store wrong_key(store.db_path(), std::string(64, 'f'));
    auto hub = mcp::McpHub::load_or_init(wrong_key);
    ASSERT_FALSE(hub);
    EXPECT_EQ(hub.error().kind(), AppError::Kind::Db);
    EXPECT_FALSE(fs::exists(endpoint_file()));
}
