// Random JSON values for every key of every command, through the invoke
// handler, for a few seconds: every call is taken, answered exactly once with
// valid JSON in one of the three reply forms, and nothing crashes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "commands/table.hpp"
#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
using Json = nlohmann::json;

namespace {

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    Json integer() {
        static const Json edges[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
                                     100, 1000, 65536};
        if (chance(70)) return static_cast<std::int64_t>(below(6)) + 1;  // ids that exist, mostly
        return edges[below(std::size(edges))];
    }

    std::string text() {
        static const std::string texts[] = {
            "", "  ", "x", "Shop", "\xe3\x80\x80", std::string("a\0b", 3), "\xff\xfe", "fr-FR", "us", "EN", "usa",
            "[]", "[1,2]", "{}", "[{\"name\":\"n\",\"value\":\"v\"}]", "{oops", "null", "[1,", std::string(300, '['),
            std::string(100, '[') + std::string(100, ']'), std::string(5000, 'y'), "http", "socks5", "127.0.0.1",
            "Europe/Berlin", "\"quoted\"", "\\"};
        return texts[below(std::size(texts))];
    }

    Json value(int depth = 0) {
        switch (below(depth > 2 ? 6 : 9)) {
            case 0: return nullptr;
            case 1: return chance(50);
            case 2: return integer();
            case 3: return chance(50) ? 1.5 : -0.0;
            case 4:
            case 5: return text();
            case 6: {
                auto a = Json::array();
                for (std::size_t i = below(4); i > 0; --i) a.push_back(chance(60) ? integer() : value(depth + 1));
                return a;
            }
            default: return record(depth + 1);
        }
    }

    // An object with the field names the records read, so record readers get past their first check.
    Json record(int depth) {
        static const char* fields[] = {"name", "host", "port", "scheme", "username", "password", "proxy_id", "tag_ids",
                                       "fingerprint_seed", "window_w", "webrtc_mode", "notes", "status_id",
                                       "rotate_url", "country", "timezone", "locale", "account_token"};
        auto o = Json::object();
        for (std::size_t i = below(8); i > 0; --i) o[fields[below(std::size(fields))]] = value(depth);
        if (chance(60)) o["name"] = text();
        if (chance(60)) o["host"] = text();
        if (chance(50)) o["port"] = integer();
        return o;
    }

    // A value of the declared kind, with the edge cases of that kind.
    Json of_kind(const commands::Param& p) {
        if (p.optional && chance(20)) return nullptr;
        if (p.type == "64-bit signed integer") return integer();
        if (p.type == "boolean") return chance(50);
        if (p.type == "text") return text();
        if (p.type == "list of 64-bit signed integers") {
            auto a = Json::array();
            for (std::size_t i = below(5); i > 0; --i) a.push_back(integer());
            return a;
        }
        if (p.type == "list of ProxyInput") {
            auto a = Json::array();
            for (std::size_t i = below(4); i > 0; --i) a.push_back(record(1));
            return a;
        }
        return record(1);
    }

    // Arguments for the command: each key mostly of its kind, sometimes anything,
    // missing or under its snake_case name, plus stray keys.
    Json arguments(const commands::Command& command) {
        auto args = Json::object();
        for (const auto& p : command.params) {
            if (p.kind != commands::ParamKind::Json || chance(4)) continue;
            args[chance(4) ? p.name : p.key] = chance(80) ? of_kind(p) : value();
        }
        if (chance(20)) args["unexpected"] = value();
        return args;
    }

private:
    std::mt19937_64 rng_;
};

bool well_formed(const CallReply& reply) {
    if (reply.ok) return true;
    if (reply.value.is_string()) return true;  // the layer's own failure
    return reply.value.is_object() && reply.value.size() == 2 && reply.value.contains("code") &&
           reply.value.contains("message") && reply.value["message"].is_string();
}

}  // namespace

TEST(HostileArguments, EveryCallIsAnsweredOnceAndNothingCrashes) {
    CommandApp c;
    OfflineEngine engine;
    // A proxy check that gets through its proxy asks a closed loopback port, never the public geo service.
    ScopedEnv geo("DURADAVUZIDA_GEO_URL", "http://127.0.0.1:1/");
    for (int i = 0; i < 3; ++i) c.ok("profile_create", R"({"input": {"name": "seed"}})");

    const auto seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const auto table = commands::command_table();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::size_t calls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto& command = table[gen.below(table.size())];
        auto args = gen.arguments(command);
        auto text = args.dump(-1, ' ', false, Json::error_handler_t::replace);
        auto out = gen.chance(3) ? invoke_raw(c.app, command.name, {text.begin(), text.end()})
                                 : invoke(c.app, command.name, text);
        ++calls;
        ASSERT_TRUE(out.handled) << command.name;
        ASSERT_EQ(out.replies, 1) << command.name << " " << text;
        ASSERT_TRUE(well_formed(*out.reply)) << command.name << " " << text << " -> " << out.reply->text;
    }
    EXPECT_GT(calls, table.size());
    EXPECT_TRUE(c.call("profiles_list").reply->ok) << "the store still answers";
}
