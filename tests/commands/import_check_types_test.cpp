// The typed descriptions of the proxy-check input and the import records: the
// shapes the user interface's bindings are generated from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/types.hpp"
#include "commands/import.hpp"
#include "commands/proxy_check.hpp"

using catalogue::Primitive;
using catalogue::TypeExpr;

namespace {

// The module the command records are looked up in. ProfileInput is recorded under a different one.
constexpr std::string_view MODULE = "radivedodere_roz::commands";

// "name:type" per field, "?" after a field that may be left out.
std::vector<std::string> fields_of(const catalogue::TypeCollection& types, std::string_view name) {
    const auto* named = types.find(MODULE, name);
    // A type that was never recorded gives a one-element list, so the comparison fails with a
    // readable text and no null pointer is followed.
    if (!named) return {"not recorded"};
    std::vector<std::string> out;
    // The lambda gets itself as an argument because it cannot name itself in its own body. A
    // nullable type needs the recursion: it describes its inner type first, so a nullable Int64
    // becomes int64|null.
    auto type = [](const TypeExpr& t, auto& self) -> std::string {
        if (auto* p = std::get_if<Primitive>(&t.kind)) {
            switch (*p) {
                case Primitive::Int64: return "int64";
                case Primitive::Uint16: return "uint16";
                case Primitive::Usize: return "usize";
                case Primitive::Text: return "text";
                // Primitives that no expected row uses share one word, so a field that changes to
                // one of them still shows up as a difference.
                default: return "other";
            }
        }
        if (auto* n = std::get_if<TypeExpr::Nullable>(&t.kind)) return self(*n->inner, self) + "|null";
        // The name alone, without its module, which is why the module of ProfileInput is checked
        // separately at the end of the test.
        if (auto* r = std::get_if<TypeExpr::Ref>(&t.kind)) return r->name;
        return "list";
    };
    // Nullable and optional are separate marks: username is text|null and must be present, while
    // proxy_id is int64|null? and may be null or left out.
    for (const auto& f : std::get<catalogue::StructShape>(named->shape).fields)
        out.push_back(f.name + ":" + type(f.type, type) + (f.optional ? "?" : ""));
    return out;
}

}  // namespace

TEST(CommandTypes, ProxyCheckInputAndTheImportRecords) {
    catalogue::TypeCollection types;
    // The calls are made for their effect on the shared collection, so the returned references are
    // dropped.
    commands::ProxyCheckInput::type_reference(types);
    commands::ProfileImportItem::type_reference(types);
    commands::ImportReport::type_reference(types);
    struct Case {
        std::string_view name;
        std::vector<std::string> fields;
        std::string_view doc_start;
        std::string_view why;
    };
    const Case cases[] = {
        {"ProxyCheckInput",
         {"scheme:text", "host:text", "port:uint16", "username:text|null", "password:text|null", "proxy_id:int64|null?"},
         " Proxy connection to test.", "only proxy_id may be left out; the port is 16 bits wide"},
        {"ProfileImportItem", {"input:ProfileInput", "cookies_json:text|null", "origins_json:text|null"},
         " One profile to bulk-import:", "the profile input is a reference"},
        {"ImportReport", {"created:usize", "cookie_failures:usize"}, " Outcome of a bulk import:", "two counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fields_of(types, c.name), c.fields);
        EXPECT_TRUE(types.find(MODULE, c.name)->doc.starts_with(c.doc_start)) << types.find(MODULE, c.name)->doc;
    }
    EXPECT_TRUE(types.contains("radivedodere_roz::store::profile", "ProfileInput")) << "reached through the item";
    // Three types are asked for and ProfileInput comes in through ProfileImportItem, 3 + 1 = 4. A
    // further type recorded on the way would change the count.
    EXPECT_EQ(types.size(), 4u);
    const auto* input = types.find(MODULE, "ProxyCheckInput");
    EXPECT_EQ(std::get<catalogue::StructShape>(input->shape).fields.back().doc,
              " Library proxy id to persist the result against (so it survives restarts).\n"
              " `None` for an unsaved editor line — that check is not cached.");
}
