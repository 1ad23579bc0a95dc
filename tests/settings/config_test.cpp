/*
 * Checks how settings are put together from defaults, config.json and VORNE_ environment
 * variables, and how the backend address is chosen. The load tests share one config.json in the
 * application data folder, so each has to remove what it put there. A row of the big table sets up
 * file and environment, loads once, then compares the whole Config and the number of warnings. One
 * bad value anywhere gives plain defaults and a single warning.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/fields.hpp"
#include "logging/log.hpp"
#include "settings/config.hpp"
#include "base/paths.hpp"
#include "support/temp_dir.hpp"

using config::Config;
using testsupport::ScopedEnv;

namespace {

std::filesystem::path config_file() { return paths::app_data_dir().value() / "config.json"; }

struct Env {
    const char* name;
    const char* value;
};

// One load: what is on disk and in the environment before it, and what must come out. An empty
// file text differs from nullopt: the first is a malformed file, the second no file.
struct Case {
    std::string_view why;
    std::optional<std::string_view> file;  // content of config.json; nullopt: no file
    std::vector<Env> env;
    bool warns;
    Config expected;
};

// Starts from the defaults, so an expected value names just the settings that differ and the
// comparison still covers all the others.
Config with(auto&& change) {
    Config c;
    change(c);
    return c;
}

}  // namespace

// `{"extra":{"a":{"a":...}}}` with `depth` objects below "extra".
std::string nested_under_extra(std::size_t depth) {
    // For depth 2 this builds {"extra":{"a":{"a":1}}}: two openings, the 1, two closing braces,
    // and one more for the outer object.
    std::string text = R"({"extra":)";
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1" + std::string(depth, '}');
    return text + "}";
}

TEST(ConfigLoad, LayersSourcesAndDiscardsAllOnOneBadValue) {
    const auto deep = nested_under_extra(100000);
    const auto within_bound = nested_under_extra(100);
    // Rows that set a valid VORNE_ENGINE beside a broken file expect Config{}, which shows that
    // good values are dropped along with the bad one. Environment texts are typed before they are
    // checked: "20" passes for a time limit, while "5" is refused for a text setting. In the file,
    // a quoted "30" stays a text and is refused.
    const Case cases[] = {
        {"100,000 nested objects are refused, not followed", deep, {{"VORNE_ENGINE", "cloak"}}, true, Config{}},
        {"nesting within the bound is read", within_bound, {{"VORNE_ENGINE", "cloak"}}, false,
         with([](Config& c) { c.engine = "cloak"; })},
        {"nothing set gives the defaults", std::nullopt, {}, false, Config{}},
        {"file sets one key", R"({"relay_ready_secs": 10})", {}, false, with([](Config& c) { c.relay_ready_secs = 10; })},
        {"environment beats the file", R"({"relay_ready_secs": 10})", {{"VORNE_RELAY_READY_SECS", "20"}}, false,
         with([](Config& c) { c.relay_ready_secs = 20; })},
        {"prefix and key in lower case", R"({"relay_ready_secs": 10})", {{"vorne_relay_ready_secs", "20"}}, false,
         with([](Config& c) { c.relay_ready_secs = 20; })},
        {"a text of digits for a time limit discards everything",
         R"({"cdp_connect_secs": "30", "relay_ready_secs": 10})", {}, true, Config{}},
        {"key in other case is ignored", R"({"Relay_Ready_Secs": 10})", {}, false, Config{}},
        {"empty file is malformed", "", {}, true, Config{}},
        {"syntax error discards the environment too", "{", {{"VORNE_ENGINE", "cloak"}}, true, Config{}},
        {"engine from the environment", std::nullopt, {{"VORNE_ENGINE", "fpchromium"}}, false,
         with([](Config& c) { c.engine = "fpchromium"; })},
        {"unknown VORNE_ variables are ignored", std::nullopt,
         {{"VORNE_ENGINE_BINARY_PATH", "/x"}, {"VORNE_ADS_EXT_PATH", "/y"}}, false, Config{}},
        {"negative time limit", R"({"webrtc_resolve_secs": -1})", {}, true, Config{}},
        {"fraction for a time limit", R"({"cookie_save_secs": 1.5})", {}, true, Config{}},
        {"above the 64-bit range", R"({"cookie_save_secs": 18446744073709551616})", {}, true, Config{}},
        {"number for a text", std::nullopt, {{"VORNE_LOG_FILTER", "5"}}, true, Config{}},
        {"boolean for a text", R"({"engine": true})", {}, true, Config{}},
        {"top level not an object", "[1,2]", {}, true, Config{}},
        {"zero is accepted", R"({"relay_ready_secs": 0})", {}, false, with([](Config& c) { c.relay_ready_secs = 0; })},
        {"padded prefix and key", std::nullopt, {{"VORNE_ API_BASE_URL ", "http://x"}}, false,
         with([](Config& c) { c.api_base_url = "http://x"; })},
        {"nested key under no setting", std::nullopt, {{"VORNE_EXTRA.PATH", "x"}}, false, Config{}},
        {"nested key turns a text setting into a map", std::nullopt, {{"VORNE_ENGINE.PATH", "x"}}, true, Config{}},
        {"empty segment is skipped", std::nullopt, {{"VORNE_ENGINE..X", "x"}}, false, Config{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The previous row's file would otherwise be read by a row that expects none.
        std::filesystem::remove(config_file());
        if (c.file) testsupport::write_file(config_file(), *c.file);
        // The variables are held through this vector until the end of the row, so they are still
        // set when Config::load runs.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& e : c.env) env.push_back(std::make_unique<ScopedEnv>(e.name, e.value));

        // Has to exist before the load, or the warning would be logged without being captured.
        logging::Capture capture;
        auto loaded = Config::load();
        EXPECT_EQ(loaded, c.expected);
        auto warnings = capture.matching("invalid config, using defaults: ");
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (!warnings.empty()) EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    }
    std::filesystem::remove(config_file());
}

TEST(ConfigLoad, FolderNamedConfigJsonIsNoSource) {
    // A folder at the file's path counts as no file: defaults and not even a warning, unlike an
    // empty file, which is malformed.
    std::filesystem::create_directories(config_file());
    logging::Capture capture;
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_TRUE(capture.records().empty());
    // remove deletes a folder only while it is empty, which holds because nothing was written into
    // it.
    std::filesystem::remove(config_file());
}

TEST(ConfigLoad, SerializedFormKeepsFieldOrder) {
    // The dump pins the default values as well as the order, so changing a default means changing
    // this text.
    EXPECT_EQ(base::record_json(Config{}).dump(),
              R"({"cdp_connect_secs":25,"cdp_command_secs":15,"cookie_save_secs":3,"relay_ready_secs":3,)"
              R"("webrtc_resolve_secs":8,"log_filter":"radivedodere_roz=info,warn","api_base_url":"","engine":""})");
}

TEST(BackendBaseUrl, TrimsAndDropsTrailingSlashes) {
    struct Row {
        std::string_view setting, built_in, expected;
    };
    // A blank setting falls back to the built-in address, and two empty ones to the local address.
    // "/" is not blank, so it does not fall back; dropping its slash then leaves an empty result.
    // The built-in address is trimmed in the same way as the setting.
    const Row rows[] = {
        {"   ", "https://backend.example", "https://backend.example"},
        {"  https://api.example.com///  ", "https://backend.example", "https://api.example.com"},
        {"/", "https://backend.example", ""},
        {"", "", "http://127.0.0.1:9000"},
        {"", " https://b.example/ ", "https://b.example"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        EXPECT_EQ(config::backend_base_url_from(r.setting, r.built_in), r.expected);
    }
}
