#pragma once

// Calling commands the way a transport does: a call with JSON arguments (or
// raw bytes) through the invoke handler, and its one reply.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/handle.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "store/store.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

struct CallReply {
    bool ok = false;
    std::string text;               // the reply's JSON text as sent
    nlohmann::ordered_json value;   // parsed, keys in the order sent
};

struct CallOutcome {
    bool handled = false;
    int replies = 0;  // how many replies reached the caller
    std::optional<CallReply> reply;
};

// Delivers one call to `commands::invoke_handler` and waits (bounded) for its
// reply when the handler took it. `args` is the JSON text of the arguments.
CallOutcome invoke(const desktop::AppHandle& app, std::string_view command, std::string_view args = "{}");
CallOutcome invoke_raw(const desktop::AppHandle& app, std::string_view command, std::vector<std::uint8_t> bytes);

// The application of a command test: a real encrypted store in a temporary
// folder, managed together with its analytics handle.
class CommandApp : public TestStore {
public:
    explicit CommandApp(desktop::AppHandle handle = {});

    desktop::AppHandle app;

    CallOutcome call(std::string_view command, std::string_view args = "{}") const {
        return invoke(app, command, args);
    }
    // The reply's value, failing the test unless the reply is a success (or a failure).
    nlohmann::ordered_json expect(bool ok, std::string_view command, std::string_view args = "{}") const;
    nlohmann::ordered_json ok(std::string_view command, std::string_view args = "{}") const {
        return expect(true, command, args);
    }
    nlohmann::ordered_json error(std::string_view command, std::string_view args = "{}") const {
        return expect(false, command, args);
    }
};

// An empty engine cache whose downloads fail at once (a closed loopback port):
// the engine commands run without the network.
struct OfflineEngine {
    TempDir cache{"engine-cache"};
    ScopedEnv cache_dir{"VORNE_ENGINE_CACHE_DIR", cache.path().c_str()};
    ScopedEnv site{"DURADAVUZIDA_ENGINE_SITE_URL", "http://127.0.0.1:1"};
    ScopedEnv mirror{"DURADAVUZIDA_ENGINE_MIRROR_URL", "http://127.0.0.1:1"};
};

// {"code": code, "message": message}, the form of a command's own failure.
nlohmann::ordered_json api_error(std::string_view code, std::string_view message);

}  // namespace testsupport
