/*
 * Pins down the JSON and type descriptions of the store's records: how they are written, how
 * strictly they are read, and how they are registered by name. Reading tests send text through
 * parse() into a document and then into from_json, and compare either the resulting fields or the
 * exact error message. Records may arrive as an object or as an array in field order, and the two
 * forms treat missing values differently. ProxyInput refuses a repeated known key while
 * ProfileInput keeps the last value, which is why the source must still know about repeats.
 */
#include <gtest/gtest.h>

#include "base/fields.hpp"
#include "base/json.hpp"
#include "catalogue/types.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"
#include "store/record.hpp"
#include "store/tag.hpp"

#include <type_traits>

using store::profile::Profile;
using store::profile::ProfileInput;
using store::proxy::Proxy;
using store::proxy::ProxyInput;
using store::record::Source;
using Json = nlohmann::json;

// Records are read from the strict reader's document only: a value of the plain
// parser, which has lost its repeated keys, does not compile as a source.
static_assert(!std::is_constructible_v<Source, const Json&>);
// Taking the address works only while from_json is a single, non-overloaded function.
static_assert(!std::is_invocable_v<decltype(&ProxyInput::from_json), const Json&>);
// The positive counterpart: without it, the check above would also hold if from_json accepted no
// document at all.
static_assert(std::is_invocable_v<decltype(&ProxyInput::from_json), const base::json::Document&>);

namespace {

// Bad test text is recorded as a failure and replaced by a null document, so the caller still has
// something to read.
base::json::Document parse(std::string_view text) {
    auto doc = base::json::parse(text);
    EXPECT_TRUE(doc) << text;
    return doc ? std::move(*doc) : base::json::parse("null").value();
}

std::string message(const Result<ProxyInput>& r) { return r ? "ok" : r.error().payload(); }

// The reader's message, or "ok".
template <class R>
std::string outcome(std::string_view text) {
    auto r = R::from_json(parse(text));
    return r ? "ok" : r.error().payload();
}

}  // namespace

// The dumped text is compared, so the order of the keys counts as well as the values. Fields not
// set above show their defaults: absent optionals are written as null instead of being dropped,
// and the window is 1280 by 800.
TEST(RecordJson, ProfileWritesEveryFieldInOrderWithNulls) {
    Profile p;
    p.id = 7;
    p.uuid = "u";
    p.name = "Shop \"1\"";
    p.fingerprint_seed = 12345;
    p.account_token = "tok";
    p.mcp_enabled = true;
    EXPECT_EQ(base::record_json(p).dump(),
              R"({"id":7,"uuid":"u","version":1,"name":"Shop \"1\"","fingerprint_seed":12345,"proxy_id":null,)"
              R"("timezone":null,"locale":null,"webrtc_mode":"real","webrtc_ip":null,"window_w":1280,"window_h":800,)"
              R"("created_at":0,"updated_at":0,"position":0,"notes":null,"account_login":null,"account_platform":null,)"
              R"("status_id":null,"account_password":null,"languages":null,"geo_timezone":null,"user_agent":null,)"
              R"("account_token":"tok","mcp_enabled":true})");
}

TEST(RecordJson, ProxyWritesEveryFieldInOrderWithNulls) {
    // Values are given by position, so a reordered member of Proxy changes what this test builds.
    // The check result is a plain string that happens to hold JSON, hence the escaped quotes in
    // the output instead of a nested object.
    Proxy p{3, "u", 2, "n", "socks5", "h", 1080, "user", std::nullopt, std::nullopt, 0, 5, 6, "DE", R"({"ok":true})", 9};
    EXPECT_EQ(base::record_json(p).dump(),
              R"({"id":3,"uuid":"u","version":2,"name":"n","scheme":"socks5","host":"h","port":1080,"username":"user",)"
              R"("password":null,"rotate_url":null,"position":0,"created_at":5,"updated_at":6,"country":"DE",)"
              R"("last_check_result":"{\"ok\":true}","last_check_at":9})");
}

// In object form only the name is required, and unknown keys such as "x" are ignored.
TEST(RecordReader, ProfileInputObjectForm) {
    auto only_name = ProfileInput::from_json(parse(R"({"name":"a"})"));
    ASSERT_TRUE(only_name);
    ProfileInput expected;
    expected.name = "a";
    EXPECT_EQ(*only_name, expected);
    EXPECT_EQ(only_name->webrtc_mode, "real");
    EXPECT_EQ(only_name->window_w, 1280);
    EXPECT_EQ(only_name->window_h, 800);

    auto full = ProfileInput::from_json(parse(
        R"({"name":"b","proxy_id":3,"status_id":null,"tag_ids":[1,2],"fingerprint_seed":-4,"window_w":10,"notes":"n","x":{}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->proxy_id, 3);
    EXPECT_EQ(full->status_id, std::nullopt);
    EXPECT_EQ(full->tag_ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(full->fingerprint_seed, -4);
    EXPECT_EQ(full->window_w, 10);
    EXPECT_EQ(full->notes, "n");

    auto repeated = ProfileInput::from_json(parse(R"({"name":"first","name":"last"})"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->name, "last");
    // Keys must match exactly. The camel-case spellings count as unknown keys, so both fields keep
    // their defaults without any error.
    auto camel = ProfileInput::from_json(parse(R"({"name":"c","tagIds":[5],"proxyId":4})"));
    ASSERT_TRUE(camel);
    EXPECT_TRUE(camel->tag_ids.empty());
    EXPECT_EQ(camel->proxy_id, std::nullopt);

    struct Case { std::string_view json; std::string_view message; };
    // A default applies to a missing key, not to an explicit null: "window_w":null is refused
    // although leaving it out gives 1280. The integer 9223372036854775808 is one more than the
    // largest i64, so it is reported as an invalid value, not as an invalid type.
    const Case cases[] = {
        {R"({})", "missing field `name`"},
        {R"({"proxy_id":1})", "missing field `name`"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":"a","webrtc_mode":null})", "invalid type: null, expected a string"},
        {R"({"name":"a","window_w":null})", "invalid type: null, expected i64"},
        {R"({"name":"a","window_w":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"name":"a","window_h":"800"})", "invalid type: string \"800\", expected i64"},
        {R"({"name":"a","tag_ids":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"a","tag_ids":[1,"2"]})", "invalid type: string \"2\", expected i64"},
        {R"({"name":"a","proxy_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {R"("abc")", "invalid type: string \"abc\", expected struct ProfileInput"},
        {R"(12)", "invalid type: integer `12`, expected struct ProfileInput"},
        {R"(true)", "invalid type: boolean `true`, expected struct ProfileInput"},
        {R"(null)", "invalid type: null, expected struct ProfileInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(outcome<ProfileInput>(c.json), c.message);
    }
}

// An array is read by position, and only fields with a declared default may be missing from its
// end. Optional fields such as notes must be present as null, although the object form lets them
// be left out.
TEST(RecordReader, ProfileInputArrayForm) {
    // Fifteen elements: tag_ids takes its default.
    auto fifteen = ProfileInput::from_json(
        parse(R"(["n",1,"Europe/Kyiv","uk","disabled",800,600,null,null,null,2,null,"tok","ua",55555])"));
    ASSERT_TRUE(fifteen) << fifteen.error().payload();
    EXPECT_EQ(fifteen->name, "n");
    EXPECT_EQ(fifteen->proxy_id, 1);
    EXPECT_EQ(fifteen->webrtc_mode, "disabled");
    EXPECT_EQ(fifteen->status_id, 2);
    EXPECT_EQ(fifteen->account_token, "tok");
    EXPECT_EQ(fifteen->user_agent, "ua");
    EXPECT_EQ(fifteen->fingerprint_seed, 55555);
    EXPECT_TRUE(fifteen->tag_ids.empty());

    // Builds an array from the first n elements of a full record and reads it back through the
    // parser. The template has 17 elements, one more than the record, so n must not exceed 17;
    // indexing a const JSON array past its end is undefined.
    auto of_length = [](std::size_t n) {
        Json a = Json::array();
        const Json full = parse(R"(["n",null,null,null,"real",1,2,null,null,null,null,null,null,null,null,[3],4])").value;
        for (std::size_t i = 0; i < n; ++i) a.push_back(full[i]);
        auto r = ProfileInput::from_json(parse(a.dump()));
        return r ? std::string("ok") : r.error().payload();
    };
    const std::string expected = "expected struct ProfileInput with 16 elements";
    struct Case { std::size_t length; std::string message; };
    // The reported length is the index of the first missing element without a default, not always
    // the real length. With 4 elements, indexes 4, 5 and 6 (webrtc_mode, window_w, window_h) take
    // defaults and reading stops at 7. With 12, account_token at index 12 is defaulted and it
    // stops at 13. With 15, only tag_ids is missing, so the array is accepted.
    const Case cases[] = {
        {0, "invalid length 0, " + expected},  {1, "invalid length 1, " + expected},
        {3, "invalid length 3, " + expected},  {4, "invalid length 7, " + expected},
        {5, "invalid length 7, " + expected},  {7, "invalid length 7, " + expected},
        {8, "invalid length 8, " + expected},  {11, "invalid length 11, " + expected},
        {12, "invalid length 13, " + expected}, {13, "invalid length 13, " + expected},
        {14, "invalid length 14, " + expected}, {15, "ok"},
        {16, "ok"},                             {17, "invalid length 17, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(of_length(c.length), c.message);
    }
    EXPECT_EQ(outcome<ProfileInput>(R"([null])"), "invalid type: null, expected a string");
}

// Reading checks types, not ranges: port -1 passes. An omitted scheme in an object becomes "http".
TEST(RecordReader, ProxyInputBothForms) {
    auto object = ProxyInput::from_json(parse(R"({"name":"n","host":"h","port":-1,"username":null,"extra":1})"));
    ASSERT_TRUE(object) << object.error().payload();
    EXPECT_EQ(object->scheme, "http");
    EXPECT_EQ(object->port, -1);
    EXPECT_EQ(object->username, std::nullopt);

    // Six elements are the shortest accepted array, since only rotate_url and country, at indexes
    // 6 and 7, may be missing.
    auto six = ProxyInput::from_json(parse(R"(["n","socks5","h",1080,"u","p"])"));
    ASSERT_TRUE(six) << six.error().payload();
    EXPECT_EQ(*six, (ProxyInput{"n", "socks5", "h", 1080, "u", "p", std::nullopt, std::nullopt}));
    auto eight = ProxyInput::from_json(parse(R"(["n","http","h",1,null,null,"http://r","de"])"));
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->rotate_url, "http://r");
    EXPECT_EQ(eight->country, "de");

    const std::string with8 = "expected struct ProxyInput with 8 elements";
    struct Case { std::string_view json; std::string message; };
    // A repeat is an error only for a key the record knows, so "name" twice fails and "extra"
    // twice passes. The array ["n"] stops at length 1, which shows that the scheme default of the
    // object form does not apply to arrays; otherwise the message would say 2.
    const Case cases[] = {
        {R"({"host":"h","port":1})", "missing field `name`"},
        {R"({"name":"n","port":1})", "missing field `host`"},
        {R"({"name":"n","host":"h"})", "missing field `port`"},
        {R"({"name":"n","host":"h","port":1,"scheme":null})", "invalid type: null, expected a string"},
        {R"({"name":"n","host":"h","port":"80"})", "invalid type: string \"80\", expected i64"},
        {R"({"name":"n","host":"h","port":8.5})", "invalid type: floating point `8.5`, expected i64"},
        {R"({"name":"n","host":"h","port":1,"name":"again"})", "duplicate field `name`"},
        {R"({"name":"n","host":"h","port":1,"extra":1,"extra":2})", "ok"},
        {R"(["n","http","h",1,null])", "invalid length 5, " + with8},
        {R"(["n"])", "invalid length 1, " + with8},
        {R"([])", "invalid length 0, " + with8},
        {R"(["n","http","h",1,null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct ProxyInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(outcome<ProxyInput>(c.json), c.message);
    }
}

// Repeats are a property of one particular object in the document. The reader must therefore track
// where the record sits, so that it neither misses a repeat inside a nested record nor blames the
// record for one found elsewhere.
TEST(RecordReader, RepeatedKeysAreSeenWhereverTheRecordSits) {
    struct Case { std::string_view json; std::string_view member; std::string_view message; std::string_view why; };
    // An empty member means that the record is the whole document. In the "a/b~" case the JSON
    // pointer form of the name is "a~1b~0", so an unescaped path would point at the wrong place
    // and the repeated port would go unnoticed.
    const Case cases[] = {
        {"{\"name\":\"n\",\"host\":\"h\",\"port\":1,\"\\u0000repeated\":[\"host\"]}", "", "ok",
         "a NUL-led key is an unknown key like any other"},
        {"{\"\\u0000repeated\":5,\"name\":\"n\",\"name\":\"m\",\"host\":\"h\",\"port\":1}", "",
         "duplicate field `name`", "such a key neither throws nor hides a repeat"},
        {"{\"name\":\"n\",\"name\":\"m\",\"host\":\"h\",\"port\":1,\"\\u0000repeated\":1}", "",
         "duplicate field `name`", "nor when it comes after the repeat"},
        {R"({"input":{"name":"n","host":"a","host":"b","port":1}})", "input", "duplicate field `host`",
         "a record inside the arguments"},
        {R"({"input":{"name":"n","host":"a","port":1},"host":1,"host":2})", "input", "ok",
         "a key repeated in the outer object is not the record's"},
        {R"({"input":{"name":"n","host":"a","host":"b","port":1},"input":{"name":"n","host":"c","port":1}})", "input",
         "ok", "only the value kept counts"},
        {R"({"input":{"name":"n","host":"h","port":1,"extra":{"a":1,"a":2}}})", "input", "ok",
         "a repeat inside a member the record does not know"},
        {R"({"a/b~":{"name":"n","port":1,"port":2,"host":"h"}})", "a/b~", "duplicate field `port`",
         "a member name that needs escaping in a pointer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto doc = parse(c.json);
        std::optional<Source> source = Source(doc);
        // A name that is not found gives an empty result, which the assertion below catches before
        // the source is dereferenced.
        if (!c.member.empty()) source = source->member(c.member);
        ASSERT_TRUE(source);
        EXPECT_EQ(message(ProxyInput::from_json(*source)), c.message);
    }

    // Two elements of one array, where only the second repeats a key, show that repeats are kept
    // apart by index as well as by member name.
    auto list = parse(R"([{"name":"n","host":"h","port":1},{"name":"n","host":"a","host":"b","port":1}])");
    EXPECT_EQ(message(ProxyInput::from_json(*Source(list).element(0))), "ok");
    EXPECT_EQ(message(ProxyInput::from_json(*Source(list).element(1))), "duplicate field `host`");
    EXPECT_EQ(Source(list).element(1)->pointer(), "/1");
    // Lookups that find nothing return empty instead of throwing: an index past the end, a member
    // name used on an array even if it looks like an index, and an unknown key.
    EXPECT_FALSE(Source(list).element(2));
    EXPECT_FALSE(Source(list).member("0"));
    EXPECT_FALSE(Source(parse(R"({"a":1})")).member("b"));

    // The same repeat that ProxyInput refuses is accepted here, so the policy belongs to the
    // record type and not to the source.
    auto profile = parse(R"({"input":{"name":"first","name":"last"}})");
    auto kept = ProfileInput::from_json(*Source(profile).member("input"));
    ASSERT_TRUE(kept) << kept.error().payload();
    EXPECT_EQ(kept->name, "last") << "a record that keeps the last value still does";
}

TEST(RecordTypes, RegisteredOnceByNameWithFieldsInOrder) {
    // Shared by all the cases below: each type_reference call adds its type to this collection and
    // returns a reference made of name and module.
    catalogue::TypeCollection types;
    struct Case {
        catalogue::TypeExpr ref;
        std::string module, name;
        std::size_t fields;
        std::string first, last;
    };
    // Building this table performs the registrations, so all seven types are present before the
    // loop looks up the first one. Field counts and end names must be updated together with a
    // record's members.
    const Case cases[] = {
        {Profile::type_reference(types), "radivedodere_roz::store::profile", "Profile", 25, "id", "mcp_enabled"},
        {ProfileInput::type_reference(types), "radivedodere_roz::store::profile", "ProfileInput", 16, "name", "tag_ids"},
        {Proxy::type_reference(types), "radivedodere_roz::store::proxy", "Proxy", 16, "id", "last_check_at"},
        {ProxyInput::type_reference(types), "radivedodere_roz::store::proxy", "ProxyInput", 8, "name", "country"},
        {store::tag::Tag::type_reference(types), "radivedodere_roz::store::tag", "Tag", 7, "id", "updated_at"},
        {store::tag::Status::type_reference(types), "radivedodere_roz::store::tag", "Status", 8, "id", "updated_at"},
        {store::tag::ProfileTagLink::type_reference(types), "radivedodere_roz::store::tag", "ProfileTagLink", 2,
         "profile_id", "tag_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ref, (catalogue::TypeExpr{catalogue::TypeExpr::Ref{c.name, c.module}}));
        // The lookup needs both module and name. A missing type ends the test here, so the lookups
        // after the loop can be dereferenced without a check of their own.
        auto* t = types.find(c.module, c.name);
        ASSERT_NE(t, nullptr);
        const auto& fields = std::get<catalogue::StructShape>(t->shape).fields;
        ASSERT_EQ(fields.size(), c.fields);
        EXPECT_EQ(fields.front().name, c.first);
        EXPECT_EQ(fields.back().name, c.last);
    }
    EXPECT_EQ(types.size(), 7u);
    // Registering a type a second time must find the existing entry, so the count stays at seven.
    Proxy::type_reference(types);
    EXPECT_EQ(types.size(), 7u);

    auto* input = types.find("radivedodere_roz::store::profile", "ProfileInput");
    // The documentation text is kept exactly, including the space at the start of each line, so
    // tidying it up would break these comparisons.
    EXPECT_EQ(input->doc, " Fields the UI sends when creating / updating a profile.");
    std::vector<std::string> may_be_left_out;
    for (const auto& f : std::get<catalogue::StructShape>(input->shape).fields)
        if (f.optional) may_be_left_out.push_back(f.name);
    // The optional flag marks fields with a default, not nullable ones: proxy_id may be null but
    // is not listed. These are the same five fields that an array can omit at indexes 4, 5, 6, 12
    // and 15.
    EXPECT_EQ(may_be_left_out,
              (std::vector<std::string>{"webrtc_mode", "window_w", "window_h", "account_token", "tag_ids"}));
    auto* proxy = types.find("radivedodere_roz::store::proxy", "Proxy");
    EXPECT_EQ(proxy->doc,
              " A reusable proxy server in the shared library. Sync-friendly (uuid v7 +\n"
              " version + soft-delete), referenced by many profiles via `profile.proxy_id`.");
    auto* profile = types.find("radivedodere_roz::store::profile", "Profile");
    // Index 1 is uuid, the second field of Profile, so this also depends on the field order.
    EXPECT_EQ(std::get<catalogue::StructShape>(profile->shape).fields[1].doc,
              " Stable global id (UUIDv7) used for cloud sync; the local `id` is the\n in-app key.");
}
