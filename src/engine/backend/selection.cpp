#include <fmt/format.h>

#include <mutex>

#include "engine/backend.hpp"
#include "base/env.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "settings/config.hpp"
#include "base/text.hpp"

namespace engine::backend {
namespace {

constexpr auto TARGET = log_targets::BACKEND;

std::once_flag SELECTION_LOGGED;

std::optional<Backend> parse(std::string_view text) {
    if (text == "cloak") return Backend::Cloak;
    if (text == "fpchromium" || text == "fp_chromium") return Backend::FpChromium;
    return std::nullopt;
}

}  // namespace

std::string_view display_name(Backend backend) {
    return backend == Backend::Cloak ? "CloakBrowser" : "Fingerprint Chromium";
}

std::string_view source_text(SelectionSource source) {
    switch (source) {
        case SelectionSource::SourceHost: return "host";
        case SelectionSource::SourceConfig: return "config";
        case SelectionSource::SourceEnv: return "env";
    }
    return "host";
}

std::string_view default_cache_dir(Backend backend) {
    return backend == Backend::Cloak ? ".cloakbrowser" : ".duradavuzida/engine";
}

std::string_view version_prefix(Backend backend) {
    return backend == Backend::Cloak ? "chromium-" : "fingerprint-chromium-";
}

const char* binary_path_var(Backend backend) {
    return backend == Backend::Cloak ? "CLOAKBROWSER_BINARY_PATH" : "VORNE_ENGINE_BINARY_PATH";
}

Selection select_from(std::string_view env, std::string_view setting, std::vector<std::string>* log) {
    env = base::trim(env);
    setting = base::trim(setting);

    Selection chosen{HOST_DEFAULT, SelectionSource::SourceHost};
    if (auto named = parse(env)) chosen = {*named, SelectionSource::SourceEnv};
    else if (auto named = parse(setting)) chosen = {*named, SelectionSource::SourceConfig};

    if (log) {
        const std::pair<std::string_view, std::string_view> overrides[] = {{env, "env"}, {setting, "config"}};
        for (auto [value, from] : overrides)
            if (!value.empty() && !parse(value))
                log->push_back(fmt::format("ignoring unknown engine override {} from {} (expected fp_chromium|cloak)",
                                           base::debug_quoted(value), from));
        if (chosen.source != SelectionSource::SourceHost)
            log->push_back(fmt::format("engine override ({}): running {} instead of the host default {}",
                                       source_text(chosen.source), display_name(chosen.backend),
                                       display_name(HOST_DEFAULT)));
    }
    return chosen;
}

Selection selection() {
    auto env = base::env_var("VORNE_ENGINE").value_or("");
    if (!base::is_valid_utf8(env)) env.clear();
    const std::string& setting = config::CONFIG->engine;

    Selection chosen = select_from(env, setting);
    std::call_once(SELECTION_LOGGED, [&] {
        std::vector<std::string> lines;
        select_from(env, setting, &lines);
        for (auto& line : lines) LOG_WARN(TARGET, std::move(line));
    });
    return chosen;
}

}  // namespace engine::backend
