// A release's executable for the update tests: it answers the version probe
// with 0.3.1 (or with the text of "stub-version" beside it) and otherwise
// records that it ran, how it was started, in the file that
// DURADAVUZIDA_STUB_RECORD names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int, char** argv) {
    if (const char* probe = std::getenv("DURADAVUZIDA_PRINT_VERSION"); probe && std::strcmp(probe, "1") == 0) {
        std::string version = "0.3.1";
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (std::ifstream in(self.parent_path() / "stub-version"); !ec && in) std::getline(in, version);
        std::printf("%s\n", version.c_str());
        return 0;
    }
    if (const char* record = std::getenv("DURADAVUZIDA_STUB_RECORD")) {
        std::ofstream out(record, std::ios::app);
        out << "ran " << argv[0] << "\n";
    }
    return 0;
}
