#pragma once

// Starting, stopping and deleting profiles, and which ones run. The launch
// and the stop themselves belong to the supervisor; these prepare them.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace commands {

// Reads the profile and its library proxy and launches it. A proxy that
// cannot be read fails the start: launching direct would expose the
// machine's own address.
desktop::Task<Result<void>> profile_start(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                          std::int64_t id);

// Stops the profile when it runs, then removes its folder and its row. The
// id stays reserved throughout, so no start or stop of it overlaps.
desktop::Task<Result<void>> delete_one(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                       std::int64_t id);

// delete_one for each id in order; a failure is logged and skipped.
desktop::Task<void> profile_delete_many(desktop::AppHandle app, store::Store store, supervisor::Supervisor sup,
                                        std::vector<std::int64_t> ids);

}  // namespace commands
