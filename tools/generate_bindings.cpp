// Writes the user interface's bindings module and its command facade from the
// typed catalogue, or, with --check, fails when a file differs from what it
// would write.
//
//   generate-bindings ui/src/lib/bindings.ts ui/src/lib/api.ts
//   generate-bindings --check ui/src/lib/bindings.ts ui/src/lib/api.ts

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "bindgen/facade.hpp"
#include "bindgen/typescript.hpp"
#include "command_catalogue/catalogue.hpp"

namespace {

// The 1-based number of the first line where the two texts part.
std::size_t first_difference(std::string_view a, std::string_view b) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') ++line;
    return line;
}

int usage() {
    std::fprintf(stderr, "usage: generate-bindings [--check] BINDINGS FACADE\n");
    return 2;
}

// 0 when `path` holds `text` (written first unless checking), else 1 with the reason on stderr.
int settle(const std::string& path, const std::string& text, bool check) {
    auto current = base::read_file(path);
    if (check) {
        if (current && *current == text) return 0;
        if (!current) std::fprintf(stderr, "%s: %s\n", path.c_str(), current.error().text().c_str());
        else std::fprintf(stderr, "%s differs from the catalogue from line %zu on\n", path.c_str(),
                          first_difference(*current, text));
        std::fprintf(stderr, "regenerate it: cmake --build <build folder> --target bindings\n");
        return 1;
    }
    if (current && *current == text) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: could not be written\n", path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--check") check = true;
        else paths.emplace_back(arg);
    }
    if (paths.size() != 2) return usage();

    auto catalogue = command_catalogue::build();
    auto bindings = bindgen::typescript(catalogue.commands, catalogue.events, catalogue.types);
    auto facade = bindgen::facade(catalogue.commands);
    if (!facade) {
        std::fprintf(stderr, "%s\n", facade.error().text().c_str());
        return 1;
    }
    // Both files are settled even when the first fails, so a check names every stale one.
    int bindings_status = settle(paths[0], bindings, check);
    int facade_status = settle(paths[1], *facade, check);
    return bindings_status != 0 ? bindings_status : facade_status;
}
