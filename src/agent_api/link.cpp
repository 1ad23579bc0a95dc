#include "agent_api/link.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "profile_files/profile_paths.hpp"
#include "engine/extension.hpp"

namespace mcp::api {

supervisor::AgentLink agent_link(const McpHub& hub) {
    supervisor::AgentLink link;
    link.switch_on = [hub] { return hub.enabled->load(std::memory_order_relaxed); };
    link.api_base = [hub] { return hub.api_base(); };
    link.remove_token = [hub](std::int64_t id) { hub.remove_token(id); };
    return link;
}

std::optional<std::string> staged_extension_id(std::int64_t profile_id) {
    auto paths = ProfilePaths::for_id(profile_id);
    if (!paths) return std::nullopt;
    // The launch loads the copy by its canonical folder, so the id is that folder's.
    auto folder = paths->extension_dir;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    return engine::extension::unpacked_extension_id(ec ? folder : canonical);
}

}  // namespace mcp::api
