// Writes the user interface's bindings module from the typed catalogue, or,
// with --check, fails when a file differs from what it would write.
//
//   generate-bindings ui/src/lib/bindings.ts
//   generate-bindings --check ui/src/lib/bindings.ts

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/files.hpp"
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
    std::fprintf(stderr, "usage: generate-bindings [--check] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--check") check = true;
        else if (path.empty()) path = arg;
        else return usage();
    }
    if (path.empty()) return usage();

    auto catalogue = command_catalogue::build();
    auto text = bindgen::typescript(catalogue.commands, catalogue.events, catalogue.types);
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
