#include "commands/info.hpp"

#include "engine/locale.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace commands {

std::optional<std::vector<std::string>> preview_languages(const std::optional<std::string>& country_code,
                                                          const std::optional<std::string>& locale) {
    // The launch resolves in this order too, so the editor shows what the browser will report.
    if (locale)
        if (auto trimmed = base::trim(*locale); !trimmed.empty()) return engine::locale::build_languages(trimmed);
    if (country_code)
        if (auto code = base::trim(*country_code); !code.empty()) return engine::locale::languages_for_country(code);
    return std::nullopt;
}

std::string app_version(const desktop::AppHandle& app) { return app.version(); }

void track(const analytics::AnalyticsHandle& analytics, const std::string& name,
           const std::optional<std::string>& props) {
    base::json::Tree properties(nlohmann::json::object());
    if (props) {
        // The strict reader bounds the nesting, which the queue's writer walks recursively.
        if (auto parsed = base::json::parse(*props)) properties = std::move(*parsed);
    }
    analytics.log(name, properties.value);
}

}  // namespace commands
