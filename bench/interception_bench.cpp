// Browsing under a forced user agent: two running profiles, one with a forced
// user agent and one without, load the same page of 50 images from a
// loopback server, navigation after navigation, alternating between them. The
// page's own clock (navigation start to its load event) is the figure; the
// difference of the medians per request the page makes is what the override
// costs each request.
//
// --short: three navigations of each (CI keeps it working).

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/handle.hpp"
#include "base/build_info.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "cdp/client.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "running_profiles.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace {

using namespace bench;
using nlohmann::json;
using namespace std::chrono_literals;

// Loads one page again and again in two running browser profiles and compares the times the page
// itself reports. navigate() opens the page under a key unique to that navigation, the page's
// script sends its load time back with the key, and Site::wait_for blocks until it arrives. The
// connection threads and the main thread share the map of reported times under one mutex. main
// warms both profiles up, alternates between them, stops them and then prints the quantiles and
// the cost per request.
constexpr auto FORCED_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.6778.86 Safari/537.36";
constexpr int IMAGES = 50;
// Longest wait for one page to report its time; past it the whole run ends.
constexpr auto LOAD_LIMIT = 60s;

// A 1x1 GIF.
const std::string PIXEL("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                        43);

// Matches the key only right after "?" or "&", so it is not found inside a longer name. In
// "/took?n=plain3&ms=41.5" the key "ms" matches at "&", the 4 characters "&ms=" are skipped and
// "41.5" is returned. A missing key gives an empty string, and nothing is percent-decoded.
std::string query_value(const std::string& target, const std::string& key) {
    auto at = target.find("?" + key + "=");
    if (at == std::string::npos) at = target.find("&" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return target.substr(at, target.find('&', at) - at);
}

// Loopback HTTP/1.1 with keep-alive, each answer in one write and Nagle off,
// so no delayed acknowledgement stalls a reply. Reports the load times pages post.
class Site {
public:
    Site() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // sin_port is still 0, so the system chooses the port and getsockname reads it back into
        // addr.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 128) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            die("site listener");
        port_ = ntohs(addr.sin_port);
        // The socket already listens here, so a connection made before the thread reaches its
        // first accept waits in the backlog.
        std::thread([this] { accept_loop(); }).detach();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The load time (ms) the page of navigation `n` reported.
    double wait_for(const std::string& n) {
        std::unique_lock lock(mu_);
        // The condition is tested before sleeping, so a report that came in before this call is
        // not missed.
        if (!cv_.wait_for(lock, LOAD_LIMIT, [&] { return took_.contains(n); })) die("no load reported for " + n);
        return took_[n];
    }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The browser holds several connections open at once, and serve() stays with its own
            // until it closes, so each needs a thread.
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    void serve(int fd) {
        // Lives across requests: one recv may bring part of a header or more than one request, and
        // whatever follows the first blank line is kept for the next turn.
        std::string data;
        char buf[8192];
        for (;;) {
            std::size_t end;
            while ((end = data.find("\r\n\r\n")) == std::string::npos) {
                const auto n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                data.append(buf, static_cast<std::size_t>(n));
            }
            const auto line = data.substr(0, data.find("\r\n"));
            data.erase(0, end + 4);  // the pages send no bodies
            const auto sp = line.find(' ');
            // For "GET /px?n=plain3&i=7 HTTP/1.1" the spaces are at 3 and 20, so 16 characters
            // from position 4 are taken, the path with its query.
            const auto target = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
            const auto reply = answer(target);
            const char* at = reply.data();
            for (std::size_t left = reply.size(); left > 0;) {
                // send may accept only part of the reply, hence the loop. MSG_NOSIGNAL turns a
                // connection closed by the browser into an error here instead of a signal that
                // would end the process.
                const auto n = ::send(fd, at, left, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                at += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }

    std::string answer(const std::string& target) {
        std::string type = "text/plain", body;
        const auto n = query_value(target, "n");
        if (target.starts_with("/page")) {
            type = "text/html";
            body = "<!doctype html><body>";
            // The key and index make 50 different addresses per page, so the images are fetched
            // separately and not shared between navigations.
            for (int i = 0; i < IMAGES; ++i) body += "<img src=\"/px?n=" + n + "&i=" + std::to_string(i) + "\">";
            // performance.now() counts from the start of the navigation and is evaluated before
            // fetch sends anything, so the report does not add to its own figure.
            body += "<script>addEventListener('load', function () { fetch('/took?n=" + n +
                    "&ms=' + performance.now()); });</script></body>";
        } else if (target.starts_with("/px")) {
            type = "image/gif";
            body = PIXEL;
        } else if (target.starts_with("/took")) {
            std::lock_guard lock(mu_);
            took_[n] = std::atof(query_value(target, "ms").c_str());
            cv_.notify_all();
        }
        // The connection stays open, so the browser finds the end of a reply by its
        // Content-Length. A report gets an empty body with length 0.
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, double> took_;
};

// A running profile's first tab, as a DevTools endpoint of its own.
std::string start_tab(RunningProfiles& profiles, const std::string& name, std::optional<std::string> user_agent) {
    const auto id = profiles.profile(name, std::move(user_agent));
    profiles.start(id);
    const auto port = profiles.port(id);
    // The browser-wide endpoint serves only to list the targets; navigation goes to the tab's own
    // endpoint returned below.
    const auto browser = must(desktop::block_on(cdp::wait_for_ws(port, 10s)), "browser endpoint");
    const auto targets = must(desktop::block_on(cdp::cdp_command(browser, "Target.getTargets", json::object())),
                              "targets");
    for (const auto& t : targets.value["targetInfos"])
        if (t.value("type", "") == "page")
            return "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/" + t["targetId"].get<std::string>();
    die("no tab in " + name);
}

struct Mode {
    std::string name;
    std::string tab;
    std::vector<double> loads;
};

void navigate(Site& site, Mode& mode, int n) {
    // Round 3 of "plain" gives "plain3" and the warm-up "plain-1", so a wait cannot be met by the
    // report of another navigation.
    const auto key = mode.name + std::to_string(n);
    const json params = {{"url", site.url("/page?n=" + key)}};
    must(desktop::block_on(cdp::cdp_command(mode.tab, "Page.navigate", params)), "navigate");
    // The reply to Page.navigate does not mean the page has loaded, so the figure comes from the
    // page's report.
    mode.loads.push_back(site.wait_for(key));
}

// Takes the nearest element, for q from 0 to 1. With 40 loads the median is index 19.5 + 0.5 = 20,
// the quartiles are 10 and 29, and q = 0 and 1 give the smallest and largest. v is a copy, so
// sorting leaves the caller's order alone.
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void print(const Mode& m) {
    std::printf("%-8s median %6.1f ms  quartiles %6.1f-%6.1f ms  range %6.1f-%6.1f ms  (%zu navigations)\n",
                m.name.c_str(), quantile(m.loads, 0.5), quantile(m.loads, 0.25), quantile(m.loads, 0.75),
                quantile(m.loads, 0), quantile(m.loads, 1), m.loads.size());
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    // Without a usable browser the run ends here with status 0, so it does not count as a failure.
    if (!chromium_ready()) return 0;
    const int rounds = g_short ? 3 : 40;

    Site site;
    RunningProfiles profiles;
    Mode plain{"plain", start_tab(profiles, "plain", std::nullopt), {}};
    Mode forced{"forced", start_tab(profiles, "forced", FORCED_UA), {}};
    // The first navigation of each warms its engine up and is not counted.
    for (auto* m : {&plain, &forced}) {
        navigate(site, *m, -1);
        m->loads.clear();
    }
    for (int n = 0; n < rounds; ++n) {
        // Which of the two goes first changes every round.
        auto* first = n % 2 ? &forced : &plain;
        auto* second = n % 2 ? &plain : &forced;
        navigate(site, *first, n);
        navigate(site, *second, n);
    }
    desktop::block_on(profiles.sup.stop_all(profiles.app));

    std::printf("\na page with %d images, navigations alternating between two running profiles:\n", IMAGES);
    print(plain);
    print(forced);
    const double requests = IMAGES + 1;  // the document and its images
    // Medians of 210 ms with the override and 190 ms without give 20 / 51 = 0.392 ms per request
    // and a ratio of 1.11. The report request is left out of the 51 because it is sent after the
    // load event.
    const auto with = quantile(forced.loads, 0.5), without = quantile(plain.loads, 0.5);
    std::printf("override: %.3f ms per request (median difference / %.0f), %.2f x the page without (target <= 1 ms, "
                "<= 1.1 x)\n",
                (with - without) / requests, requests, without > 0 ? with / without : 0.0);
    return 0;
}
