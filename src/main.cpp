#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run.hpp"
#include "base/build_info.hpp"

int main() {
    // The version probe of an update: answered before anything is logged, locked or opened.
    if (const char* probe = std::getenv("DURADAVUZIDA_PRINT_VERSION"); probe && std::strcmp(probe, "1") == 0) {
        const auto version = base::build::version();
        std::printf("%.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    return app::run();
}
