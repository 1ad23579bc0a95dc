/*
 * Starts a browser process on a port picked beforehand, with its profile and log in the object's
 * own temporary folder.
 */
#include "support/headless_chromium.hpp"

#include <utility>

#include "support/chromium.hpp"
#include "support/http_stub.hpp"

namespace testsupport {

HeadlessChromium::HeadlessChromium(std::vector<std::string> extra) : port_(unused_port()) {
    std::vector<std::string> argv = {chromium_wrapper().string(), "--remote-debugging-port=" + std::to_string(port_),
                                     "--user-data-dir=" + (dir_ / "profile").string(), "--no-first-run",
                                     "--no-default-browser-check"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("about:blank");
    // Declared after dir_, proc_ is destroyed first, so the process ends before its folder goes.
    proc_.emplace(std::move(argv), dir_ / "chromium.log");
}

}  // namespace testsupport
