// The catalogue against what it describes: the dispatcher's command table,
// the argument keys the invoke handler reads, the records' JSON as the
// replies write it, and the readers of the input records.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "catalogue/type_of.hpp"
#include "command_catalogue/catalogue.hpp"
#include "commands/proxies.hpp"
#include "commands/reply.hpp"
#include "commands/table.hpp"
#include "engine/binary.hpp"
#include "engine/bootstrap/progress.hpp"
#include "proxy_check/result.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"
#include "store/record.hpp"
#include "store/tag.hpp"
#include "support/invoke_support.hpp"

using catalogue::Primitive;
using catalogue::ResultKind;
using catalogue::TypeExpr;
using Json = nlohmann::ordered_json;

namespace {

// A type expression in the notation of the catalogue's own tables.
std::string spell(const TypeExpr& t) {
    if (const auto* p = std::get_if<Primitive>(&t.kind)) {
        switch (*p) {
            case Primitive::Int64: return "int64";
            case Primitive::Uint16: return "uint16";
            case Primitive::Uint64: return "uint64";
            case Primitive::Usize: return "usize";
            case Primitive::F64: return "f64";
            case Primitive::Bool: return "bool";
            case Primitive::Text: return "text";
            case Primitive::Null: return "null";
        }
    }
    if (const auto* n = std::get_if<TypeExpr::Nullable>(&t.kind)) {
        auto inner = spell(*n->inner);
        return inner.find(' ') == std::string::npos ? inner + "?" : "(" + inner + ")?";
    }
    if (const auto* l = std::get_if<TypeExpr::List>(&t.kind)) return "list of " + spell(*l->inner);
    return std::get<TypeExpr::Ref>(t.kind).name;
}

// "name(arg: type, two_words [twoWords]: type) -> R[type]", as the catalogue's table lists a command.
std::string spell(const catalogue::CommandDescription& c) {
    std::string out = c.name + "(";
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        const auto& a = c.arguments[i];
        if (i) out += ", ";
        out += a.name;
        if (a.key != a.name) out += " [" + a.key + "]";
        out += ": " + spell(a.type);
    }
    out += ") -> ";
    switch (c.result_kind) {
        case ResultKind::Result: return out + "R[" + spell(c.result) + "]";
        case ResultKind::Value: return out + "value " + spell(c.result);
        case ResultKind::None: return out + "none";
    }
    return out;
}

const catalogue::CommandDescription* find(const std::vector<catalogue::CommandDescription>& all, std::string_view name) {
    for (const auto& c : all)
        if (c.name == name) return &c;
    return nullptr;
}

bool is_nullable(const TypeExpr& t) { return std::holds_alternative<TypeExpr::Nullable>(t.kind); }

// Every way `value` departs from `type`: member keys and their order, null
// only where the type is nullable, the JSON kind of every value.
void conform(const Json& value, const TypeExpr& type, const catalogue::TypeCollection& types, const std::string& at,
             std::vector<std::string>& problems) {
    auto problem = [&](const std::string& what) { problems.push_back(at + ": " + what + ", got " + value.dump()); };
    if (const auto* n = std::get_if<TypeExpr::Nullable>(&type.kind)) {
        if (!value.is_null()) conform(value, *n->inner, types, at, problems);
        return;
    }
    if (const auto* l = std::get_if<TypeExpr::List>(&type.kind)) {
        if (!value.is_array()) return problem("expected an array");
        for (std::size_t i = 0; i < value.size(); ++i)
            conform(value[i], *l->inner, types, at + "[" + std::to_string(i) + "]", problems);
        return;
    }
    if (const auto* p = std::get_if<Primitive>(&type.kind)) {
        bool fits = false;
        switch (*p) {
            case Primitive::Int64: fits = value.is_number_integer(); break;
            case Primitive::Uint16: fits = value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535; break;
            case Primitive::Uint64:
            case Primitive::Usize: fits = value.is_number_unsigned(); break;
            case Primitive::F64: fits = value.is_number(); break;
            case Primitive::Bool: fits = value.is_boolean(); break;
            case Primitive::Text: fits = value.is_string(); break;
            case Primitive::Null: fits = value.is_null(); break;
        }
        if (!fits) problem("expected " + spell(type));
        return;
    }
    const auto& ref = std::get<TypeExpr::Ref>(type.kind);
    const auto* named = types.find(ref.module, ref.name);
    if (!named) return problem("type " + ref.name + " is not registered");
    if (const auto* e = std::get_if<catalogue::EnumShape>(&named->shape)) {
        for (const auto& v : e->variants)
            if (value == v.name) return;
        return problem("expected a variant of " + ref.name);
    }
    const auto& fields = std::get<catalogue::StructShape>(named->shape).fields;
    if (!value.is_object()) return problem("expected an object " + ref.name);
    std::vector<std::string> keys, names;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    for (const auto& f : fields) names.push_back(f.name);
    if (keys != names) return problem("members of " + ref.name + " not its fields in order");
    for (const auto& f : fields) conform(value[f.name], f.type, types, at + "." + f.name, problems);
}

// The reply text the dispatcher writes for `value`, checked against T's description.
template <class T>
std::vector<std::string> wire_problems(const T& value) {
    catalogue::TypeCollection types;
    auto type = catalogue::type_of<T>(types);
    std::vector<std::string> problems;
    conform(Json::parse(commands::reply::text(value)), type, types, "$", problems);
    return problems;
}

}  // namespace

TEST(CommandCatalogue, DescribesEveryCommandOfTheDispatcherTableInItsOrder) {
    catalogue::TypeCollection types;
    auto described = command_catalogue::export_(types);
    auto table = commands::command_table();
    ASSERT_EQ(described.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& c = described[i];
        const auto& t = table[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, t.name);
        EXPECT_EQ(commands::find_command(c.name), &t) << "the dispatcher serves it under this name";
        EXPECT_EQ(c.asynchronous, t.runs == commands::Runs::Task);
        std::vector<std::string> keys, declared;
        for (const auto& p : t.params)
            if (p.kind == commands::ParamKind::Json) declared.push_back(p.key);
        for (const auto& a : c.arguments) keys.push_back(a.key);
        EXPECT_EQ(keys, declared);
        auto kind = t.answers == commands::Answers::Result  ? ResultKind::Result
                    : t.answers == commands::Answers::Value ? ResultKind::Value
                                                            : ResultKind::None;
        EXPECT_EQ(c.result_kind, kind);
    }
    std::set<std::string> names;
    for (const auto& c : described) EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
}

// The catalogue's own table, row by row and in its order. A command not built
// yet is passed over; once all 47 are in the table, none may be missing.
TEST(CommandCatalogue, CommandsReadAsTheirTableRows) {
    catalogue::TypeCollection types;
    auto described = command_catalogue::export_(types);
    struct Case { std::string_view name; std::string_view spelled; std::string_view why; };
    const Case cases[] = {
        {"profiles_list", "profiles_list() -> R[list of Profile]", "the store is managed state, not an argument; a reply written as text is described as its value"},
        {"profile_create", "profile_create(input: ProfileInput) -> R[Profile]", "a record argument"},
        {"profile_update", "profile_update(id: int64, input: ProfileInput) -> R[Profile]", ""},
        {"profile_set_notes", "profile_set_notes(id: int64, notes: text?) -> R[null]", "a nullable argument; nothing on success is null"},
        {"profile_set_geo_timezone", "profile_set_geo_timezone(id: int64, timezone: text) -> R[null]", ""},
        {"profile_set_languages", "profile_set_languages(id: int64, languages: text) -> R[null]", ""},
        {"profile_set_proxy", "profile_set_proxy(id: int64, proxy_id [proxyId]: int64?) -> R[null]", "a two-word name has a camelCase key"},
        {"profile_set_mcp_enabled", "profile_set_mcp_enabled(id: int64, enabled: bool) -> R[Profile]", ""},
        {"profile_clone", "profile_clone(id: int64, count: int64) -> R[list of Profile]", ""},
        {"profiles_reorder", "profiles_reorder(ids: list of int64) -> R[null]", ""},
        {"profile_delete", "async profile_delete(id: int64) -> R[null]", ""},
        {"profile_delete_many", "async profile_delete_many(ids: list of int64) -> R[null]", ""},
        {"statuses_list", "statuses_list() -> R[list of Status]", ""},
        {"tags_list", "tags_list() -> R[list of Tag]", ""},
        {"tag_create", "tag_create(name: text, color: text) -> R[Tag]", ""},
        {"tag_update", "tag_update(id: int64, name: text, color: text) -> R[Tag]", ""},
        {"tag_delete", "tag_delete(id: int64) -> R[null]", ""},
        {"profile_tags_all", "profile_tags_all() -> R[list of ProfileTagLink]", ""},
        {"profiles_add_tags", "profiles_add_tags(ids: list of int64, tag_ids [tagIds]: list of int64) -> R[null]", ""},
        {"profiles_remove_tags", "profiles_remove_tags(ids: list of int64, tag_ids [tagIds]: list of int64) -> R[null]", ""},
        {"profiles_set_status", "profiles_set_status(ids: list of int64, status_id [statusId]: int64?) -> R[null]", ""},
        {"profile_set_cookies", "profile_set_cookies(id: int64, json: text) -> R[usize]", "a count is an unsigned size"},
        {"profile_set_origins", "profile_set_origins(id: int64, json: text) -> R[usize]", ""},
        {"profiles_import", "async profiles_import(items: list of ProfileImportItem) -> R[ImportReport]", ""},
        {"profile_clear_cookies", "profile_clear_cookies(id: int64) -> R[null]", ""},
        {"profile_cookies_count", "profile_cookies_count(id: int64) -> R[usize]", ""},
        {"profile_start", "async profile_start(id: int64) -> R[null]", "the application handle, store and supervisor are not arguments"},
        {"profile_stop", "async profile_stop(id: int64) -> R[null]", ""},
        {"stop_all", "async stop_all() -> R[null]", "managed state only"},
        {"profiles_running", "profiles_running() -> R[list of RunningInfo]", "managed state only"},
        {"binary_status", "binary_status() -> value BinaryStatus", "a body that cannot fail answers plainly"},
        {"engine_ensure", "async engine_ensure() -> R[BinaryStatus]", "the application handle and the analytics handle are not arguments"},
        {"check_proxy", "async check_proxy(input: ProxyCheckInput) -> R[ProxyCheckResult]", ""},
        {"preview_languages", "preview_languages(country_code [countryCode]: text?, locale: text?) -> value (list of text)?", "a plain value that may be null"},
        {"proxies_list", "proxies_list() -> R[list of Proxy]", ""},
        {"proxy_create", "proxy_create(input: ProxyInput) -> R[Proxy]", ""},
        {"proxy_update", "proxy_update(id: int64, input: ProxyInput) -> R[Proxy]", ""},
        {"proxy_delete", "proxy_delete(id: int64) -> R[null]", ""},
        {"proxies_import", "proxies_import(inputs: list of ProxyInput) -> R[list of Proxy]", "a list of a record argument"},
        {"proxy_usage", "proxy_usage() -> R[list of ProxyUsage]", ""},
        {"proxy_rotate_ip", "async proxy_rotate_ip(url: text) -> R[text]", ""},
        {"mcp_preflight", "mcp_preflight() -> value McpPreflight", ""},
        {"mcp_set_enabled", "mcp_set_enabled(enabled: bool) -> R[null]", ""},
        {"mcp_setup", "async mcp_setup(code: bool, desktop: bool) -> value McpSetupResult", "the tools run as a task, off the thread that delivers calls"},
        {"mcp_status", "mcp_status() -> R[list of McpProfileStatus]", "managed state only"},
        {"app_version", "app_version() -> value text", "the application handle only"},
        {"track", "track(name: text, props: text?) -> none", "no result at all"},
    };
    std::size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + std::string(c.why));
        const auto* d = find(described, c.name);
        ASSERT_TRUE(d) << "the table has every command";
        EXPECT_EQ((d->asynchronous ? "async " : "") + spell(*d), c.spelled);
        ASSERT_LT(next, described.size());
        EXPECT_EQ(described[next].name, c.name) << "catalogue order";
        ++next;
    }
    EXPECT_EQ(next, described.size()) << "every command of the table is one of the catalogue's";
    // The commands reach 18 named types; the events' payloads add the other four.
    const auto complete = command_catalogue::build();
    std::string names;
    for (const auto* t : complete.types.all()) names += t->name + " ";
    EXPECT_EQ(complete.types.size(), 22u) << "the named types of the complete catalogue: " << names;

    EXPECT_EQ(find(described, "profile_set_notes")->doc,
              " Update just the free-text notes of one profile (inline edit from the list).");
    EXPECT_EQ(find(described, "profile_set_geo_timezone")->doc,
              " Cache the proxy-matched IANA timezone for an \"Auto\" (no explicit timezone)\n"
              " profile, so the list can show a timezone before the first launch. A runtime\n"
              " display cache, not a user edit — does not bump the profile version.");
    EXPECT_EQ(find(described, "profiles_list")->doc, "") << "a command without a doc comment";
}

// The invoke handler itself names, for a call without arguments, the first
// argument the catalogue lists as required: the keys are the ones it reads.
// A command whose managed state the test application does not hold answers
// that first, before any key is read; it is passed over.
TEST(CommandCatalogue, TheInvokeHandlerReadsTheKeysTheCatalogueLists) {
    testsupport::CommandApp app;
    catalogue::TypeCollection types;
    int checked = 0;
    for (const auto& c : command_catalogue::export_(types)) {
        const catalogue::Argument* required = nullptr;
        for (const auto& a : c.arguments)
            if (!required && !is_nullable(a.type)) required = &a;
        if (!required) continue;
        SCOPED_TRACE(c.name);
        auto out = app.call(c.name, "{}");
        ASSERT_TRUE(out.handled);
        ASSERT_TRUE(out.reply);
        EXPECT_FALSE(out.reply->ok);
        ASSERT_TRUE(out.reply->value.is_string()) << out.reply->text;
        auto text = out.reply->value.get<std::string>();
        bool unmanaged = false;
        for (const auto& p : commands::find_command(c.name)->params)
            unmanaged = unmanaged || (p.kind == commands::ParamKind::State && text == commands::state_not_managed(c.name, p.name));
        if (unmanaged) continue;
        EXPECT_NE(text.find("`" + required->key + "`"), std::string::npos) << text;
        EXPECT_NE(text.find("missing required key"), std::string::npos) << text;
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

TEST(CommandCatalogue, EveryNamedTypeReachedIsRegistered) {
    auto c = command_catalogue::build();
    std::vector<std::string> missing;
    std::function<void(const TypeExpr&, const std::string&)> walk = [&](const TypeExpr& t, const std::string& at) {
        if (const auto* n = std::get_if<TypeExpr::Nullable>(&t.kind)) return walk(*n->inner, at);
        if (const auto* l = std::get_if<TypeExpr::List>(&t.kind)) return walk(*l->inner, at);
        if (const auto* r = std::get_if<TypeExpr::Ref>(&t.kind))
            if (!c.types.find(r->module, r->name)) missing.push_back(at + ": " + r->module + "::" + r->name);
    };
    for (const auto& cmd : c.commands) {
        for (const auto& a : cmd.arguments) walk(a.type, cmd.name + "." + a.name);
        walk(cmd.result, cmd.name + " result");
    }
    for (const auto& [name, entry] : c.events.entries()) walk(entry.payload, name);
    for (const auto* type : c.types.all())
        if (const auto* s = std::get_if<catalogue::StructShape>(&type->shape))
            for (const auto& f : s->fields) walk(f.type, type->name + "." + f.name);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);

    EXPECT_NE(c.types.find("radivedodere_roz::error", "ErrorCode"), nullptr)
        << "reached through the inline ApiError of every command that can fail";
    ASSERT_EQ(c.events.entries().count("engine-progress"), 1u);
    EXPECT_EQ(spell(c.events.entries().at("engine-progress").payload), "EngineProgress");
}

TEST(CommandCatalogue, RecordsOnTheWireAgreeWithTheirDescriptions) {
    using store::profile::Profile;
    using store::proxy::Proxy;
    Profile full{.id = 7, .uuid = "u", .version = 2, .name = "n", .fingerprint_seed = 12345, .proxy_id = 3,
                 .timezone = "Europe/Kyiv", .locale = "uk-UA", .webrtc_mode = "real", .webrtc_ip = "1.2.3.4",
                 .window_w = 1, .window_h = 2, .created_at = 3, .updated_at = 4, .position = -1, .notes = "x",
                 .account_login = "l", .account_platform = "facebook", .status_id = 1, .account_password = "p",
                 .languages = "uk", .geo_timezone = "Europe/Kyiv", .user_agent = "ua", .account_token = "t",
                 .mcp_enabled = true};
    Proxy proxy;
    proxy.username = "u";
    proxy.rotate_url = "http://127.0.0.1/";
    proxy.last_check_at = 5;
    proxy_check::ProxyCheckResult check;
    check.success = true;
    check.ip = "1.2.3.4";
    check.asn = 13335;
    check.latitude = 50.45;
    check.longitude = 30.5;

    struct Case { std::vector<std::string> problems; std::string_view why; };
    const Case cases[] = {
        {wire_problems(Profile{}), "a profile with every nullable field absent writes them as null"},
        {wire_problems(full), "a profile with every field set"},
        {wire_problems(std::vector<Profile>{full, Profile{}}), "a list of profiles"},
        {wire_problems(Proxy{}), "a proxy, nothing optional set"},
        {wire_problems(proxy), "a proxy with credentials, rotation link and a check time"},
        {wire_problems(store::tag::Status{}), "a workflow status"},
        {wire_problems(store::tag::Tag{}), "a tag"},
        {wire_problems(store::tag::ProfileTagLink{1, 2}), "a profile-tag link"},
        {wire_problems(commands::ProxyUsage{1, 3}), "a usage count, written by its own writer"},
        {wire_problems(engine::binary::BinaryStatus{}), "no engine found: the path is null"},
        {wire_problems(engine::bootstrap::EngineProgress{"downloading", 10, 20}), "the engine-progress payload"},
        {wire_problems(proxy_check::ProxyCheckResult{}), "a failed check: fourteen nulls"},
        {wire_problems(check), "a check with numbers and coordinates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(c.problems.empty()) << ::testing::PrintToString(c.problems);
    }
}

// An input record's description against its reader: an object with only the
// fields that may not be absent (nullable ones as null) reads, and each
// non-nullable one of them is indeed required.
TEST(CommandCatalogue, InputDescriptionsAgreeWithTheirReaders) {
    auto sample = [](const TypeExpr& t) -> Json {
        if (is_nullable(t)) return nullptr;
        if (std::holds_alternative<TypeExpr::List>(t.kind)) return Json::array();
        switch (std::get<Primitive>(t.kind)) {
            case Primitive::Bool: return true;
            case Primitive::Text: return "x";
            default: return 1;
        }
    };
    auto check = [&](auto reader, const TypeExpr& type, const catalogue::TypeCollection& types) {
        const auto& ref = std::get<TypeExpr::Ref>(type.kind);
        SCOPED_TRACE(ref.name);
        const auto& fields = std::get<catalogue::StructShape>(types.find(ref.module, ref.name)->shape).fields;
        Json minimal = Json::object();
        for (const auto& f : fields)
            if (!f.optional) minimal[f.name] = sample(f.type);
        auto read = [&](const Json& j) {
            auto doc = base::json::parse(j.dump());
            EXPECT_TRUE(doc.has_value());
            return reader(store::record::Source(*doc)).has_value();
        };
        EXPECT_TRUE(read(minimal)) << minimal.dump();
        for (const auto& f : fields) {
            if (f.optional || is_nullable(f.type)) continue;
            auto without = minimal;
            without.erase(f.name);
            EXPECT_FALSE(read(without)) << f.name << " is described as required";
        }
    };
    catalogue::TypeCollection types;
    check(&store::profile::ProfileInput::from_json, store::profile::ProfileInput::type_reference(types), types);
    check(&store::proxy::ProxyInput::from_json, store::proxy::ProxyInput::type_reference(types), types);
}

// The event part mounted as the application's registry is what typed emits resolve their names through.
TEST(CommandCatalogue, MountedEventsNameEveryPayloadForTypedEmits) {
    auto c = command_catalogue::build();
    for (const auto& [name, entry] : c.events.entries()) {
        SCOPED_TRACE(name);
        const auto& ref = std::get<TypeExpr::Ref>(entry.payload.kind);
        const auto* found = c.events.name_for(ref.module, ref.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, name);
        EXPECT_NE(c.types.find(ref.module, ref.name), nullptr);
    }

    desktop::AppHandle app;
    app.manage(std::move(c.events));
    std::vector<std::pair<std::string, std::string>> seen;
    app.listen_any([&](std::string_view event, const Json& payload) { seen.emplace_back(event, payload.dump()); });
    engine::bootstrap::emit(app, "extracting", 5, 9);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "engine-progress");
    EXPECT_EQ(seen[0].second, R"({"stage":"extracting","downloaded":5,"total":9})");
}
