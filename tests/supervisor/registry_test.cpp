#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"
#include "desktop/process.hpp"
#include "supervisor/status.hpp"
#include "supervisor/supervisor.hpp"
#include "support/assert.hpp"

using supervisor::ProfileState;
using supervisor::Running;
using supervisor::Supervisor;

namespace {

Running sleeping_entry(std::uint16_t port, std::optional<std::string> proxy_url, std::string token) {
    auto child = desktop::Child::spawn("/bin/sleep", {"30"});
    EXPECT_TRUE(child) << child.error().text();
    Running r;
    r.child = std::move(*child);
    r.cookies_path = "/nonexistent/cookies.json";
    r.mcp_proxy_url = std::move(proxy_url);
    r.connect_token = std::move(token);
    r.started_at = 1700000000;
    r.port = port;
    return r;
}

// Blocks until the child has ended, leaving it to its owner to reap.
void until_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

void end(std::optional<Running> entry) {
    ASSERT_TRUE(entry);
    (void)entry->child.kill_and_wait();
}

}  // namespace

TEST(SupervisorRegistry, LookupsSeeOnlyRecordedEntries) {
    Supervisor sup;
    EXPECT_TRUE(sup.running_info().empty());
    EXPECT_FALSE(sup.is_running(1));
    EXPECT_EQ(sup.mcp_proxy_url(1), std::nullopt);
    EXPECT_EQ(sup.connect_token(1), std::nullopt);

    auto direct = sleeping_entry(9222, std::nullopt, std::string(32, 'a'));
    auto relayed = sleeping_entry(9333, "http://127.0.0.1:4000", std::string(32, 'b'));
    ASSERT_OK(sup.insert(1, direct));
    ASSERT_OK(sup.insert(2, relayed));

    Supervisor copy = sup;  // copies share the map
    EXPECT_TRUE(copy.is_running(1));
    EXPECT_EQ(copy.mcp_proxy_url(1), std::nullopt) << "launched without proxy";
    EXPECT_EQ(copy.mcp_proxy_url(2), "http://127.0.0.1:4000");
    EXPECT_EQ(copy.connect_token(2), std::string(32, 'b'));
    auto infos = copy.running_info();
    std::sort(infos.begin(), infos.end(), [](auto& a, auto& b) { return a.id < b.id; });
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(base::record_json(infos[0]).dump(), R"({"id":1,"port":9222,"started_at":1700000000})");

    auto again = sleeping_entry(1, std::nullopt, "");
    auto refused = sup.insert(1, again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "profile is already running");
    EXPECT_TRUE(again.child) << "a refused entry stays with the caller";
    (void)again.child.kill_and_wait();

    end(sup.remove(1));
    EXPECT_FALSE(sup.is_running(1));
    EXPECT_EQ(sup.connect_token(1), std::nullopt);
    EXPECT_EQ(sup.remove(1).has_value(), false);
    end(sup.remove(2));
}

TEST(SupervisorRegistry, ReservationHoldsAnIdUntilDropped) {
    Supervisor sup;
    {
        auto held = sup.reserve(5);
        ASSERT_OK(held);
        auto second = sup.reserve(5);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text(), supervisor::BUSY);
        EXPECT_OK(sup.reserve(6)) << "other ids are free";
        auto moved = std::move(*held);
        EXPECT_FALSE(sup.reserve(5));
    }
    EXPECT_OK(sup.reserve(5));
}

TEST(SupervisorRegistry, MonitorPassReapsOnlyEndedUnreservedEngines) {
    Supervisor sup;
    auto alive = sleeping_entry(1, std::nullopt, "");
    auto dead = sleeping_entry(2, std::nullopt, "");
    auto dead_reserved = sleeping_entry(3, std::nullopt, "");
    auto relay = desktop::Child::spawn("/bin/sleep", {"30"});
    ASSERT_OK(relay);
    const pid_t relay_pid = relay->pid();
    dead.relay = std::move(*relay);
    const pid_t dead_pid = dead.child.pid(), dead_reserved_pid = dead_reserved.child.pid();
    ::kill(dead_pid, SIGKILL);
    ::kill(dead_reserved_pid, SIGTERM);
    ASSERT_OK(sup.insert(1, alive));
    ASSERT_OK(sup.insert(2, dead));
    ASSERT_OK(sup.insert(3, dead_reserved));
    auto held = sup.reserve(3);
    ASSERT_OK(held);

    until_ended(dead_pid);
    until_ended(dead_reserved_pid);
    auto reaped = sup.reap_exited();
    ASSERT_EQ(reaped.size(), 1u);
    EXPECT_EQ(reaped[0].id, 2);
    EXPECT_EQ(::kill(relay_pid, 0), -1) << "its relay is killed and reaped";
    EXPECT_TRUE(sup.is_running(1));
    EXPECT_TRUE(sup.is_running(3)) << "a reserved id belongs to its holder";
    end(sup.remove(1));
    end(sup.remove(3));
}

TEST(SupervisorEvents, StatusAndProxyCheckPayloads) {
    struct Case {
        ProfileState state;
        std::string_view json;
    };
    const Case cases[] = {{ProfileState::Idle, R"({"id":7,"state":"idle"})"},
                          {ProfileState::Starting, R"({"id":7,"state":"starting"})"},
                          {ProfileState::Running, R"({"id":7,"state":"running"})"},
                          {ProfileState::Stopping, R"({"id":7,"state":"stopping"})"},
                          {ProfileState::Crashed, R"({"id":7,"state":"crashed"})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ((supervisor::ProfileStatus{7, c.state}.to_json().dump()), c.json);
        EXPECT_EQ(supervisor::parse_state(supervisor::state_text(c.state)), c.state);
    }

    desktop::AppHandle app;
    catalogue::TypeCollection types;
    app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
    std::vector<std::pair<std::string, std::string>> seen;
    app.listen_any([&](std::string_view name, const nlohmann::ordered_json& payload) {
        seen.emplace_back(std::string(name), payload.dump());
    });
    supervisor::emit_status(app, 3, ProfileState::Crashed);
    proxy_check::ProxyCheckResult result;
    result.success = true;
    result.ip = "1.2.3.4";
    supervisor::emit_proxy_check(app, {4, result, 1700000001});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"profile-status", R"({"id":3,"state":"crashed"})"}));
    EXPECT_EQ(seen[1].first, "proxy-check-update");
    auto update = nlohmann::ordered_json::parse(seen[1].second);
    EXPECT_EQ(update.begin().key(), "proxy_id");
    EXPECT_EQ(update["result"]["ip"], "1.2.3.4");
    EXPECT_EQ(update["at"], 1700000001);

    const auto* status = types.find(supervisor::TYPE_MODULE, "ProfileStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_NE(types.find(supervisor::TYPE_MODULE, "ProfileState"), nullptr);
    EXPECT_NE(types.find("radivedodere_roz::commands", "ProxyCheckResult"), nullptr);
}
