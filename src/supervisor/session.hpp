#pragma once

// The mark of a run that ended without a stop. While the engine runs, its own
// cookie store moves ahead of "cookies.json"; a stop saves it back, but an
// engine that exits by itself (its last window closed, a crash, the
// application quitting) does not. The mark, a file in the profile's "data"
// folder, tells the next launch not to put the older saved cookies over the
// engine's newer ones. It lives on disk so that it outlasts the application.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace supervisor::session {

// <profile folder>/data/unsaved-session
std::filesystem::path marker_path(const std::filesystem::path& profile_dir);

// Written when a launch records its entry.
Result<void> mark_running(const std::filesystem::path& profile_dir);
// A stop that could not save the cookies leaves the mark, with its cause in it.
Result<void> mark_save_abandoned(const std::filesystem::path& profile_dir, std::string_view cause);
// Removed once a stop saved the cookies, and when "cookies.json" is replaced by a command.
void clear(const std::filesystem::path& profile_dir);
bool ended_without_stop(const std::filesystem::path& profile_dir);
// With the mark: the cause of the stop's abandoned save, or empty when the run
// ended without a stop.
std::optional<std::string> unsaved_cause(const std::filesystem::path& profile_dir);

}  // namespace supervisor::session
