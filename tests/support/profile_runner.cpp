/*
 * Lets tests run browser profiles with a real Chromium behind a generated shell script, and
 * records the events the app emits. The constructor sets up the engine and the event registry,
 * then the listener, and starts the monitor last; the destructor stops the profiles before it ends
 * the monitor. The listener and the querying methods share seen_ under mutex_, and changed_ wakes
 * a waiting test after each new event. The free functions look from outside, through /proc for
 * processes and through DevTools for cookies.
 */
#include "support/profile_runner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"
#include "desktop/runtime.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"

namespace testsupport {

namespace fs = std::filesystem;

RunnerApp::RunnerApp(std::vector<std::string> engine_flags, desktop::AppHandle handle) : CommandApp(std::move(handle)) {
    // The engine is the wrapper, with the test's own flags in front.
    std::string script = "#!/bin/sh\nexec '" + chromium_wrapper().string() + "'";
    // Single quotes make the shell pass spaces and dollar signs unchanged, but a flag cannot
    // itself contain a single quote. The caller's arguments follow the flags through "$@", and
    // exec makes the wrapper take over the shell's pid.
    for (const auto& flag : engine_flags) script += " '" + flag + "'";
    script += " \"$@\"\n";
    const auto engine = engine_dir_ / "engine";
    write_file(engine, script);
    ::chmod(engine.c_str(), 0755);
    binary_.emplace("CLOAKBROWSER_BINARY_PATH", engine.c_str());

    catalogue::TypeCollection types;
    app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
    app.manage(sup);
    // Registered before the monitor starts, so that events it causes are recorded from the first.
    // The name arrives as a view and is copied, because seen_ outlives the call.
    app.listen_any([this](std::string_view name, const nlohmann::ordered_json& payload) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(std::string(name), payload);
        changed_.notify_all();
    });
    monitor_ = desktop::spawn(sup.spawn_monitor(app));
}

RunnerApp::~RunnerApp() {
    // No engine outlives its test.
    desktop::block_on(sup.stop_all(app));
    monitor_.abort();
    // Waits for the monitor, which was made from sup and app, before the members of this object
    // are destroyed.
    desktop::block_on(monitor_.join());
}

store::profile::ProfileInput RunnerApp::quiet_input(const std::string& name) {
    store::profile::ProfileInput in;
    in.name = name;
    in.locale = "en-US";
    in.timezone = "Europe/Berlin";
    in.webrtc_mode = "disabled";
    return in;
}

std::int64_t RunnerApp::quiet_profile(const std::string& name) const {
    // The text after EXPECT_TRUE is evaluated only on failure, so error() is not asked of a
    // success. A failed creation is recorded and answers 0, and the test goes on.
    auto created = store.create(quiet_input(name));
    EXPECT_TRUE(created) << created.error().text();
    return created ? created->id : 0;
}

ProfilePaths RunnerApp::paths(std::int64_t id) const {
    auto p = ProfilePaths::for_id(id);
    EXPECT_TRUE(p) << p.error().text();
    return *p;
}

// States come in order of arrival, and repeated ones are kept.
std::vector<std::string> RunnerApp::states(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : seen_)
        if (name == "profile-status" && payload["id"] == id) out.push_back(payload["state"].get<std::string>());
    return out;
}

bool RunnerApp::wait_for_state(std::int64_t id, std::string_view state, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before the first sleep too, so no event slips in
    // between. It searches everything recorded so far: a state reached before the call counts at
    // once, and its second occurrence cannot be awaited this way.
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& [name, payload] : seen_)
            if (name == "profile-status" && payload["id"] == id && payload["state"] == state) return true;
        return false;
    });
}

std::vector<nlohmann::ordered_json> RunnerApp::events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [n, payload] : seen_)
        if (n == name) out.push_back(payload);
    return out;
}

std::vector<std::pair<std::string, nlohmann::json>> RunnerApp::analytics() const {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    auto names = text_rows("SELECT name FROM analytics_event ORDER BY id");
    auto props = text_rows("SELECT props FROM analytics_event ORDER BY id");
    // Names and properties come from two queries and are paired by position, which the common
    // order by id makes possible. If a row is added between them, 3 names and 4 properties give 3
    // pairs.
    for (std::size_t i = 0; i < names.size() && i < props.size(); ++i)
        out.emplace_back(names[i], nlohmann::json::parse(props[i]));
    return out;
}

std::uint16_t RunnerApp::port(std::int64_t id) const {
    for (const auto& info : sup.running_info())
        if (info.id == id) return info.port;
    // Marks the test as failed without stopping it; the caller goes on with port 0.
    ADD_FAILURE() << "profile " << id << " is not running";
    return 0;
}

namespace {

// Every process with its command line (arguments split at their NUL bytes).
std::vector<std::pair<pid_t, std::vector<std::string>>> command_lines() {
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only entries made of digits are processes; others, such as "self" or "meminfo", are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline;
        try {
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended between the open and the read (ESRCH)
        }
        std::vector<std::string> args;
        // Each argument ends with a NUL. For "sh", NUL, "-c", NUL, the steps start at 0 and 3 and
        // stop at 6, so the last NUL adds no empty argument, while an empty one in the middle is
        // kept.
        for (std::size_t at = 0; at < cmdline.size();) {
            auto end = cmdline.find('\0', at);
            if (end == std::string::npos) end = cmdline.size();
            args.emplace_back(cmdline, at, end - at);
            at = end + 1;
        }
        out.emplace_back(static_cast<pid_t>(std::stol(name)), std::move(args));
    }
    return out;
}

}  // namespace

std::optional<pid_t> engine_pid(const fs::path& user_data_dir) {
    // Compared with whole arguments, so that the directory /tmp/p1 does not also match /tmp/p10.
    const std::string wanted = "--user-data-dir=" + user_data_dir.string();
    // A process that ended but is not reaped yet reads as an empty command line.
    for (const auto& [pid, args] : command_lines()) {
        const bool ours = std::find(args.begin(), args.end(), wanted) != args.end();
        // Chromium starts its helper processes with a --type= argument; the main browser process
        // has none.
        const bool helper = std::any_of(args.begin(), args.end(), [](const auto& a) { return a.starts_with("--type="); });
        if (ours && !helper) return pid;
    }
    return std::nullopt;
}

// Counts a process once however many of its arguments contain the text. The calling process is
// counted too if its own command line has it.
int processes_mentioning(std::string_view text) {
    int n = 0;
    for (const auto& [pid, args] : command_lines())
        n += std::any_of(args.begin(), args.end(), [&](const auto& a) { return a.find(text) != std::string::npos; });
    return n;
}

// This address belongs to the browser as a whole, not to a single page. Throws if nothing answers
// on the port.
std::string browser_ws(std::uint16_t port) {
    auto doc = http_get(port, "/json/version");
    if (!doc) throw std::runtime_error("no DevTools on port " + std::to_string(port));
    return nlohmann::json::parse(*doc)["webSocketDebuggerUrl"].get<std::string>();
}

nlohmann::json browser_cookies(std::uint16_t port) {
    return devtools_call(browser_ws(port), "Storage.getCookies", nlohmann::json::object())["cookies"];
}

std::optional<std::string> cookie_value(const nlohmann::json& cookies, std::string_view name) {
    // The first cookie of that name wins, whatever its domain. One without a value gives an empty
    // string, which differs from no cookie at all.
    for (const auto& c : cookies)
        if (c.value("name", "") == name) return c.value("value", "");
    return std::nullopt;
}

}  // namespace testsupport
