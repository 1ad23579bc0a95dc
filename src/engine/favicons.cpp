#include "engine/favicons.hpp"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "desktop/app_handle.hpp"
#include "engine/extension.hpp"
#include "base/hex.hpp"
#include "engine/glyphs.hpp"
#include "sql/db.hpp"
#include "base/text.hpp"

namespace engine::favicons {
namespace fs = std::filesystem;
namespace {

// The engine's favicon schema, version 9: creates only what is missing.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);\n"
    "CREATE TABLE IF NOT EXISTS icon_mapping(id INTEGER PRIMARY KEY,page_url LONGVARCHAR NOT NULL,icon_id "
    "INTEGER,page_url_type INTEGER DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS favicons(id INTEGER PRIMARY KEY,url LONGVARCHAR NOT NULL,icon_type INTEGER "
    "DEFAULT 1);\n"
    "CREATE TABLE IF NOT EXISTS favicon_bitmaps(id INTEGER PRIMARY KEY,icon_id INTEGER NOT NULL,last_updated "
    "INTEGER DEFAULT 0,image_data BLOB,width INTEGER DEFAULT 0,height INTEGER DEFAULT 0,last_requested INTEGER "
    "DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS icon_mapping_page_url_idx ON icon_mapping(page_url);\n"
    "CREATE INDEX IF NOT EXISTS icon_mapping_icon_id_idx ON icon_mapping(icon_id);\n"
    "CREATE INDEX IF NOT EXISTS favicons_url ON favicons(url);\n"
    "CREATE INDEX IF NOT EXISTS favicon_bitmaps_icon_id ON favicon_bitmaps(icon_id);\n"
    "INSERT OR IGNORE INTO meta(key,value) VALUES ('version','9'),('last_compatible_version','9'),"
    "('mmap_status','-1');";

struct Bitmap {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<fs::path> favicon_folder(const desktop::AppHandle& app) {
    return app.resource_path("favicons", [](const fs::path& candidate) {
        std::error_code ec;
        return fs::is_directory(candidate, ec);
    });
}

// The size from the header, when the PNG reader accepts everything before the image data.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    std::pair size{image.width, image.height};
    png_image_free(&image);
    return size;
}

// The item's own icon file; only a plain name inside the resource folder is opened.
std::optional<Bitmap> shipped_icon(const std::optional<fs::path>& folder, const std::optional<std::string>& name) {
    if (!folder || !name || name->empty() || name->find_first_of("/\\") != std::string::npos ||
        name->find("..") != std::string::npos)
        return std::nullopt;
    auto text = engine::extension::read_existing(*folder / *name);
    if (!text || !*text) return std::nullopt;
    Bitmap bitmap{std::vector<std::uint8_t>((*text)->begin(), (*text)->end())};
    auto size = png_size(bitmap.png);
    if (!size) return std::nullopt;
    bitmap.width = size->first;
    bitmap.height = size->second;
    return bitmap;
}

std::vector<Bitmap> bitmaps_for(const IconItem& item, const std::optional<fs::path>& folder) {
    if (auto own = shipped_icon(folder, item.icon)) return {std::move(*own)};
    return {{render_icon(32, item.letter, item.color), 32, 32}, {render_icon(16, item.letter, item.color), 16, 16}};
}

// One page in one transaction: a failure leaves no icon without its mapping.
Result<void> seed_item(sql::Connection& db, const IconItem& item, const std::optional<fs::path>& folder,
                       std::int64_t now) {
    auto page = normalize_page_url(item.page_url);
    auto tx = TRY(base::with_context(sql::Transaction::begin(db), "favicons insert"));
    const auto count = TRY(base::with_context(
        db.query_value<std::int64_t>("SELECT COUNT(*) AS c FROM icon_mapping WHERE page_url = ?", page),
        "favicons check"));
    if (count.value_or(0) >= 1) return {};

    auto insert = [&]() -> Result<void> {
        auto icon_url = page + "#vorne-icon";
        TRY(db.execute("INSERT INTO favicons(url,icon_type) VALUES (?,1)", icon_url));
        auto icon_id = TRY(db.query_value<std::int64_t>("SELECT last_insert_rowid()")).value_or(0);
        for (const auto& bitmap : bitmaps_for(item, folder))
            TRY(db.execute("INSERT INTO favicon_bitmaps(icon_id,last_updated,image_data,width,height,last_requested) "
                           "VALUES (?,?,unhex(?),?,?,?)",
                           icon_id, now, base::hex_lower(bitmap.png), static_cast<std::int64_t>(bitmap.width),
                           static_cast<std::int64_t>(bitmap.height), now));
        TRY(db.execute("INSERT INTO icon_mapping(page_url,icon_id,page_url_type) VALUES (?,?,0)", page, icon_id));
        return tx.commit();
    };
    return base::with_context(insert(), "favicons insert");
}

std::vector<std::uint8_t> encode_rgba(std::uint32_t size, const std::vector<std::uint8_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t len = 0;
    if (!png_image_write_to_memory(&image, nullptr, &len, 0, pixels.data(), 0, nullptr)) return {};
    std::vector<std::uint8_t> out(len);
    if (!png_image_write_to_memory(&image, out.data(), &len, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(len);
    return out;
}

}  // namespace

std::vector<std::uint8_t> render_icon(std::uint32_t size, char letter, Rgb color) {
    const std::uint64_t side = size;
    std::vector<std::uint8_t> px(side * side * 4, 0);
    auto at = [&](std::uint64_t x, std::uint64_t y) { return &px[(y * side + x) * 4]; };

    const float center = static_cast<float>(size) * 0.5f;
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            float dx = static_cast<float>(x) + 0.5f - center, dy = static_cast<float>(y) + 0.5f - center;
            float coverage = std::clamp(center - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            if (coverage <= 0.0f) continue;
            auto* pixel = at(x, y);
            pixel[0] = color[0], pixel[1] = color[1], pixel[2] = color[2];
            pixel[3] = static_cast<std::uint8_t>(std::clamp(coverage * 255.0f, 0.0f, 255.0f));
        }

    const auto* glyph = glyphs::find(letter);
    if (!glyph) glyph = glyphs::find('#');
    if (glyph) {
        const std::uint64_t glyph_size = side * 5 / 8, offset = (side - glyph_size) / 2;
        for (std::uint64_t row = 0; row < 8; ++row)
            for (std::uint64_t column = 0; column < 8; ++column) {
                if (!((*glyph)[row] >> column & 1)) continue;
                for (auto y = offset + glyph_size * row / 8; y < offset + glyph_size * (row + 1) / 8 && y < side; ++y)
                    for (auto x = offset + glyph_size * column / 8; x < offset + glyph_size * (column + 1) / 8 && x < side; ++x)
                        std::memset(at(x, y), 255, 4);
            }
    }
    return encode_rgba(size, px);
}

Result<void> seed(const fs::path& default_dir, const desktop::AppHandle& app, const std::vector<IconItem>& items) {
    if (items.empty()) return {};
    auto folder = favicon_folder(app);
    auto path = default_dir / "Favicons";
    if (!base::is_valid_utf8(path.native())) return fail("favicons: non-utf8 path");
    auto db = TRY(base::with_context(sql::Connection::open(path), "favicons open"));
    TRY(base::with_context(db.exec_script(SCHEMA), "favicons schema"));
    const auto now = engine_time_now();
    for (const auto& item : items) TRY(seed_item(db, item, folder, now));
    return {};
}

std::int64_t engine_time(std::int64_t unix_seconds) { return unix_seconds * 1'000'000 + 11'644'473'600'000'000; }

std::int64_t engine_time_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return engine_time(std::max<std::int64_t>(secs.count(), 0));
}

std::string normalize_page_url(std::string url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto cut = url.find_first_of("/?#", scheme_end + 3);
    if (cut == std::string::npos) url.push_back('/');
    else if (url[cut] != '/') url.insert(cut, "/");
    return url;
}

}  // namespace engine::favicons
