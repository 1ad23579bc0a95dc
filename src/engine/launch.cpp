#include "engine/launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/files.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"

namespace engine::launch {

namespace {
constexpr auto TARGET = log_targets::LAUNCH;
}

Result<std::uint16_t> free_port() {
    base::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return fail(AppError::io_errno(errno));
    const int fd = sock.get();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail(AppError::io_errno(errno));
    return ntohs(addr.sin_port);
}

Result<desktop::Child> spawn(const std::filesystem::path& binary, const std::vector<std::string>& args) {
    LOG_INFO(TARGET, "launching engine", {"binary", binary.string()});
    LOG_DEBUG(TARGET, "engine args", {"args", fmt::format("{}", args)});
    return base::with_context(desktop::Child::spawn(binary, args, desktop::SpawnOptions::discard_output()),
                              "failed to launch browser", base::Cause::Message);
}

}  // namespace engine::launch
