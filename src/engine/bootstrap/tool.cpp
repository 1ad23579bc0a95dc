#include "engine/bootstrap/tool.hpp"

#include "desktop/process.hpp"

namespace engine::bootstrap::tool {

Result<Exit> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto output = desktop::run_captured(program, args);
    if (!output) return fail(output.error().payload());
    return Exit{output->status.success(), std::move(output->stdout_text), std::move(output->stderr_text)};
}

Result<Exit> run_inherited(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto child = desktop::Child::spawn(program, args);
    if (!child) return fail(child.error().payload());
    auto status = child->wait();
    if (!status) return fail(status.error().payload());
    return Exit{status->success(), {}, {}};
}

}  // namespace engine::bootstrap::tool
