/*
 * Checks the path of the engine progress event from its recorded type to its listeners. A registry
 * is built from a type collection and pairs of an event name and a describing function, and
 * building it also records the described types in that collection. Emitting goes through the
 * registry managed by the app handle, so a test has to mount one before it emits. Wrong use ends
 * the process with status 101 and does not return an error.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/fields.hpp"
#include "catalogue/events.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "engine/bootstrap/progress.hpp"

using catalogue::EventRegistry;
using engine::bootstrap::EngineProgress;

TEST(EventRegistry, RegistersEngineProgressWithItsDescription) {
    catalogue::TypeCollection types;
    auto registry = EventRegistry::build(types, commands::event_types());

    ASSERT_EQ(registry.entries().count("engine-progress"), 1u);
    // The lookup in the other direction: from a type's module and name to its event name, given as
    // a pointer that must be checked before it is read.
    const auto* name = registry.name_for(EngineProgress::type_module, EngineProgress::type_name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, "engine-progress");

    // The collection passed to build was empty before, so finding the type here shows that
    // building the registry recorded it.
    const auto* type = types.find("radivedodere_roz::engine::bootstrap", "EngineProgress");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->doc, " Streamed-download progress for the first-run engine setup UI.");
    const auto& fields = std::get<catalogue::StructShape>(type->shape).fields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "stage");
    EXPECT_EQ(fields[0].type, catalogue::prim(catalogue::Primitive::Text));
    EXPECT_EQ(fields[0].doc, " `downloading` | `verifying` | `extracting` | `done`.");
    EXPECT_EQ(fields[1].name, "downloaded");
    EXPECT_EQ(fields[1].type, catalogue::prim(catalogue::Primitive::Uint64));
    EXPECT_EQ(fields[2].name, "total");
    EXPECT_EQ(fields[2].type, catalogue::prim(catalogue::Primitive::Uint64));
    EXPECT_EQ(fields[2].doc, " Total archive bytes, or 0 if the server didn't send a length.");
}

TEST(EventRegistry, EntriesAreOrderedByName) {
    catalogue::TypeCollection types;
    auto progress = [](catalogue::TypeCollection& t) { return EngineProgress::type_reference(t); };
    // Both names describe the same type, which build accepts. They go in as zeta, alpha and must
    // come out as alpha, zeta, so the order does not come from registration.
    auto registry = EventRegistry::build(types, {{"zeta", progress}, {"alpha", progress}});
    std::vector<std::string> names;
    for (const auto& [name, entry] : registry.entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(EventRegistryDeathTest, ProgrammingErrorsEndTheProcess) {
    auto progress = [](catalogue::TypeCollection& t) { return EngineProgress::type_reference(t); };
    // The block runs in a child process, so its exit does not stop the test run. Both the status
    // and the text on standard error have to match.
    EXPECT_EXIT(
        {
            catalogue::TypeCollection types;
            EventRegistry::build(types, {{"engine-progress", progress}, {"engine-progress", progress}});
        },
        testing::ExitedWithCode(101), "event registered twice: engine-progress");
    EXPECT_EXIT(
        {
            desktop::AppHandle app;
            engine::bootstrap::emit(app, "done", 0, 0);
        },
        testing::ExitedWithCode(101), "before the event registry was mounted");
}

TEST(EngineProgressEvent, ReachesEveryListenerAsJson) {
    desktop::AppHandle app;
    catalogue::TypeCollection types;
    app.manage(EventRegistry::build(types, commands::event_types()));
    std::vector<std::pair<std::string, std::string>> seen;
    // The payloads are read right after emit returns, so the listener has to be called within emit
    // and not later.
    app.listen_any([&](std::string_view event, const nlohmann::ordered_json& payload) { seen.emplace_back(event, payload.dump()); });

    engine::bootstrap::emit(app, "downloading", 10, 20);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "engine-progress");
    // Compared as text, so the order of the keys counts too: it is the field order of the recorded
    // type.
    EXPECT_EQ(seen[0].second, R"({"stage":"downloading","downloaded":10,"total":20})");
    EXPECT_EQ(base::record_json(EngineProgress({"verifying", 0, 0})).dump(), R"({"stage":"verifying","downloaded":0,"total":0})");
}
