#include "supervisor/earlier_run.hpp"

#include <poll.h>
#include <signal.h>
// glibc 2.36 declares it without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "cdp/client.hpp"
#include "desktop/process.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "settings/config.hpp"
#include "supervisor/engine_end.hpp"
#include "supervisor/log_targets.hpp"
#include "supervisor/session.hpp"

namespace supervisor::earlier_run {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto TARGET = log_targets::SUPERVISOR;
// SIGKILL is not delayed; the bound only covers a process the system is slow to tear down.
constexpr auto KILL_WAIT = std::chrono::seconds(2);

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;  // the process ended between the open and the read (ESRCH)
    }
}

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// Whether the process runs: a zombie has ended, whoever is to reap it.
bool alive(pid_t pid) {
    auto stat = read_whole(proc(pid) / "stat");
    if (!stat) return false;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    const char state = (*stat)[close + 2];
    return state != 'Z' && state != 'X';
}

bool ours(pid_t pid) {
    struct stat st {};
    return ::stat(proc(pid).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::vector<std::string> command_line(pid_t pid) {
    std::vector<std::string> args;
    auto text = read_whole(proc(pid) / "cmdline");
    if (!text) return args;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return args;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool same_folder(const std::string& given, const fs::path& folder) {
    if (given == folder.string()) return true;
    std::error_code a, b;
    const auto left = fs::weakly_canonical(given, a);
    const auto right = fs::weakly_canonical(folder, b);
    return !a && !b && left == right;
}

// The engine's arguments when `pid` is a live engine of ours on `user_data_dir`.
std::optional<std::vector<std::string>> engine_arguments(pid_t pid, const fs::path& user_data_dir) {
    if (pid <= 1 || pid == ::getpid() || !alive(pid) || !ours(pid)) return std::nullopt;
    auto args = command_line(pid);
    constexpr std::string_view FLAG = "--user-data-dir=";
    for (const auto& arg : args)
        if (arg.starts_with(FLAG) && same_folder(arg.substr(FLAG.size()), user_data_dir)) return args;
    return std::nullopt;
}

bool wait_gone(pid_t pid, std::chrono::steady_clock::duration limit) {
    const int fd = ::pidfd_open(pid, 0);
    if (fd < 0) return !alive(pid);
    // Readable once the process has ended.
    pollfd ended{fd, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    const bool woken = ::poll(&ended, 1, static_cast<int>(ms)) > 0;
    ::close(fd);
    return woken || !alive(pid);
}

void kill_and_wait(pid_t pid) {
    if (::kill(pid, SIGKILL) == 0) (void)wait_gone(pid, KILL_WAIT);
}

}  // namespace

std::optional<LockOwner> parse_lock_target(std::string_view target) {
    const auto dash = target.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    auto pid = base::parse_number<pid_t>(target.substr(dash + 1));
    if (!pid || *pid <= 0) return std::nullopt;
    return LockOwner{std::string(target.substr(0, dash)), *pid};
}

std::optional<Engine> find_engine(const fs::path& user_data_dir) {
    std::error_code ec;
    const auto target = fs::read_symlink(user_data_dir / "SingletonLock", ec);
    if (ec) return std::nullopt;
    auto owner = parse_lock_target(target.string());
    if (!owner || owner->host != host_name()) return std::nullopt;
    auto args = engine_arguments(owner->pid, user_data_dir);
    if (!args) return std::nullopt;
    Engine engine{owner->pid, std::nullopt};
    constexpr std::string_view PORT = "--remote-debugging-port=";
    for (const auto& arg : *args)
        if (arg.starts_with(PORT))
            if (auto port = base::parse_number<std::uint16_t>(std::string_view(arg).substr(PORT.size())); port && *port != 0)
                engine.port = *port;
    return engine;
}

std::vector<pid_t> processes_inside(const fs::path& folder) {
    std::vector<pid_t> found;
    const auto prefix = (folder / "").string();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        auto pid = base::parse_number<pid_t>(it->path().filename().string());
        if (!pid || *pid == ::getpid() || !ours(*pid) || !alive(*pid)) continue;
        for (const auto& arg : command_line(*pid))
            if (arg.find(prefix) != std::string::npos) {
                found.push_back(*pid);
                break;
            }
    }
    return found;
}

desktop::Task<void> stop(ProfilePaths paths, std::int64_t profile_id) {
    auto find = [dir = paths.user_data_dir] { return find_engine(dir); };
    const auto engine = co_await desktop::spawn_blocking(std::move(find));
    if (engine) {
        LOG_WARN(TARGET, "engine of an earlier run still holds the profile; stopping it", {"profile", profile_id},
                 {"pid", engine->pid});
        std::optional<std::string> ws_url;
        if (engine->port) {
            const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->cookie_save());
            auto ws = co_await cdp::wait_for_ws(*engine->port, limit);
            if (ws) ws_url = *ws;
        }
        if (ws_url) {
            auto url = *ws_url;
            auto cookies_path = paths.cookies_path;
            const auto saved = co_await save_cookies(std::move(url), std::move(cookies_path), profile_id);
            if (saved) {
                auto clear = [dir = paths.dir_path] { session::clear(dir); };
                co_await desktop::spawn_blocking(std::move(clear));
            }
            std::string method = "Browser.close";
            auto close_url = *ws_url;
            (void)co_await cdp::cdp_command(std::move(close_url), std::move(method), json::object());
            (void)co_await desktop::ended_within(engine->pid, CLOSE_GRACE);
        }
        // The id is checked again: in the grace period it may have been given to another process.
        auto end = [pid = engine->pid, dir = paths.user_data_dir] {
            if (engine_arguments(pid, dir)) kill_and_wait(pid);
        };
        co_await desktop::spawn_blocking(std::move(end));
    }
    auto relays = [dir = paths.relay_dir, profile_id] {
        for (const auto pid : processes_inside(dir)) {
            LOG_WARN(TARGET, "relay of an earlier run stopped", {"profile", profile_id}, {"pid", pid});
            kill_and_wait(pid);
        }
    };
    co_await desktop::spawn_blocking(std::move(relays));
}

}  // namespace supervisor::earlier_run
