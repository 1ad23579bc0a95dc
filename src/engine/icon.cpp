#include "engine/icon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "base/env.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/text.hpp"

namespace engine::icon {
namespace fs = std::filesystem;
namespace {

constexpr auto TARGET = log_targets::ICON;
constexpr auto MARKER = ".vorne_chrome_icon";

std::optional<fs::path> icon_source(const desktop::AppHandle& app) {
    return app.resource_path("chrome.icns", [](const fs::path& candidate) {
        std::error_code ec;
        return fs::is_regular_file(candidate, ec);
    });
}

std::optional<desktop::ExitStatus> run(const fs::path& tool, std::string_view name, std::vector<std::string> args,
                                       std::string& error) {
    if (tool.empty()) {
        error = std::string(name) + " not found on the search path";
        return std::nullopt;
    }
    auto child = desktop::Child::spawn(tool, args);
    if (!child) {
        error = child.error().text();
        return std::nullopt;
    }
    auto status = child->wait();
    if (!status) {
        error = status.error().text();
        return std::nullopt;
    }
    return *status;
}

std::string status_text(const desktop::ExitStatus& status) {
    if (status.code) return "exit status: " + std::to_string(*status.code);
    return "signal: " + std::to_string(status.signal.value_or(0));
}

}  // namespace

const Tools& system_tools() {
    static const Tools tools{base::find_executable("codesign").value_or(fs::path()), base::find_executable("touch").value_or(fs::path())};
    return tools;
}

void ensure_chrome_icon(const desktop::AppHandle& app, const fs::path& binary) {
    ensure_chrome_icon(app, binary, system_tools());
}

void ensure_chrome_icon(const desktop::AppHandle& app, const fs::path& binary, const Tools& tools) {
    fs::path bundle = binary;
    for (int i = 0; i < 3; ++i) {
        if (!bundle.has_parent_path() || bundle.parent_path() == bundle) {
            LOG_WARN(TARGET, "cannot derive .app bundle root; skipping icon patch", {"binary", binary.string()});
            return;
        }
        bundle = bundle.parent_path();
    }
    // Only an application bundle is ours to patch; elsewhere the third ancestor is a system folder.
    if (!bundle.filename().string().ends_with(".app")) {
        LOG_WARN(TARGET, "engine is not inside an .app bundle; skipping icon patch", {"bundle", bundle.string()});
        return;
    }

    auto resources = bundle / "Contents" / "Resources";
    auto marker = resources / MARKER;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(marker, ec))) return;

    auto source = icon_source(app);
    if (!source) {
        LOG_WARN(TARGET, "skipping engine Dock icon patch: bundled chrome.icns not found; cannot patch the engine Dock icon");
        return;
    }
    auto target = resources / "app.icns";
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        LOG_WARN(TARGET, "failed to write Chrome icon: " + ec.message(), {"target", target.string()});
        return;
    }

    std::string error;
    if (auto signed_ = run(tools.codesign, "codesign", {"--force", "--sign", "-", bundle.string()}, error); !signed_)
        LOG_WARN(TARGET, "codesign re-sign of the engine bundle failed: " + error);
    else if (!signed_->success())
        LOG_WARN(TARGET, "codesign re-sign of the engine bundle returned non-zero", {"s", status_text(*signed_)});
    run(tools.touch, "touch", {bundle.string()}, error);

    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) {
        LOG_WARN(TARGET, "failed to write icon-patch marker: " + std::error_code(errno, std::generic_category()).message(),
                 {"marker", marker.string()});
        return;
    }
    LOG_INFO(TARGET, "patched engine Dock icon to Chrome", {"bundle", bundle.string()});
}

}  // namespace engine::icon
