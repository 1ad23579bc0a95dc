#include "base/hex.hpp"
#include "engine/favicons.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "desktop/app_handle.hpp"
#include "sql/db.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace favicons = engine::favicons;
using favicons::IconItem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

std::optional<Decoded> decode(const std::vector<std::uint8_t>& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

class FaviconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = testsupport::app_with_resources(resources_.path());
        fs::create_directories(default_dir());
    }
    fs::path default_dir() const { return profile_ / "Default"; }

    Result<void> seed(const std::vector<IconItem>& items) { return favicons::seed(default_dir(), *app_, items); }

    sql::Connection db() { return sql::Connection::open(default_dir() / "Favicons").value(); }
    std::int64_t count(std::string_view table) {
        return db().query_value<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table)).value().value_or(-1);
    }
    // "width x height" of the bitmaps of a page, in row order.
    std::vector<std::string> sizes_of(std::string_view page) {
        auto conn = db();
        auto stmt = conn.prepare(
                            "SELECT b.width, b.height FROM icon_mapping m JOIN favicon_bitmaps b ON b.icon_id = m.icon_id "
                            "WHERE m.page_url = ? ORDER BY b.id")
                        .value();
        EXPECT_TRUE(stmt.bind(1, page));
        std::vector<std::string> out;
        while (stmt.step().value()) out.push_back(std::to_string(stmt.int64(0)) + "x" + std::to_string(stmt.int64(1)));
        return out;
    }

    TempDir resources_, profile_;
    std::optional<desktop::AppHandle> app_;
};

}  // namespace

TEST(FaviconsRenderTest, LetterIconDecodesWithTransparentCornersAndBoxedGlyph) {
    struct Case {
        std::uint32_t size;
        char letter;
        std::uint32_t lo, hi;  // the glyph box, inclusive
    };
    const Case cases[] = {{32, 'A', 6, 25}, {16, 'W', 3, 12}, {32, '#', 6, 25}, {16, '~', 3, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + std::to_string(c.size));
        auto png = favicons::render_icon(c.size, c.letter, {0x42, 0x85, 0xF4});
        auto image = decode(png);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, c.size);
        ASSERT_EQ(image->height, c.size);
        for (auto [x, y] : {std::pair{0u, 0u}, {c.size - 1, 0u}, {0u, c.size - 1}, {c.size - 1, c.size - 1}})
            EXPECT_EQ(image->at(x, y)[3], 0) << x << "," << y;
        int white = 0;
        for (std::uint32_t y = 0; y < c.size; ++y)
            for (std::uint32_t x = 0; x < c.size; ++x) {
                const auto* p = image->at(x, y);
                if (p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255) {
                    ++white;
                    EXPECT_TRUE(x >= c.lo && x <= c.hi && y >= c.lo && y <= c.hi) << x << "," << y;
                }
            }
        EXPECT_GT(white, 0);
        // Just inside the rim, away from the glyph: the circle's own colour, opaque.
        const auto* rim = image->at(c.size / 2, 1);
        EXPECT_EQ((std::array{rim[0], rim[1], rim[2], rim[3]}), (std::array<std::uint8_t, 4>{0x42, 0x85, 0xF4, 255}));
    }
    EXPECT_EQ(favicons::render_icon(16, '~', {1, 2, 3}), favicons::render_icon(16, '#', {1, 2, 3}));
}

TEST(FaviconsRenderTest, HexTimeAndPageUrls) {
    EXPECT_EQ(base::hex_lower(std::vector<std::uint8_t>{0, 171, 255}), "00abff");
    EXPECT_EQ(favicons::engine_time(1'700'000'000), 13344473600000000);
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"https://host", "https://host/"},       {"https://host?q=1", "https://host/?q=1"},
        {"https://host#top", "https://host/#top"}, {"https://host/a?b", "https://host/a?b"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : cases) EXPECT_EQ(favicons::normalize_page_url(std::string(c.in)), c.out) << c.in;
}

TEST_F(FaviconsTest, EmptyListCreatesNoDatabase) {
    ASSERT_TRUE(seed({}));
    EXPECT_FALSE(fs::exists(default_dir() / "Favicons"));
}

TEST_F(FaviconsTest, PagesAreSeededOnce) {
    const std::vector<IconItem> items = {
        {"https://shop.example", 'S', {1, 2, 3}, std::nullopt},
        {"https://it's.example/", 'I', {1, 2, 3}, std::nullopt},
        {"https://shop.example/", 'S', {1, 2, 3}, std::nullopt},  // same page once normalised
    };
    ASSERT_TRUE(seed(items));
    ASSERT_TRUE(seed(items));
    EXPECT_EQ(count("icon_mapping"), 2);
    EXPECT_EQ(count("favicons"), 2);
    EXPECT_EQ(count("favicon_bitmaps"), 4);
    EXPECT_EQ(sizes_of("https://it's.example/"), (std::vector<std::string>{"32x32", "16x16"}));
    EXPECT_EQ(db().query_value<std::string>("SELECT url FROM favicons ORDER BY id").value(),
              "https://shop.example/#vorne-icon");
    auto conn = db();
    auto row = conn.prepare("SELECT last_updated, last_requested, image_data FROM favicon_bitmaps LIMIT 1").value();
    ASSERT_TRUE(row.step().value());
    EXPECT_EQ(row.int64(0), row.int64(1));
    EXPECT_GE(row.int64(0), favicons::engine_time(1'700'000'000));
    auto stored = row.text(2);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), favicons::render_icon(32, 'S', {1, 2, 3}));
}

TEST_F(FaviconsTest, ShippedIconIsUsedOnlyWhenSafeAndValid) {
    auto big = favicons::render_icon(48, 'B', {9, 9, 9});
    write_file(resources_ / "resources/favicons/big.png", std::string(big.begin(), big.end()));
    write_file(resources_ / "resources/favicons/bad.png", "not a png");
    write_file(resources_ / "resources/secret.png", std::string(big.begin(), big.end()));
    struct Case {
        std::optional<std::string> icon;
        std::vector<std::string> sizes;
    };
    const Case cases[] = {
        {"big.png", {"48x48"}},      {"../secret.png", {"32x32", "16x16"}}, {"a/b.png", {"32x32", "16x16"}},
        {"a\\b.png", {"32x32", "16x16"}}, {"missing.png", {"32x32", "16x16"}}, {"bad.png", {"32x32", "16x16"}},
        {"", {"32x32", "16x16"}},    {std::nullopt, {"32x32", "16x16"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon.value_or("(none)"));
        auto page = "https://p" + std::to_string(n++) + "/";
        ASSERT_TRUE(seed({{page, 'P', {0, 0, 0}, c.icon}}));
        EXPECT_EQ(sizes_of(page), c.sizes);
    }
    auto stored = db().query_value<std::string>(
                          "SELECT image_data FROM favicon_bitmaps b JOIN icon_mapping m ON m.icon_id = b.icon_id "
                          "WHERE m.page_url = 'https://p0/'")
                      .value()
                      .value();
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), big);
}

TEST_F(FaviconsTest, EnginesOwnDatabaseKeepsItsMeta) {
    {
        auto conn = db();
        ASSERT_TRUE(conn.exec_script("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
                                     "INSERT INTO meta VALUES ('version','8'),('mmap_status','0');"));
    }
    ASSERT_TRUE(seed({{"about:blank", 'M', {0, 0, 0}, std::nullopt}}));
    EXPECT_EQ(db().query_value<std::string>("SELECT value FROM meta WHERE key='version'").value(), "8");
    EXPECT_EQ(db().query_value<std::string>("SELECT value FROM meta WHERE key='last_compatible_version'").value(), "9");
    EXPECT_EQ(sizes_of("about:blank").size(), 2u);
}

TEST_F(FaviconsTest, FailedItemLeavesNoRowsAndStopsTheSeed) {
    {
        // A bitmaps table that refuses the large letter icon: the item's earlier insert must not stay behind.
        auto conn = db();
        ASSERT_TRUE(conn.exec_script(
            "CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY,icon_id INTEGER NOT NULL,last_updated INTEGER DEFAULT 0,"
            "image_data BLOB,width INTEGER DEFAULT 0 CHECK(width < 20),height INTEGER DEFAULT 0,"
            "last_requested INTEGER DEFAULT 0);"));
    }
    auto seeded = seed({{"https://a/", 'A', {0, 0, 0}, std::nullopt}, {"https://b/", 'B', {0, 0, 0}, std::nullopt}});
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().kind(), AppError::Kind::Msg);
    EXPECT_TRUE(seeded.error().text().starts_with("favicons insert: ")) << seeded.error().text();
    EXPECT_EQ(count("favicons"), 0);
    EXPECT_EQ(count("favicon_bitmaps"), 0);
    EXPECT_EQ(count("icon_mapping"), 0);
}

TEST_F(FaviconsTest, UnopenableDatabaseIsAnOpenError) {
    fs::create_directories(default_dir() / "Favicons");
    auto seeded = seed({{"https://a/", 'A', {0, 0, 0}, std::nullopt}});
    ASSERT_FALSE(seeded);
    EXPECT_TRUE(seeded.error().text().starts_with("favicons open: ") ||
                seeded.error().text().starts_with("favicons schema: "))
        << seeded.error().text();
}
