#pragma once

// What a killed run left half done in the data folder, put right at start.

#include <filesystem>

#include "store/store.hpp"

namespace app {

// Finishes interrupted imports, then removes the temporary files of every
// atomic write a kill cut short, whatever process wrote them: with the
// data-folder lock held no other copy writes there.
void tidy_data_folder(const std::filesystem::path& data_dir, const store::Store& store);

}  // namespace app
