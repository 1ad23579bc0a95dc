#pragma once

// The small commands that answer information or queue bookkeeping; none of
// them fails once its arguments are read.

#include <optional>
#include <string>
#include <vector>

#include "analytics/handle.hpp"
#include "desktop/app_handle.hpp"

namespace commands {

// The languages a profile would report: from the locale when it is not blank,
// else from the country code when that is not blank, else none.
std::optional<std::vector<std::string>> preview_languages(const std::optional<std::string>& country_code,
                                                          const std::optional<std::string>& locale);

// The application's version text.
std::string app_version(const desktop::AppHandle& app);

// Queues the interface's analytics event; properties that are absent or not
// JSON text are an empty object, any JSON value is queued as it is.
void track(const analytics::AnalyticsHandle& analytics, const std::string& name,
           const std::optional<std::string>& props);

}  // namespace commands
