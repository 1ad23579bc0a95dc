// Build tool: decodes the window icon's PNG into raw pixels, 4 bytes each
// (red, green, blue, straight alpha), rows top to bottom.
// Usage: icon_pixels <in.png> <out.rgba> <width> <height>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: icon_pixels <in.png> <out.rgba> <width> <height>\n");
        return 2;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    const auto width = static_cast<png_uint_32>(std::atoi(argv[3]));
    const auto height = static_cast<png_uint_32>(std::atoi(argv[4]));
    if (image.width != width || image.height != height) {
        std::fprintf(stderr, "%s is %ux%u, not %ux%u\n", argv[1], image.width, image.height, width, height);
        png_image_free(&image);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return out ? 0 : 1;
}
