#pragma once

// The shared state of the agent integration: the access tokens handed over
// for running profiles (memory only), the agent switch and the port of the
// local agent API, and the endpoint file "mcp.json" through which outside
// agents find that API. Copies share the tokens and the switch.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/result.hpp"
#include "store/store.hpp"

namespace mcp {

struct TokenEntry {
    std::string token;
    // UNIX seconds; 0 when the clock reads before 1970.
    std::uint64_t set_at = 0;

    bool operator==(const TokenEntry&) const = default;
};

// The agent switch as stored under "mcp_enabled": off only for exactly
// "false" or "0"; a missing row or a store error counts as on.
bool stored_switch(const store::Store& store);

class McpHub {
public:
    // The port stored under "mcp_api_port" (a free loopback port stored there
    // first when none is usable; "0" counts as none), bound here and held
    // until the server takes it, and the switch from "mcp_enabled"; writes or
    // removes the endpoint file to match the switch. Fails only when the port
    // cannot be read, bound or stored.
    static Result<McpHub> load_or_init(const store::Store& store);

    // The listening socket on `port`, once: whoever binds the port between the
    // start and the server would receive the extensions' tokens.
    std::optional<base::UniqueFd> take_listener() const;

    // "http://127.0.0.1:<port>", no trailing "/".
    std::string api_base() const;

    // "mcp.json" in the data folder; failures leave the file as it happens to be.
    void write_endpoint_file() const;
    static void remove_endpoint_file();

    // Stores or replaces the profile's token, stamped now.
    void set_token(std::int64_t profile_id, std::string token) const;
    // A copy of the profile's entry.
    std::optional<TokenEntry> token(std::int64_t profile_id) const;
    // An absent entry is no error.
    void remove_token(std::int64_t profile_id) const;

    // The agent switch, read and written with relaxed ordering by its users.
    std::shared_ptr<std::atomic<bool>> enabled;
    // Fixed for the run.
    std::uint16_t port = 0;

private:
    struct Tokens;
    struct Bound;

    McpHub(bool on, std::uint16_t api_port, base::UniqueFd listener);

    std::shared_ptr<Tokens> tokens_;
    std::shared_ptr<Bound> listener_;
};

}  // namespace mcp
