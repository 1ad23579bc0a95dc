#include "engine/bootstrap/tool.hpp"

#include "desktop/process.hpp"

namespace engine::bootstrap::tool {

std::expected<Exit, std::string> run_captured(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
    auto output = desktop::run_captured(program, args);
    if (!output) return std::unexpected(output.error().payload());
    return Exit{output->status.success(), std::move(output->stdout_text), std::move(output->stderr_text)};
}

std::expected<Exit, std::string> run_inherited(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
    auto child = desktop::Child::spawn(program, args);
    if (!child) return std::unexpected(child.error().payload());
    auto status = child->wait();
    if (!status) return std::unexpected(status.error().payload());
    return Exit{status->success(), {}, {}};
}

}  // namespace engine::bootstrap::tool
