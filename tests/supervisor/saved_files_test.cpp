#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "supervisor/saved_files.hpp"
#include "support/temp_dir.hpp"

TEST(SavedFiles, OnlyAWholeJsonArrayReadsAsEntries) {
    const auto deep_array = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
    struct Case {
        std::optional<std::string_view> text;  // none: no file
        std::size_t entries;
        std::string_view why;
    };
    const Case cases[] = {
        {" [ {\"name\":\"a\"}, 7 ]\n", 2, "elements of any kind are kept, white space around is fine"},
        {std::nullopt, 0, "a missing file is empty"},
        {"{\"name\":\"a\"}", 0, "an object instead of an array"},
        {"[{\"name\":", 0, "invalid JSON"},
        {"[\"\xff\"]", 0, "not UTF-8"},
        {"\xEF\xBB\xBF[1]", 0, "a byte-order mark is not white space"},
        {deep_array, 0, "nested too deep for the strict reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        auto path = dir / "cookies.json";
        if (c.text) testsupport::write_file(path, *c.text);
        EXPECT_EQ(supervisor::read_json_array(path).value.size(), c.entries);
        if (c.text) {
            EXPECT_EQ(testsupport::read_file(path), *c.text) << "reading never changes the file";
        }
    }
}
