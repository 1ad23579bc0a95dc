#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// One file compiled into the binary by the build (see cmake/embed.cmake).
struct EmbeddedFile {
    const char* name;
    const char* data;
    std::size_t size;

    std::string_view bytes() const { return {data, size}; }
};

}  // namespace base
