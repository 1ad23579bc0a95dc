// Excerpts of the generated bindings module: each form of command, an event
// entry, a structure with optional and nullable fields, an enumeration.

#include <gtest/gtest.h>

#include <string>

#include "bindgen/typescript.hpp"
#include "catalogue/types.hpp"
#include "command_catalogue/catalogue.hpp"

using catalogue::prim;
using catalogue::Primitive;

namespace {

std::string generated() {
    // Built on the first call and kept for the run, so the tests share one generation of the full
    // catalogue.
    static const std::string text = [] {
        auto c = command_catalogue::build();
        return bindgen::typescript(c.commands, c.events, c.types);
    }();
    return text;
}

void expect_excerpt(std::string_view excerpt) {
    // The search is byte for byte. An excerpt opens with the line break after its delimiter and
    // closes with another, so it matches whole lines, indentation included, and a change of
    // spacing in the generator fails here.
    EXPECT_NE(generated().find(excerpt), std::string::npos) << "missing from the module:\n" << excerpt;
}

}  // namespace

TEST(Bindings, WrappedCommandSendsCamelCaseKeysAndAnswersACommandResult) {
    // The command's own name keeps its underscores, since that is what the backend is called by;
    // the argument proxyId is sent in camel case. A command without a value to return has null as
    // its data.
    expect_excerpt(R"ts(
  /** Reassign just one profile's library proxy (`None` = direct). Inline list edit. */
  async profileSetProxy(id: number, proxyId: number | null): Promise<CommandResult<null>> {
    return wrapped(invoke<null>('profile_set_proxy', { id, proxyId }));
  },
)ts");
    // Without parameters, invoke gets no second argument at all, not an empty object.
    expect_excerpt(R"ts(
  async profilesList(): Promise<CommandResult<Profile[]>> {
    return wrapped(invoke<Profile[]>('profiles_list'));
  },
)ts");
    // An ApiError comes back as the error branch, the page's own Error is thrown on.
    expect_excerpt(R"ts(
export type CommandResult<T> =
  | { status: 'ok'; data: T }
  | { status: 'error'; error: { code: ErrorCode; message: string } | string };

async function wrapped<T>(call: Promise<T>): Promise<CommandResult<T>> {
  try {
    return { status: 'ok', data: await call };
  } catch (e) {
    if (e instanceof Error) throw e;
)ts");
}

TEST(Bindings, PlainCommandsAnswerTheValueAndTrackNothing) {
    // There is no CommandResult here: a rejected call passes through the await and reaches the
    // caller as an exception.
    expect_excerpt(R"ts(
  async binaryStatus(): Promise<BinaryStatus> {
    return await invoke<BinaryStatus>('binary_status');
  },
)ts");
    expect_excerpt(R"ts(
  async previewLanguages(countryCode: string | null, locale: string | null): Promise<string[] | null> {
    return await invoke<string[] | null>('preview_languages', { countryCode, locale });
  },
)ts");
    // The excerpt starts inside the doc comment to show that the comment's last lines sit directly
    // above the method. The method awaits invoke<null> without returning its value, which makes
    // the result void.
    expect_excerpt(R"ts(
   * non-identifying metadata (counts, enums, booleans), never names/URLs/contents.
   */
  async track(name: string, props: string | null): Promise<void> {
    await invoke<null>('track', { name, props });
  },
)ts");
}

TEST(Bindings, EventEntriesByBindingsKeyInNameOrder) {
    // The opening line is part of the excerpt, which pins engineProgress as the first entry. The
    // key is in camel case, while the event itself keeps its hyphenated name.
    expect_excerpt(R"ts(
export const events = {
  engineProgress: typedEvent<EngineProgress>('engine-progress'),
)ts");
    EXPECT_NE(generated().find("export type TypedEvent<T> = EventOps<T> & ((target: EventWindow) => EventOps<T>);"),
              std::string::npos);
}

TEST(Bindings, StructureWithOptionalAndNullableFields) {
    // The two markings differ: scheme may be left out but not be null, while username has to be
    // present and may be null.
    expect_excerpt(R"ts(
/** Fields the UI sends when creating / updating a library proxy. */
export type ProxyInput = {
  name: string;
  scheme?: string;
  host: string;
  port: number;
  username: string | null;
  password: string | null;
)ts");
    // This field carries both markings, so it may be left out or sent as null.
    expect_excerpt(R"ts(
   * don't supply it (e.g. bulk import) still deserialize.
   */
  rotate_url?: string | null;
)ts");
    // The closing brace is in the excerpt, so tag_ids has to be the last field. A comment of more
    // than one line takes the block form instead of the single-line one.
    expect_excerpt(R"ts(
  /**
   * Tags to assign — the full desired set; `create`/`update` replace the
   * profile's links to match.
   */
  tag_ids?: number[];
};
)ts");
}

TEST(Bindings, EnumerationWithVariantDocs) {
    // The semicolon follows 'json', so a variant added at the end, or another order, changes this
    // text.
    expect_excerpt(R"ts(
/** Stable, machine-readable error category. Append-only — never renumber. */
export type ErrorCode =
  /** Unexpected / uncategorized failure. */
  | 'internal'
  /** A requested entity does not exist. */
  | 'not_found'
  /** Local database error. */
  | 'db'
  /** Filesystem / IO error. */
  | 'io'
  /** (De)serialization error. */
  | 'json';
)ts");
}

TEST(Bindings, Spelling) {
    using catalogue::list_of;
    using catalogue::nullable;
    struct Case { catalogue::TypeExpr type; std::string_view ts; std::string_view why; };
    // Without the brackets, "string | null[]" would mean a string or a list of nulls, because []
    // binds tighter than | in TypeScript.
    const Case cases[] = {
        {prim(Primitive::Uint16), "number", "every integer width is a plain number"},
        {prim(Primitive::Usize), "number", "sizes too"},
        {prim(Primitive::F64), "number", "and floating point"},
        {prim(Primitive::Null), "null", "nothing on success"},
        {nullable(list_of(prim(Primitive::Text))), "string[] | null", "a nullable list"},
        {list_of(nullable(prim(Primitive::Text))), "(string | null)[]", "a list of nullable values keeps its brackets"},
        {list_of(list_of(prim(Primitive::Bool))), "boolean[][]", "nested lists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bindgen::typescript_type(c.type), c.ts);
    }
    // Underscore and hyphen both act as separators: each is dropped and the letter after it made
    // upper case. A name without either comes back unchanged.
    EXPECT_EQ(bindgen::camel_case("profile_set_geo_timezone"), "profileSetGeoTimezone");
    EXPECT_EQ(bindgen::camel_case("proxy-check-update"), "proxyCheckUpdate");
    EXPECT_EQ(bindgen::camel_case("track"), "track");
}

TEST(Bindings, DocCommentsCannotCloseTheirComment) {
    catalogue::TypeCollection types;
    // The only variant has an empty doc, so no comment is expected above 'a'. The empty second
    // line of the type's own doc becomes a bare " *" without a trailing space.
    types.reference("m", "Odd", catalogue::doc({"ends here */ or not", ""}), [](catalogue::TypeCollection&) -> catalogue::Shape {
        return catalogue::EnumShape{{{"a", ""}}};
    });
    auto text = bindgen::typescript({}, catalogue::EventRegistry{}, types);
    EXPECT_NE(text.find("/**\n * ends here *\\/ or not\n *\n */\nexport type Odd =\n  | 'a';\n"), std::string::npos) << text;
}
