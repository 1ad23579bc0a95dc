// Start-up benchmark: the executable started on a store of 10,000 profiles,
// serving its interface on the loopback interface, until the first
// `profiles_list` reply reaches a client that did what a browser does (token,
// cookie, WebSocket); then its resident memory once idle. Then the same with a
// bulk import's journal at its bound left by a kill, of three shapes: large
// files of 178 rows of the store, and twice the smallest rows a call can carry
// (every profile's, then rows never committed), the rows never committed once
// older than every row of the store and once among the store's own UUIDs.
// DURADAVUZIDA_BENCH_EXECUTABLE starts another build.
//
// --short: one start of each instead of five, the journals an eighth of the
// bound and less (CI keeps the path working).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "page_socket.hpp"
#include "profile_files/import_journal.hpp"
#include "profile_files/profile_paths.hpp"
#include "store/store.hpp"

extern char** environ;

namespace {

using namespace bench;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr int PROFILES = 10000;

struct Started {
    pid_t pid = -1;
    int out = -1;  // the copy's standard output
};

Started start_copy() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* other = std::getenv("DURADAVUZIDA_BENCH_EXECUTABLE");
    std::string exe = other ? other : DURADAVUZIDA_EXECUTABLE;
    char* argv[] = {exe.data(), nullptr};
    Started s;
    if (posix_spawn(&s.pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) die("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    s.out = pipe_fds[0];
    return s;
}

// Reads the copy's output up to the line that names the interface's address.
std::string interface_url(int fd) {
    std::string text;
    const std::string marker = "DuradAvuzida interface: ";
    char buf[4096];
    for (;;) {
        auto at = text.find(marker);
        if (at != std::string::npos) {
            auto end = text.find('\n', at);
            if (end != std::string::npos) return text.substr(at + marker.size(), end - at - marker.size());
        }
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) die("the copy ended before it served its interface");
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// What the page does first: the token for the cookie, then the socket and one call.
void first_profiles_list(const std::string& url) {
    asio::io_context io;
    PageSocket ws(io);
    open_page_socket(io, ws, url);
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"profiles_list","args":{}})")));
    for (;;) {
        beast::flat_buffer message;
        ws.read(message);
        auto text = beast::buffers_to_string(message.data());
        if (text.starts_with(R"({"id":1,)")) {
            if (text.find(R"("ok":true)") == std::string::npos) die("profiles_list failed: " + text.substr(0, 200));
            if (text.find("profile " + std::to_string(PROFILES - 1)) == std::string::npos) die("not every profile listed");
            return;
        }
    }
}

// A figure of the process's status in KiB: "VmRSS" (resident now), "VmHWM" (its peak).
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

void stop_copy(Started& s) {
    ::kill(s.pid, SIGTERM);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    ::close(s.out);
}

constexpr std::size_t JOURNAL_ROWS = 178;

// A journal as a kill after the commit leaves it: a large cookie file for each
// of `rows`, `bytes` long in all.
std::string journal_of(const std::vector<store::profile::Profile>& rows, std::uint64_t bytes) {
    const auto file_of = [](std::size_t value_bytes) {
        return nlohmann::json::array({{{"name", "sid"}, {"value", std::string(value_bytes, 'v')}}}).dump(2);
    };
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& row : rows) doc[row.uuid]["cookies.json"] = file_of(bytes / rows.size() * 9 / 10);
    const auto short_by = bytes - doc.dump().size();
    auto& last = doc[rows.back().uuid]["cookies.json"];
    last = file_of(bytes / rows.size() * 9 / 10 + short_by);
    return doc.dump();
}

// The UUID of the `n`th row never committed: older than every row of the store.
std::string older_than_every_row(std::size_t n, const std::vector<std::string>&) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "01890000-0000-7000-9000-%012zx", n);
    return uuid;
}

// The same among the store's own UUIDs (sorted): a row's UUID with its last 12
// hex digits changed, empty when that falls on a row or outside the store's range.
std::string among_the_rows(std::size_t n, const std::vector<std::string>& sorted) {
    auto uuid = sorted[n % sorted.size()];
    char tail[16];
    std::snprintf(tail, sizeof tail, "%012zx", n);
    uuid.replace(uuid.size() - 12, 12, tail);
    if (uuid <= sorted.front() || uuid >= sorted.back() || std::ranges::binary_search(sorted, uuid)) return {};
    return uuid;
}

// A journal of the smallest rows a call can carry, up to `bytes`: every
// profile of the store, then rows that were never committed, named by `absent`.
std::pair<std::string, std::size_t> smallest_rows(
    const std::vector<store::profile::Profile>& profiles, std::uint64_t bytes,
    const std::function<std::string(std::size_t, const std::vector<std::string>&)>& absent) {
    std::string text = "{";
    std::size_t rows = 0;
    const auto add = [&](std::string_view uuid) {
        if (rows++ > 0) text += ',';
        text += '"';
        text += uuid;
        text += R"(":{"cookies.json":"[]"})";
    };
    std::vector<std::string> sorted;
    for (const auto& profile : profiles) {
        add(profile.uuid);
        sorted.push_back(profile.uuid);
    }
    std::ranges::sort(sorted);
    for (std::size_t n = rows; text.size() + 64 < bytes; ++n)
        if (auto uuid = absent(n, sorted); !uuid.empty()) add(uuid);
    text += '}';
    return {text, rows};
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    const auto home = folder() / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    setenv("DURADAVUZIDA_LOG", "warn", 1);
    {
        auto store = must(store::Store::open(), "open the store");
        std::vector<store::profile::ProfileInput> inputs(PROFILES);
        for (int i = 0; i < PROFILES; ++i) inputs[static_cast<std::size_t>(i)].name = "profile " + std::to_string(i);
        must(store.create_many(inputs), "create_many");
    }

    const int runs = g_short ? 1 : 5;
    std::vector<long> idle_kib;
    std::vector<double> peak_mib;
    const auto run = [&](const std::string& name, const std::function<void()>& before, int times) {
        for (int i = 0; i < times; ++i) {
            before();
            auto begin = std::chrono::steady_clock::now();
            auto copy = start_copy();
            auto url = interface_url(copy.out);
            first_profiles_list(url);
            g_samples[name].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            std::this_thread::sleep_for(std::chrono::seconds(g_short ? 1 : 3));
            if (name == "plain") idle_kib.push_back(status_kib(copy.pid, "VmRSS"));
            else peak_mib.push_back(static_cast<double>(status_kib(copy.pid, "VmHWM")) / 1024.0);
            stop_copy(copy);
        }
    };
    run("plain", [] {}, runs);
    std::printf("start to first profiles_list reply (%d profiles, loopback front end): median %.0f ms over %d runs "
                "(target 1500 ms)\n",
                PROFILES, median_of("plain"), runs);
    std::vector<double> mib;
    for (auto k : idle_kib) mib.push_back(static_cast<double>(k) / 1024.0);
    std::printf("resident memory once idle: median %.1f MiB (target 60 MB)\n", median(mib));

    auto listed = must(store::Store::open(), "open the store").list();
    if (!listed) die("list the profiles");
    listed->erase(listed->begin() + JOURNAL_ROWS, listed->end());
    const auto bytes = profile_files::MAX_JOURNAL_BYTES / (g_short ? 8 : 1);
    const auto journal_path = must(profile_files::profiles_dir(), "the profiles folder") / ".import-0123abcd.journal";
    fs::create_directories(journal_path.parent_path());
    const auto with_journal = [&](const std::string& name, const std::string& journal, std::size_t rows, int times) {
        peak_mib.clear();
        run(name, [&] {
            // The rows' folders as the import leaves them, without the files
            // the last start laid out: replacing those is no part of a start,
            // and on a disk that discards freed blocks it costs as much as the lookup.
            for (const auto& entry : fs::directory_iterator(journal_path.parent_path())) fs::remove_all(entry.path());
            // On disk before the start, as the import leaves it: the start's flush is then its own files'.
            std::ofstream(journal_path, std::ios::binary | std::ios::trunc) << journal;
            const int fd = ::open(journal_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) die("flush the journal");
            ::close(fd);
            ::sync();
        }, times);
        if (fs::exists(journal_path)) die("the journal was not laid out");
        std::printf("with a journal of %.0f MiB to lay out, %s (%zu rows): median %.0f ms, %.0f ms more than without "
                    "(target 3000 ms more); peak resident memory median %.0f MiB\n",
                    static_cast<double>(journal.size()) / (1 << 20), name.c_str(), rows, median_of(name),
                    median_of(name) - median_of("plain"), median(peak_mib));
    };
    with_journal("large files", journal_of(*listed, bytes), JOURNAL_ROWS, runs);
    // Once each: at the bound a start reads three million rows and lays out 10,000 files (short: an eighth again).
    const auto profiles = must(store::Store::open(), "open the store").list().value();
    const auto smallest_journal = [&](const std::string& name, const auto& absent) {
        const auto [journal, rows] = smallest_rows(profiles, bytes / (g_short ? 8 : 1), absent);
        with_journal(name, journal, rows, 1);
    };
    smallest_journal("the smallest rows", older_than_every_row);
    // The store's range does not rule these out: each is looked up.
    smallest_journal("the smallest rows inside the store's range", among_the_rows);
    return 0;
}
