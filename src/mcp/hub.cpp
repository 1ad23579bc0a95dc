/*
 * Starts the agent integration from the store and keeps its tokens in memory. Start-up binds the
 * port before it touches the endpoint file, so an endpoint file it writes names a port already
 * held here. The socket then waits in a shared holder until the server takes it. Tokens and socket
 * each sit behind a shared pointer with a mutex of its own, which lets const methods change them
 * and copies of the hub see the same state.
 */
#include "mcp/hub.hpp"

#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "desktop/listeners.hpp"
#include "logging/log.hpp"
#include "mcp/log_targets.hpp"

namespace mcp {

namespace fs = std::filesystem;

struct McpHub::Tokens {
    std::mutex mutex;
    std::map<std::int64_t, TokenEntry> entries;
};

struct McpHub::Bound {
    std::mutex mutex;
    std::optional<base::UniqueFd> fd;
};

namespace {

constexpr const char* ENDPOINT_FILE = "mcp.json";
constexpr auto TARGET = log_targets::MCP;

// ASCII digits after one optional "+", at most 65535; nothing else, not even white space.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    return base::parse_number<std::uint16_t>(text, {.plus = true});
}

struct BoundPort {
    std::uint16_t port = 0;
    base::UniqueFd fd;
};

Result<BoundPort> bind_port(const store::Store& store) {
    auto stored = TRY(store.get_config("mcp_api_port"));
    // A missing row, text that is no port, such as "70000", and "0" all fall through to a fresh
    // port without a warning.
    if (stored)
        if (auto port = parse_port(*stored); port && *port != 0) {
            if (auto fd = desktop::listen_loopback(*port)) return BoundPort{*port, std::move(*fd)};
            // Whoever holds the old port would receive the extensions' tokens: move away from it.
            LOG_WARN(TARGET, "MCP API port is taken by another program; choosing a new one", {"port", *port});
        }
    // Port 0 lets the system pick a free port, whose number is known only by asking the bound
    // socket.
    auto fd = TRY(desktop::listen_loopback(0));
    const auto port = desktop::bound_port(fd.get());
    if (port == 0) return fail(AppError::io_errno(errno));
    // Stored so that the next start tries the same port first. A failed write fails the start.
    TRY(store.set_config("mcp_api_port", std::to_string(port)));
    return BoundPort{port, std::move(fd)};
}

}  // namespace

bool stored_switch(const store::Store& store) {
    auto stored = store.get_config("mcp_enabled");
    // A store error, a missing row and other spellings such as "FALSE" all leave the switch on.
    return !(stored && *stored && (**stored == "false" || **stored == "0"));
}

McpHub::McpHub(bool on, std::uint16_t api_port, base::UniqueFd listener)
    : enabled(std::make_shared<std::atomic<bool>>(on)),
      port(api_port),
      tokens_(std::make_shared<Tokens>()),
      listener_(std::make_shared<Bound>()) {
    listener_->fd.emplace(std::move(listener));
}

Result<McpHub> McpHub::load_or_init(const store::Store& store) {
    auto bound = TRY(bind_port(store));
    McpHub hub(stored_switch(store), bound.port, std::move(bound.fd));
    if (hub.enabled->load(std::memory_order_relaxed)) hub.write_endpoint_file();
    else remove_endpoint_file();
    return hub;
}

std::optional<base::UniqueFd> McpHub::take_listener() const {
    std::lock_guard lock(listener_->mutex);
    // The exchange empties the holder, where a plain move would leave an optional that still looks
    // full. Later callers get nothing.
    return std::exchange(listener_->fd, std::nullopt);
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
    if (dir) base::remove_quietly(*dir / ENDPOINT_FILE);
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
    // Copied while the lock is held, since another thread may replace or erase the entry right
    // after.
    return it->second;
}

void McpHub::remove_token(std::int64_t profile_id) const {
    std::lock_guard lock(tokens_->mutex);
    tokens_->entries.erase(profile_id);
}

}  // namespace mcp
