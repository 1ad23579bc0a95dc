// The invoke handler: exact names, strict argument decoding before any work,
// the three reply forms, and where each kind of command runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>

#include "base/fields.hpp"
#include "analytics/handle.hpp"
#include "base/json.hpp"
#include "commands/define.hpp"
#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "support/invoke_support.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A store handle on a file that does not exist yet: any command that opens the store creates it.
struct UnopenedStore {
    // Members are built in this order and destroyed in reverse: `db` needs `dir`, and the app with
    // its store goes before the folder does.
    TempDir dir{"unopened"};
    fs::path db = dir / "duradavuzida.db";
    desktop::AppHandle app;
    UnopenedStore() { app.manage(store::Store(db, TEST_KEY)); }
};

// A failure of the invoke layer is a plain JSON string, while a command's own failure is an object
// with `code` and `message`. A call without a reply counts as neither.
bool is_layer_failure(const CallOutcome& out) {
    return out.reply && !out.reply->ok && out.reply->value.is_string();
}

// `get<std::string>` throws when the value is not a string, so this fits replies that are layer
// failures.
std::string text_of(const CallOutcome& out) { return out.reply ? out.reply->value.get<std::string>() : ""; }

}  // namespace

TEST(Dispatch, OnlyTheExactNameIsACommand) {
    UnopenedStore s;
    struct Case { std::string_view name; std::string_view why; };
    const Case cases[] = {
        {"Profiles_list", "letter case differs"},
        {"PROFILES_LIST", "all capitals"},
        {"profiles_list ", "trailing space"},
        {" profiles_list", "leading space"},
        {"profiles_lis", "a prefix"},
        {"profiles_list\n", "trailing line feed"},
        {"", "empty name"},
        {"profile_starts", "a command's name with more after it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto out = invoke(s.app, c.name);
        // For an unknown name the handler reports "not handled" and sends nothing, leaving the
        // answer to its caller.
        EXPECT_FALSE(out.handled);
        EXPECT_EQ(out.replies, 0);
    }
    EXPECT_FALSE(fs::exists(s.db)) << "no command ran";

    // This is the control for the check above: it proves that a command which runs does create the
    // file at `s.db`, so its absence meant something.
    auto exact = invoke(s.app, "profiles_list");
    EXPECT_TRUE(exact.handled);
    EXPECT_TRUE(fs::exists(s.db)) << "the exact name runs and opens the store";
}

TEST(Dispatch, TheFrameworkAnswersAnUnknownNameAsNotFound) {
    desktop::AppHandle app;
    std::vector<desktop::InvokeReply> replies;
    desktop::ReplySink sink([&](desktop::InvokeReply r) { replies.push_back(std::move(r)); });
    // The name differs from a real command only by the capital L. `deliver` wraps the handler and
    // sends the answer when the handler declines the call.
    desktop::deliver(app, commands::invoke_handler, desktop::Invoke{"profiles_List", base::json::parse("{}").value(), sink, "main", {}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    auto value = nlohmann::json::parse(replies[0].json);
    ASSERT_TRUE(value.is_string()) << "a plain text, not an ApiError object";
    EXPECT_NE(value.get<std::string>().find("profiles_List"), std::string::npos);
    EXPECT_NE(value.get<std::string>().find("not found"), std::string::npos);
}

TEST(Dispatch, BadArgumentsFailBeforeTheStoreIsOpened) {
    UnopenedStore s;
    // `key` and `reason` are fragments that the failure text must contain. The two range cases
    // differ in their reason: 9223372036854775808 still fits an unsigned 64-bit integer and is
    // reported by its digits, while -9223372036854775809 fits no 64-bit integer and is reported as
    // floating point.
    struct Case { std::string_view args; std::string_view key; std::string_view reason; std::string_view why; };
    const Case cases[] = {
        {R"({"id": 1.5, "input": {"name": "a"}})", "`id`", "floating point `1.5`", "a fraction"},
        {R"({"id": 1.0, "input": {"name": "a"}})", "`id`", "floating point", "a whole number written as a fraction"},
        {R"({"id": 1e2, "input": {"name": "a"}})", "`id`", "floating point", "an exponent"},
        {R"({"id": "7", "input": {"name": "a"}})", "`id`", "string \"7\"", "a number in a string"},
        {R"({"id": 9223372036854775808, "input": {"name": "a"}})", "`id`", "9223372036854775808",
         "one above the largest signed 64-bit integer"},
        {R"({"id": -9223372036854775809, "input": {"name": "a"}})", "`id`", "floating point",
         "one below the smallest"},
        {R"({"id": true, "input": {"name": "a"}})", "`id`", "boolean", "a boolean"},
        {R"({"id": null, "input": {"name": "a"}})", "`id`", "null", "null for a required integer"},
        {R"({"input": {"name": "a"}})", "`id`", "missing required key", "id absent"},
        {R"({"id": 7})", "`input`", "missing required key", "input absent after a good id"},
        {R"({"id": 7, "input": {"name": 5}})", "`input`", "invalid type: integer `5`", "the record's own reader"},
        {R"({"id": 7, "input": "{\"name\": \"a\"}"})", "`input`", "invalid type: string", "a record sent as text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The same command serves every case, so the store file would appear as soon as one bad
        // call got as far as the body.
        auto out = invoke(s.app, "profile_update", c.args);
        ASSERT_TRUE(out.handled);
        EXPECT_EQ(out.replies, 1);
        ASSERT_TRUE(is_layer_failure(out)) << (out.reply ? out.reply->text : "no reply");
        auto text = text_of(out);
        // The text has to name the command, the argument and the reason; the words between them
        // are not fixed here.
        EXPECT_NE(text.find("profile_update"), std::string::npos) << text;
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    EXPECT_FALSE(fs::exists(s.db)) << "nothing was read or written";

    // The result of `good` is not checked, as no profile 7 was created. What counts is that the
    // store file now exists.
    auto good = invoke(s.app, "profile_update", R"({"id": 7, "input": {"name": "a"}})");
    EXPECT_TRUE(fs::exists(s.db)) << "decoded arguments reach the body, which opens the store";
}

TEST(Dispatch, ArgumentKindsAreStrict) {
    CommandApp c;
    // `decodes` tells whether the call gets past argument decoding, not whether the command
    // succeeds.
    struct Case { std::string_view command; std::string_view args; bool decodes; std::string_view why; };
    const Case cases[] = {
        {"profile_set_mcp_enabled", R"({"id": 1, "enabled": 1})", false, "a boolean is only true or false"},
        {"profile_set_mcp_enabled", R"({"id": 1, "enabled": "true"})", false, "not a boolean in a string"},
        {"profile_set_languages", R"({"id": 1, "languages": 5})", false, "text is only a JSON string"},
        {"profile_set_languages", R"({"id": 1, "languages": null})", false, "null for required text"},
        {"profiles_reorder", R"({"ids": [1, 2.5]})", false, "a list of integers holds only integers"},
        {"profiles_reorder", R"({"ids": 1})", false, "one integer is not a list"},
        {"profiles_reorder", R"({"ids": null})", false, "null for a required list"},
        {"profile_set_notes", R"({"id": 1, "notes": 5})", false, "an optional must have the inner kind"},
        {"profile_set_cookies", R"({"id": 1, "json": []})", false, "the cookie array is sent as its text"},
        {"profile_set_mcp_enabled", R"({"id": -9223372036854775808, "enabled": false})", true,
         "the smallest signed 64-bit integer"},
        {"profile_set_mcp_enabled", R"({"id": 9223372036854775807, "enabled": true})", true, "the largest"},
        {"profiles_reorder", R"({"ids": []})", true, "an empty list"},
        {"proxy_create", R"({"input": {"name": "a", "host": "h", "host": "i", "port": 1}})", false,
         "a record that refuses repeated keys sees them through the call"},
        {"proxies_import", R"({"inputs": [{"name": "a", "host": "h", "port": 1, "port": 2}]})", false,
         "also inside a list"},
        {"profile_create", R"({"input": {"name": "a", "name": "b"}})", true, "a profile input keeps the last"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto out = c.call(k.command, k.args);
        ASSERT_TRUE(out.reply);
        // An ok reply and an ApiError object both count as decoded. The calls with the extreme ids
        // therefore pass whatever the body answers about such a profile.
        EXPECT_EQ(!is_layer_failure(out), k.decodes) << out.reply->text;
    }
}

TEST(Dispatch, OptionalsExtraKeysAndSnakeCaseKeys) {
    CommandApp c;
    // Fields inside `input` use snake_case, unlike the top-level argument keys such as `proxyId`
    // and `tagIds`. The proxy 4 and status 2 set here give the later steps something to clear.
    auto id = c.ok("profile_create", R"({"input": {"name": "a", "notes": "n", "proxy_id": 4, "status_id": 2}})")["id"];
    auto tag = c.ok("tag_create", R"({"name": "t", "color": "#fff"})")["id"];
    // `rest` has to bring its own leading comma: with id 1, `args("")` gives `{"id": 1}` and
    // `args(", \"notes\": null")` gives `{"id": 1, "notes": null}`.
    auto args = [&](std::string_view rest) { return "{\"id\": " + id.dump() + std::string(rest) + "}"; };
    auto ids = "[" + id.dump() + "]";
    // The profile is read from the store again at each use, so the checks see what was saved, not
    // what a command replied.
    auto profile = [&] { return c.store.get(id.get<std::int64_t>()).value(); };

    struct Case { std::string_view command; std::string args; std::string_view why; };
    const Case clear_notes[] = {
        {"profile_set_notes", args(""), "notes absent"},
        {"profile_set_notes", args(R"(, "notes": null)"), "notes null"},
    };
    for (const auto& k : clear_notes) {
        SCOPED_TRACE(k.why);
        // The note is put back before each round. Otherwise the second case would find it already
        // cleared and pass even if the command did nothing.
        ASSERT_TRUE(c.store.set_notes(id.get<std::int64_t>(), "n"));
        EXPECT_EQ(c.ok(k.command, k.args), nullptr);
        EXPECT_EQ(profile().notes, std::nullopt);
    }

    const Case clear_proxy[] = {
        {"profile_set_proxy", args(""), "proxyId absent"},
        {"profile_set_proxy", args(R"(, "proxyId": null)"), "proxyId null"},
        {"profile_set_proxy", args(R"(, "proxy_id": 4)"), "a snake_case top-level key counts as absent"},
    };
    for (const auto& k : clear_proxy) {
        SCOPED_TRACE(k.why);
        // Proxy 4 is restored for each case. The last case sends `proxy_id` 4, the value already
        // stored, so an empty result shows that the key was not read and the missing `proxyId`
        // cleared the proxy.
        ASSERT_TRUE(c.store.set_proxy(id.get<std::int64_t>(), 4));
        EXPECT_EQ(c.ok(k.command, k.args), nullptr);
        EXPECT_EQ(profile().proxy_id, std::nullopt);
    }

    // The profile still has status 2 from its creation, and 2 is sent again under the wrong key.
    // Reading that key would leave the status in place.
    EXPECT_EQ(c.ok("profiles_set_status", R"({"ids": )" + ids + R"(, "status_id": 2})"), nullptr);
    EXPECT_EQ(profile().status_id, std::nullopt) << "\"status_id\" is not the key \"statusId\": the status is cleared";

    auto before = profile().version;
    // `tagIds` is required, so a misspelt key is a failure here, while a misspelt optional key, as
    // with the proxy and status above, clears the value and replies ok.
    auto snake = c.error("profiles_add_tags", R"({"ids": )" + ids + R"(, "tag_ids": [)" + tag.dump() + "]}");
    ASSERT_TRUE(snake.is_string());
    EXPECT_NE(snake.get<std::string>().find("`tagIds`: missing required key"), std::string::npos) << snake;
    EXPECT_EQ(profile().version, before) << "nothing ran";

    // `Notes` holds a number, which would be the wrong kind for the note if keys were matched
    // without regard to case.
    EXPECT_EQ(c.ok("profile_set_notes", args(R"(, "notes": "kept", "foo": 1, "Notes": 5)")), nullptr);
    EXPECT_EQ(profile().notes, "kept") << "keys the command does not read are ignored";
}

TEST(Dispatch, ARawPayloadFailsEveryJsonArgument) {
    CommandApp c;
    // The two bytes spell `{}`, yet the payload is refused as raw bytes instead of being parsed.
    // The failure names `id`, not `notes`.
    auto raw = invoke_raw(c.app, "profile_set_notes", {'{', '}'});
    ASSERT_TRUE(raw.handled);
    ASSERT_TRUE(is_layer_failure(raw));
    EXPECT_NE(text_of(raw).find("`id`"), std::string::npos) << text_of(raw);
    EXPECT_NE(text_of(raw).find("raw bytes"), std::string::npos) << text_of(raw);

    // These bytes are no JSON text at all, and the command still replies with the empty list of a
    // new store.
    auto list = invoke_raw(c.app, "profiles_list", {1, 2, 3});
    ASSERT_TRUE(list.reply);
    EXPECT_TRUE(list.reply->ok) << "a command without JSON arguments has nothing to fail";
    EXPECT_EQ(list.reply->value, nlohmann::ordered_json::array());
}

TEST(Dispatch, MissingStateIsTheLayersPlainFailure) {
    // Nothing is managed in this app, so a command that asks for the store cannot get it.
    desktop::AppHandle bare;
    auto out = invoke(bare, "tag_create", R"({"name": "x", "color": "y"})");
    ASSERT_TRUE(is_layer_failure(out));
    EXPECT_NE(text_of(out).find("tag_create"), std::string::npos) << text_of(out);
    EXPECT_NE(text_of(out).find("`store`"), std::string::npos) << text_of(out);
    EXPECT_NE(text_of(out).find("not managed"), std::string::npos) << text_of(out);

    // This call has two faults, the missing store and a number for `name`. The one that is
    // reported shows which step comes first.
    auto first = invoke(bare, "tag_create", R"({"name": 5})");
    EXPECT_NE(text_of(first).find("not managed"), std::string::npos) << "state is taken before arguments are decoded";

    auto stateless = invoke(bare, "profile_cookies_count", R"({"id": 1})");
    ASSERT_TRUE(stateless.reply);
    EXPECT_TRUE(stateless.reply->ok) << "a command without state needs none";
}

TEST(Dispatch, ACommandsOwnFailureIsTheApiErrorObject) {
    CommandApp c;
    // The tag makes the later `" taken "` collide. The unique constraint only fails because the
    // name is trimmed before it is stored; in the same way, a name of two spaces ends up empty.
    c.ok("tag_create", R"({"name": "taken", "color": "#000"})");
    struct Case { std::string_view command; std::string_view args; std::string_view code; std::string_view message; std::string_view why; };
    const Case cases[] = {
        {"profile_update", R"({"id": 999, "input": {"name": "a"}})", "not_found", "profile 999 not found",
         "a missing profile, id in decimal"},
        {"profile_set_notes", R"({"id": -3, "notes": "x"})", "not_found", "profile -3 not found", "a negative id"},
        {"tag_create", R"({"name": "  ", "color": "#000"})", "internal", "tag name is empty", "the command's own check"},
        {"tag_create", R"({"name": " taken ", "color": "#000"})", "db", "db: UNIQUE constraint failed: tag.name",
         "a store failure"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto out = c.call(k.command, k.args);
        ASSERT_TRUE(out.reply);
        EXPECT_FALSE(out.reply->ok);
        EXPECT_EQ(out.reply->value, api_error(k.code, k.message));
        // Comparing the raw text pins spacing and key order as well as the values.
        EXPECT_EQ(out.reply->text, api_error(k.code, k.message).dump()) << "exactly the two keys, code first";
    }
}

TEST(Dispatch, RecordsReplyInFieldOrderWithSnakeCaseKeys) {
    CommandApp c;
    // The quotes and the non-ASCII letters make the round trip cover escaping and UTF-8 too.
    c.ok("profile_create", R"({"input": {"name": "a \"quoted\" ünïcode", "tag_ids": []}})");
    auto listed = c.ok("profiles_list");
    ASSERT_EQ(listed.size(), 1u);
    // The expected record comes straight from the store, without passing through a command.
    auto stored = base::record_json(c.store.list().value().front());
    EXPECT_EQ(listed[0], stored);
    // The keys are gathered in the order they were sent, so a reordering shows up as a difference
    // between two lists of names.
    std::vector<std::string> sent, expected;
    for (const auto& [k, v] : listed[0].items()) sent.push_back(k);
    for (const auto& [k, v] : stored.items()) expected.push_back(k);
    EXPECT_EQ(sent, expected);
    // A fixed name at index 4 ties the order to a literal. The comparison above would still pass
    // if the reply and `record_json` changed their order together.
    EXPECT_EQ(sent[4], "fingerprint_seed");
}

TEST(Dispatch, CallsReplyBeforeReturningTasksFromTheRuntime) {
    // A task command whose state is missing still answers, from its task, after the handler returned.
    desktop::AppHandle bare;
    // `m` guards `reply` and `replied_on`, which the sink writes from another thread; `cv` wakes
    // the test once they are set.
    std::mutex m;
    std::condition_variable cv;
    std::optional<desktop::InvokeReply> reply;
    std::thread::id replied_on;
    desktop::ReplySink sink([&](desktop::InvokeReply r) {
        std::lock_guard lock(m);
        reply = std::move(r);
        replied_on = std::this_thread::get_id();
        cv.notify_all();
    });
    desktop::Invoke call{"engine_ensure", base::json::parse("{}").value(), sink, "main", {}};
    std::unique_lock lock(m);  // the task cannot reply before the handler has returned
    // The sink has to take `m`, which this thread holds, so the empty `reply` checked next does
    // not depend on timing. A reply sent from inside the handler on this thread would lock `m`
    // twice, which `std::mutex` does not allow.
    ASSERT_TRUE(commands::invoke_handler(bare, call));
    EXPECT_FALSE(reply.has_value());
    // Waiting releases `m`, and only then can the task deliver its reply. The 30 seconds turn a
    // reply that never comes into a failed test instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return reply.has_value(); }));
    // `wait_for` returns with `m` locked again, so these reads cannot overlap with the sink's
    // writes.
    EXPECT_NE(replied_on, std::this_thread::get_id());
    EXPECT_FALSE(reply->ok);
    auto text = nlohmann::json::parse(reply->json);
    ASSERT_TRUE(text.is_string());
    EXPECT_NE(text.get<std::string>().find("`analytics`"), std::string::npos) << text;

    std::thread::id call_thread;
    // No lock is needed because this sink runs on the calling thread. A default thread id equals
    // that of no running thread, so a sink that was not called would fail the check below.
    desktop::ReplySink call_sink([&](desktop::InvokeReply) { call_thread = std::this_thread::get_id(); });
    desktop::Invoke sync{"binary_status", base::json::parse("{}").value(), call_sink, "main", {}};
    ASSERT_TRUE(commands::invoke_handler(bare, sync));
    EXPECT_EQ(call_thread, std::this_thread::get_id()) << "a call replies on the delivering thread, before returning";
}

TEST(Dispatch, ACallWhoseWorkThrowsIsAnsweredWithAFailure) {
    using namespace std::chrono_literals;
    // Each case carries a command built on the spot with `task` or `call`; none of them is in the
    // command table.
    struct Case {
        commands::Command command;
        std::string_view answer;
        std::string_view why;
    };
    const Case cases[] = {
        {commands::task("throws_at_once", {}, []() -> desktop::Task<Result<bool>> {
             // The `co_return` after the throw is never reached, but it makes the lambda a
             // coroutine. Without it the exception would come from an ordinary function call
             // instead of from a running task.
             throw std::bad_alloc();
             co_return true;
         }),
         "command throws_at_once failed: out of memory", "a task out of memory before it waits"},
        {commands::task("throws_after_waiting", {}, []() -> desktop::Task<void> {
             // The sleep suspends the task, so the exception is thrown after it resumes, not
             // during its first run.
             co_await desktop::sleep(1ms);
             // The answer does not contain this text: `bad_alloc` is answered as "out of memory"
             // and this error with a general phrase.
             throw std::runtime_error("what the call carried");
         }),
         "command throws_after_waiting failed: an unexpected error", "a task that throws after waiting; its text is only logged"},
        {commands::task("blocking_throws", {}, []() -> desktop::Task<Result<std::string>> {
             // The return type is spelled out because a lambda that only throws would be deduced
             // as `void`. The exception passes from the blocking work through the `co_await` into
             // the task and gets the same answer as one thrown there directly.
             auto work = []() -> std::string { throw std::bad_alloc(); };
             auto text = co_await desktop::spawn_blocking(std::move(work));
             co_return text;
         }),
         "command blocking_throws failed: out of memory", "a task whose blocking work runs out of memory"},
        {commands::call("call_throws", {}, []() -> Result<bool> { throw std::bad_alloc(); }),
         "command call_throws failed: out of memory", "a call out of memory, on the delivering thread"},
    };
    desktop::AppHandle app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The box is shared with the sink through a `shared_ptr`, so a reply that arrives after a
        // failed assertion has ended the test still finds its mutex and vector alive.
        struct Box {
            std::mutex m;
            std::condition_variable cv;
            std::vector<desktop::InvokeReply> replies;
        };
        auto box = std::make_shared<Box>();
        desktop::ReplySink sink([box](desktop::InvokeReply r) {
            std::lock_guard lock(box->m);
            box->replies.push_back(std::move(r));
            box->cv.notify_all();
        });
        // This stands in for `invoke_handler`, which could not find these names in the table.
        // Returning true marks the call as handled, so `deliver` does not add its own answer for
        // an unknown name.
        auto handler = [&c](const desktop::AppHandle& app, desktop::Invoke& call) {
            c.command.dispatch(app, call);
            return true;
        };
        desktop::deliver(app, handler, desktop::Invoke{std::string(c.command.name), base::json::parse("{}").value(), sink, "main", {}});
        std::unique_lock lock(box->m);
        // The predicate is tested before any waiting, so a reply that came before the lock was
        // taken, as from `call_throws` on this thread, is not missed.
        ASSERT_TRUE(box->cv.wait_for(lock, 30s, [&] { return !box->replies.empty(); })) << "never answered";
        ASSERT_EQ(box->replies.size(), 1u);
        EXPECT_FALSE(box->replies[0].ok);
        // The parsed reply equals a plain string, so an exception is answered in the form of a
        // layer failure and not as an ApiError object.
        EXPECT_EQ(nlohmann::json::parse(box->replies[0].json), c.answer);
    }
    // `engine_ensure` is a task, so any reply shows that the runtime survived the exceptions. It
    // fails because this app manages no state.
    auto after = testsupport::invoke(app, "engine_ensure");
    ASSERT_TRUE(after.reply) << "the runtime goes on answering";
    EXPECT_FALSE(after.reply->ok);
}

TEST(Dispatch, TheTableKeepsTheCatalogueOrderAndTheTenTasks) {
    // The full catalogue; commands of other modules may still be missing from the table.
    const std::vector<std::string_view> catalogue = {
        "profiles_list", "profile_create", "profile_update", "profile_set_notes", "profile_set_geo_timezone",
        "profile_set_languages", "profile_set_proxy", "profile_set_mcp_enabled", "profile_clone", "profiles_reorder",
        "profile_delete", "profile_delete_many", "statuses_list", "tags_list", "tag_create", "tag_update",
        "tag_delete", "profile_tags_all", "profiles_add_tags", "profiles_remove_tags", "profiles_set_status",
        "profile_set_cookies", "profile_set_origins", "profiles_import", "profile_clear_cookies",
        "profile_cookies_count", "profile_start", "profile_stop", "stop_all", "profiles_running", "binary_status",
        "engine_ensure", "check_proxy", "preview_languages", "proxies_list", "proxy_create", "proxy_update",
        "proxy_delete", "proxies_import", "proxy_usage", "proxy_rotate_ip", "mcp_preflight", "mcp_set_enabled",
        "mcp_setup", "mcp_status", "app_version", "track"};
    // These names must run as tasks, and every other command in the table must run as a call.
    const std::set<std::string_view> tasks = {"profile_delete", "profile_delete_many", "profiles_import",
                                              "profile_start", "profile_stop", "stop_all", "engine_ensure",
                                              "check_proxy", "proxy_rotate_ip", "mcp_setup"};
    // `next` is the catalogue position just after the last match, and each search starts there.
    // After `tag_create` at index 14 it is 15, so a second `tag_create` or a late `tags_list`
    // (index 13) is not found. Catalogue names absent from the table are simply skipped.
    std::size_t next = 0;
    for (const auto& command : commands::command_table()) {
        SCOPED_TRACE(std::string(command.name));
        auto at = std::find(catalogue.begin() + static_cast<std::ptrdiff_t>(next), catalogue.end(), command.name);
        ASSERT_NE(at, catalogue.end()) << "unknown, repeated or out of order";
        next = static_cast<std::size_t>(at - catalogue.begin()) + 1;
        // The equality works in both directions: a listed task that runs as a call fails, and so
        // does a call that runs as a task.
        EXPECT_EQ(command.runs == commands::Runs::Task, tasks.contains(command.name));
        // Addresses are compared, so `find_command` must return the table's own entry and not a
        // copy or another entry of the same name.
        EXPECT_EQ(commands::find_command(command.name), &command);
    }
}
