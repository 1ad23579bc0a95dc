// The bulk import through the invoke handler: the profiles are created all or
// nothing, their files are written best-effort and counted.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profile_files/profile_paths.hpp"
#include "logging/log.hpp"
#include "support/files.hpp"
#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Wraps JSON text in a JSON string, quoted and escaped, because cookies_json and origins_json
// carry their JSON as text and not as nested values.
std::string text(std::string_view json) { return nlohmann::json(std::string(json)).dump(); }

// Joins the rows as they are, without parsing them, so a test can send a row that is malformed or
// repeats a key. No rows give an empty items list.
std::string items(const std::vector<std::string>& rows) {
    std::string out = "{\"items\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + rows[i];
    return out + "]}";
}

// The paths follow from the id, so they can be asked for before the profile exists, as the first
// test does to block a file.
ProfilePaths profile_paths(std::int64_t id) { return ProfilePaths::for_id(id).value(); }

// The second count covers the origins files as well, whatever its name says: a row with both texts
// invalid adds 2.
ordered_json report(std::size_t created, std::size_t failures) {
    ordered_json j;
    j["created"] = created;
    j["cookie_failures"] = failures;
    return j;
}

// Each test with its own application data folder, so the profile folders start empty.
class ProfilesImport : public ::testing::Test {
protected:
    // The order of these members matters: the folder exists before the variable points to it, and
    // the variable is set before the app is built. They are destroyed in reverse, so the app goes
    // first and the folder last.
    TempDir data{"data"};
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
    CommandApp c;
};

}  // namespace

TEST_F(ProfilesImport, CountsEveryFailedFileAndKeepsEveryProfile) {
    // Takes id 1, which shifts the imported rows to i + 2, and has to survive the import at the
    // end of the list.
    c.ok("profile_create", R"({"input": {"name": "already there"}})");
    // The rows get the ids 2 to 7. Row 5's cookie file cannot be written: a folder holds its name.
    fs::create_directories(profile_paths(5).cookies_path);
    const std::string cookies = R"([{"value": "v", "name": "sid"}])";
    const std::string origins = R"([{"origin": "https://a.example", "localStorage": []}])";
    struct Row {
        std::string json;
        std::string cookies_file;  // "" when none is written
        std::string origins_file;
        std::vector<std::string> warnings;
        std::string why;
    };
    // The files are written with sorted keys and an indent of two: the cookie above has value
    // before name, the file has name before value.
    const std::string pretty_cookies = "[\n  {\n    \"name\": \"sid\",\n    \"value\": \"v\"\n  }\n]";
    const std::string pretty_origins = "[\n  {\n    \"localStorage\": [],\n    \"origin\": \"https://a.example\"\n  }\n]";
    // Failed files per row are 0, 0, 1, 1, 1 and 2, which add up to the 5 in the expected report.
    // Each of them also has to log one warning.
    const Row rows[] = {
        {R"({"input": {"name": "plain"}})", "", "", {}, "no files: only the profile"},
        {R"({"input": {"name": "both"}, "cookies_json": )" + text(cookies) + R"(, "origins_json": )" + text(origins) + "}",
         pretty_cookies, pretty_origins, {}, "both files, pretty-printed"},
        {R"({"input": {"name": "empty cookies"}, "cookies_json": ""})", "", "", {"import: cookie write failed"},
         "an empty text is no JSON"},
        {R"({"input": {"name": "unwritable"}, "cookies_json": )" + text(cookies) + R"(, "origins_json": )" + text(origins) + "}",
         "", pretty_origins, {"import: cookie write failed"}, "a write that fails does not stop the origins"},
        {R"({"input": {"name": "object"}, "cookies_json": "{}", "origins_json": )" + text(origins) + ", \"extra\": 1}",
         "", pretty_origins, {"import: cookie write failed"}, "an object is not an array; extra keys ignored"},
        {R"([{"name": "both bad"}, "[1,", "7"])", "", "", {"import: cookie write failed", "import: origins write failed"},
         "both invalid count 2 (array form)"},
    };
    std::vector<std::string> json;
    for (const auto& r : rows) json.push_back(r.json);
    // Has to exist before the import runs, or the warnings read back below would not be collected.
    logging::Capture logs;
    EXPECT_EQ(c.ok("profiles_import", items(json)), report(6, 5));

    auto listed = c.ok("profiles_list");
    ASSERT_EQ(listed.size(), 7u);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].why);
        const auto& profile = listed[i];
        EXPECT_EQ(profile["position"], static_cast<std::int64_t>(i)) << "new profiles on top, in row order";
        ASSERT_EQ(profile["id"], static_cast<std::int64_t>(i + 2));
        auto p = profile_paths(static_cast<std::int64_t>(i + 2));
        // A missing path and a folder in the file's place both read as empty text, so the blocked
        // cookie file of id 5 matches its empty expectation.
        auto file = [](const fs::path& path) { return fs::is_regular_file(path) ? read_file(path) : std::string(); };
        EXPECT_EQ(file(p.cookies_path), rows[i].cookies_file);
        EXPECT_EQ(file(p.origins_path), rows[i].origins_file);
        if (!rows[i].cookies_file.empty()) {
            // Readable and writable by the owner alone, since a cookie can stand for a logged-in
            // session.
            EXPECT_EQ(testsupport::mode_of(p.cookies_path), 0600u);
        }
        std::vector<std::string> warned;
        for (const auto& line : logs.records()) {
            if (!line.message.starts_with("import: ")) continue;
            // Stops the test before the fields are indexed: the first one carries the profile id,
            // the second the error.
            ASSERT_EQ(line.fields.size(), 2u);
            // Warnings of the other rows are passed over, so what is left is this row's own in
            // logged order. For the last row that is cookies, then origins.
            if (line.fields[0].value != std::to_string(i + 2)) continue;
            EXPECT_EQ(line.level, logging::Level::Warn);
            EXPECT_EQ(line.target, "radivedodere_roz::commands");
            EXPECT_EQ(line.fields[0].name, "profile");
            EXPECT_EQ(line.fields[1].name, "error");
            warned.push_back(line.message);
        }
        EXPECT_EQ(warned, rows[i].warnings);
    }
    EXPECT_EQ(listed[6]["name"], "already there");
    // The folder above the profile folders, which is also where a leftover journal would lie.
    auto folder = profile_paths(1).dir_path.parent_path();
    for (const auto& name : names_in(folder)) {
        EXPECT_FALSE(name.starts_with(".import-")) << "the journal goes once the files are in place";
        for (const auto& inner : names_in(folder / name)) EXPECT_EQ(inner.find(".tmp-"), std::string::npos) << inner;
    }
}

TEST_F(ProfilesImport, ARowThatDoesNotDecodeCreatesNothing) {
    const std::string good = R"({"input": {"name": "fine"}, "cookies_json": "[]"})";
    struct Case {
        std::string row;
        std::string reason;  // part of the layer's failure text
        std::string why;
    };
    const Case cases[] = {
        {R"([{"name": "short"}, null])", "struct ProfileImportItem with 3 elements", "an array of two"},
        {R"([{"name": "long"}, null, null, null])", "fewer elements in array", "an array of four"},
        {R"({"cookies_json": "[]"})", "missing field `input`", "no input"},
        {R"({"input": {"name": "a"}, "input": {"name": "b"}})", "duplicate field `input`", "a repeated key"},
        {R"({"input": {"name": "a"}, "cookies_json": 5})", "expected a string", "a text of another type"},
        {R"({"input": {"name": 5}})", "expected a string", "the profile itself does not decode"},
        {"7", "struct ProfileImportItem", "neither object nor array"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // The bad row stands between two good ones, so an import that created rows while still
        // reading them would leave the first one behind.
        auto out = c.call("profiles_import", items({good, k.row, good}));
        ASSERT_TRUE(out.reply);
        EXPECT_FALSE(out.reply->ok);
        // Arguments that cannot be read are answered with a plain string, while a failure inside
        // the command is an object with a code, as in the next test.
        ASSERT_TRUE(out.reply->value.is_string()) << out.reply->text;
        auto message = out.reply->value.get<std::string>();
        EXPECT_NE(message.find(k.reason), std::string::npos) << message;
        EXPECT_NE(message.find("items"), std::string::npos) << message;
    }
    EXPECT_TRUE(c.ok("profiles_list").empty());
    EXPECT_TRUE(names_in(profile_paths(1).dir_path.parent_path()).empty()) << "no file written";

    EXPECT_EQ(c.ok("profiles_import", items({})), report(0, 0));
    // The array form needs all three elements, with null for an absent text, while the object form
    // may leave both texts out. One batch may mix the two forms.
    EXPECT_EQ(c.ok("profiles_import", items({R"([{"name": "x"}, null, null])", R"({"input": {"name": "y"}})"})),
              report(2, 0));
}

TEST_F(ProfilesImport, ARefusedBatchLeavesNoProfileAndNoFile) {
    // The first row is inserted before the trigger refuses the second. ABORT undoes only the
    // failing statement, so the first row disappears only if the import rolls back the whole
    // batch.
    c.exec("CREATE TRIGGER refuse BEFORE INSERT ON profile WHEN NEW.name = 'refused' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto error = c.error("profiles_import", items({R"({"input": {"name": "first"}, "cookies_json": "[]"})",
                                                   R"({"input": {"name": "refused"}, "cookies_json": "[]"})"}));
    EXPECT_EQ(error["code"], "db") << error;
    EXPECT_TRUE(c.ok("profiles_list").empty());
    EXPECT_TRUE(names_in(profile_paths(1).dir_path.parent_path()).empty());
}

// The journal holds the files of committed rows until they are in place: one
// that does not reach the disk must fail the batch, not leave rows whose files
// a kill could lose. A file-size limit between the largest file of the store
// and the batch's journal makes the journal's write fail, and nothing else.
TEST_F(ProfilesImport, AJournalThatCannotBeWrittenFailsItsBatch) {
    c.ok("profiles_list");  // the database at its working size
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(c.dir.path()))
        if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
    // One MiB of room above the largest file, so ordinary store writes still fit. With a largest
    // file of 300,000 bytes the limit is 1,348,576.
    const std::uintmax_t limit = largest + (1u << 20);
    const std::string cookies = nlohmann::json::array({{{"name", "sid"}, {"value", std::string(200'000, 'v')}}}).dump();
    std::vector<std::string> rows;
    // Rows are added until their cookie texts alone reach twice the limit. With that limit of
    // 1,348,576 and about 200,000 bytes per text, this takes 14 rows.
    for (int i = 0; rows.size() * cookies.size() < 2 * limit; ++i)
        rows.push_back(R"({"input": {"name": "row )" + std::to_string(i) + R"("}, "cookies_json": )" + text(cookies) + "}");

    struct rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. Once the signal
    // is ignored, the write fails with an error the import can report.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = before;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit again
    // afterwards.
    capped.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    // The limit and the handler apply to the whole test process, so both are put back before the
    // results are checked.
    auto error = c.error("profiles_import", items(rows));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(error["code"], "io") << error;
    EXPECT_TRUE(c.ok("profiles_list").empty());
    EXPECT_TRUE(names_in(profile_paths(1).dir_path.parent_path()).empty()) << "no journal, no file";
}
