/*
 * Gives tests temporary folders, whole-file reads and writes, and environment changes that are
 * undone when their object goes out of scope.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

base::TempDir make_temp_dir(std::string_view label) {
    // The label ends up in the folder's prefix: "store" gives "dz-store-".
    auto dir = base::TempDir::create(std::filesystem::temp_directory_path(), "dz-" + std::string(label) + "-");
    if (!dir) throw std::runtime_error("temporary folder: " + dir.error().text());
    return std::move(*dir);
}

}  // namespace

TempDir::TempDir(std::string_view label) : dir_(make_temp_dir(label)) {}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // had_ tells a variable set to "" from one that was unset, and the value is copied because
    // setenv may invalidate the pointer.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace testsupport
