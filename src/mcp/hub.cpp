#include "mcp/hub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "engine/launch.hpp"
#include "logging/log.hpp"

namespace mcp {

namespace fs = std::filesystem;

struct McpHub::Tokens {
    std::mutex mutex;
    std::map<std::int64_t, TokenEntry> entries;
};

namespace {

constexpr const char* ENDPOINT_FILE = "mcp.json";
constexpr const char* TARGET = "radivedodere_roz::mcp";

// ASCII digits after one optional "+", at most 65535; nothing else, not even white space.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// False while another process listens on 127.0.0.1 at the port. A socket
// that only lingers after an earlier run does not count: the server's own
// listener reuses the address as this probe does.
bool can_listen(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

Result<std::uint16_t> load_port(const store::Store& store) {
    auto stored = TRY(store.get_config("mcp_api_port"));
    if (stored)
        if (auto port = parse_port(*stored)) {
            // Whoever holds the old port would receive the extensions' tokens: move away from it.
            if (*port == 0 || can_listen(*port)) return *port;
            LOG_WARN(TARGET, "MCP API port is taken by another program; choosing a new one", {"port", *port});
        }
    auto port = TRY(engine::launch::free_port());
    TRY(store.set_config("mcp_api_port", std::to_string(port)));
    return port;
}

}  // namespace

bool stored_switch(const store::Store& store) {
    auto stored = store.get_config("mcp_enabled");
    return !(stored && *stored && (**stored == "false" || **stored == "0"));
}

McpHub::McpHub(bool on, std::uint16_t api_port)
    : enabled(std::make_shared<std::atomic<bool>>(on)), port(api_port), tokens_(std::make_shared<Tokens>()) {}

Result<McpHub> McpHub::load_or_init(const store::Store& store) {
    auto port = TRY(load_port(store));
    McpHub hub(stored_switch(store), port);
    if (hub.enabled->load(std::memory_order_relaxed)) hub.write_endpoint_file();
    else remove_endpoint_file();
    return hub;
}

std::string McpHub::api_base() const { return "http://127.0.0.1:" + std::to_string(port); }

void McpHub::write_endpoint_file() const {
    auto dir = paths::app_data_dir();
    if (!dir) return;
    nlohmann::json doc = {{"apiBase", api_base()}, {"port", port}};
    // Readers may poll the file: they see the old content or the new, never a part.
    (void)paths::atomic_write(*dir / ENDPOINT_FILE, doc.dump(2));
}

void McpHub::remove_endpoint_file() {
    auto dir = paths::app_data_dir();
    if (!dir) return;
    std::error_code ec;
    fs::remove(*dir / ENDPOINT_FILE, ec);
}

void McpHub::set_token(std::int64_t profile_id, std::string token) const {
    std::lock_guard lock(tokens_->mutex);
    tokens_->entries.insert_or_assign(profile_id,
                                      TokenEntry{std::move(token), static_cast<std::uint64_t>(store::unix_now())});
}

std::optional<TokenEntry> McpHub::token(std::int64_t profile_id) const {
    std::lock_guard lock(tokens_->mutex);
    auto it = tokens_->entries.find(profile_id);
    if (it == tokens_->entries.end()) return std::nullopt;
    return it->second;
}

void McpHub::remove_token(std::int64_t profile_id) const {
    std::lock_guard lock(tokens_->mutex);
    tokens_->entries.erase(profile_id);
}

}  // namespace mcp
