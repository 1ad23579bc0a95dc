// The cookie and page-storage file commands through the invoke handler: the
// files are replaced whole, readable by the user only, and never by a bad input.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "profile_files/profile_paths.hpp"
#include "support/files.hpp"
#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The tests work on profile ids 1 to 7, one id each, so no test meets the files another has
// written. The commands run through `c`, while `paths` gives the location of the same files so
// that a test can prepare or read them directly.
class CookieCommands : public ::testing::Test {
protected:
    CommandApp c;

    ProfilePaths paths(std::int64_t id) { return ProfilePaths::for_id(id).value(); }

    // The array travels as text: `dump` quotes and escapes it, so `set(3, "[1]")` yields `{"id":
    // 3, "json": "[1]"}`. This lets a case send broken JSON such as `[1, 2` inside a call that is
    // itself well formed.
    std::string set(std::int64_t id, std::string_view json) {
        return "{\"id\": " + std::to_string(id) + ", \"json\": " + nlohmann::json(std::string(json)).dump() + "}";
    }
};

using testsupport::mode_of;

std::string id_args(std::int64_t id) { return "{\"id\": " + std::to_string(id) + "}"; }

}  // namespace

TEST_F(CookieCommands, WritesThePrettyArrayPrivately) {
    struct Case { std::string_view command; std::string_view json; std::size_t count; std::string_view bytes; std::string_view why; };
    const Case cases[] = {
        {"profile_set_cookies", "[]", 0, "[]", "an empty array is two bytes"},
        {"profile_set_cookies", R"([{"value":"v","name":"n","value":"w"}])", 1,
         "[\n  {\n    \"name\": \"n\",\n    \"value\": \"w\"\n  }\n]", "keys sorted, the last of a repeated key"},
        {"profile_set_origins", R"([{"origin":"https://a.example","localStorage":[]}, 2.5, 7])", 3,
         "[\n  {\n    \"localStorage\": [],\n    \"origin\": \"https://a.example\"\n  },\n  2.5,\n  7\n]",
         "elements are not validated"},
    };
    // All cases share profile 1, so the second cookie case also has to replace the `[]` left by
    // the first.
    auto p = paths(1);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // The reply is the number of top-level elements: 3 for the last case, although two of them
        // are bare numbers.
        EXPECT_EQ(c.ok(k.command, set(1, k.json)), k.count);
        auto file = k.command == "profile_set_cookies" ? p.cookies_path : p.origins_path;
        EXPECT_EQ(read_file(file), k.bytes);
        EXPECT_EQ(mode_of(file), 0600u) << "session secrets: the user only";
    }
}

TEST_F(CookieCommands, ModeIsPrivateFromCreationWhateverTheUmask) {
    auto p = paths(2);
    fs::create_directories(p.dir_path);
    write_file(p.cookies_path, "[1]");
    // The mode is set explicitly so that the old file is 0644 under any umask. A command that
    // wrote into the existing file would keep that mode and fail the last check.
    fs::permissions(p.cookies_path, fs::perms(0644));
    // A umask of 0 clears no permission bits, so 0600 can only come from the mode the command
    // itself asks for.
    auto old = ::umask(0);
    auto count = c.ok("profile_set_cookies", set(2, "[1, 2]"));
    ::umask(old);
    // The umask belongs to the whole process, so the reply is stored first and checked only once
    // the old value is back.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mode_of(p.cookies_path), 0600u) << "a readable old file is replaced by a private one";
}

TEST_F(CookieCommands, ABadInputNeverReplacesTheOldFile) {
    auto p = paths(3);
    // Both files need known contents before the bad inputs, because the closing checks compare
    // against them.
    ASSERT_EQ(c.ok("profile_set_cookies", set(3, "[1]")), 1);
    ASSERT_EQ(c.ok("profile_set_origins", set(3, "[1]")), 1);
    // The brackets balance, so the text is valid JSON by syntax and only its depth of 200 can get
    // it refused.
    std::string deep = std::string(200, '[') + std::string(200, ']');

    // With `prefix` set, only the start of the message is compared and the parser's own wording
    // after it stays free.
    struct Case { std::string_view command; std::string json; std::string_view message; bool prefix; std::string_view why; };
    const Case cases[] = {
        {"profile_set_cookies", "{}", "cookies file must be a JSON array", false, "an object"},
        {"profile_set_origins", "{}", "origins file must be a JSON array", false, "the label names the file"},
        {"profile_set_cookies", "null", "cookies file must be a JSON array", false, "null"},
        {"profile_set_cookies", "\"[]\"", "cookies file must be a JSON array", false, "a string"},
        {"profile_set_cookies", "[1, 2", "invalid JSON: ", true, "an unterminated array"},
        {"profile_set_cookies", "[] []", "invalid JSON: ", true, "two values"},
        {"profile_set_cookies", "", "invalid JSON: ", true, "empty text"},
        {"profile_set_origins", deep, "invalid JSON: ", true, "nesting too deep to write back"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto reply = c.error(k.command, set(3, k.json));
        // Looking up a key in a JSON string throws, so the reply's form is settled before `code`
        // is read.
        ASSERT_TRUE(reply.is_object()) << reply;
        EXPECT_EQ(reply["code"], "internal");
        auto message = reply["message"].get<std::string>();
        if (k.prefix) EXPECT_TRUE(message.starts_with(k.message)) << message;
        else EXPECT_EQ(message, k.message);
    }
    // Here `json` is a real array, not its text. It fails while arguments are decoded, hence a
    // plain string instead of an object with a code.
    auto sent_as_array = c.error("profile_set_cookies", R"({"id": 3, "json": [1, 2]})");
    EXPECT_TRUE(sent_as_array.is_string()) << "an array value is an argument failure";
    EXPECT_EQ(read_file(p.cookies_path), "[\n  1\n]");
    EXPECT_EQ(read_file(p.origins_path), "[\n  1\n]");
}

TEST_F(CookieCommands, AFailedWriteLeavesNoHalfFile) {
    // A folder in the file's place: the final replacement fails, the temporary file is removed.
    auto p = paths(4);
    // A regular file cannot be renamed over a directory, and the inner folder keeps that directory
    // from being empty, so it cannot simply be removed either.
    fs::create_directories(p.cookies_path / "in-the-way");
    auto reply = c.error("profile_set_cookies", set(4, "[1]"));
    EXPECT_EQ(reply["code"], "io") << reply;
    EXPECT_TRUE(fs::is_directory(p.cookies_path / "in-the-way"));
    std::size_t entries = 0;
    // A temporary file left beside the target would raise this count to 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.dir_path)) ++entries;
    EXPECT_EQ(entries, 1u) << "only the folder that was in the way";
}

TEST_F(CookieCommands, OriginsForAProfileWithoutAFolder) {
    auto p = paths(5);
    // The folder must be absent here, otherwise the test would not show that the command creates
    // it.
    ASSERT_FALSE(fs::exists(p.dir_path));
    EXPECT_EQ(c.ok("profile_set_origins", set(5, R"([{"origin": "o"}])")), 1);
    EXPECT_TRUE(fs::exists(p.origins_path));
    EXPECT_FALSE(fs::exists(p.cookies_path));
}

TEST_F(CookieCommands, CountReadsOnlyAWellFormedCookieArray) {
    auto p = paths(6);
    fs::create_directories(p.dir_path);
    // `nullopt` leaves the cookie file out for that round. The byte 0xFF in one of the cases can
    // never occur in UTF-8.
    struct Case { std::optional<std::string> cookies; std::int64_t count; std::string_view why; };
    const Case cases[] = {
        {std::nullopt, 0, "no file"},
        {"{}", 0, "an object"},
        {"[1, 2", 0, "invalid JSON"},
        {"[\"\xff\"]", 0, "not UTF-8"},
        {"[{\"name\": \"a\"}, {\"name\": \"b\"}]", 2, "two cookies"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // Each round starts without the previous cookie file; removing a file that does not exist
        // is not an error for `fs::remove`.
        fs::remove(p.cookies_path);
        if (k.cookies) write_file(p.cookies_path, *k.cookies);
        // Three origins are present in every round, so counting them too would turn the expected 2
        // into 5.
        write_file(p.origins_path, "[1, 2, 3]");
        // Going through `ok` shows that a damaged file is a successful reply of 0, not a failure.
        EXPECT_EQ(c.ok("profile_cookies_count", id_args(6)), k.count) << "origins are not counted";
    }
}

TEST_F(CookieCommands, ClearDeletesBothAndNeverFails) {
    auto p = paths(7);
    EXPECT_EQ(c.ok("profile_clear_cookies", id_args(7)), nullptr) << "neither file";
    fs::create_directories(p.dir_path);
    // Only the origins file exists now, so the cookie deletion finds nothing to delete and the
    // other one must still take place.
    write_file(p.origins_path, "[]");
    EXPECT_EQ(c.ok("profile_clear_cookies", id_args(7)), nullptr);
    EXPECT_FALSE(fs::exists(p.origins_path)) << "the second deletion runs after the first failed";
    write_file(p.cookies_path, "[]");
    write_file(p.origins_path, "[]");
    EXPECT_EQ(c.ok("profile_clear_cookies", id_args(7)), nullptr);
    EXPECT_FALSE(fs::exists(p.cookies_path));
    EXPECT_FALSE(fs::exists(p.origins_path));
}
