#include "commands/import.hpp"

#include <array>
#include <utility>

#include "base/atomic_batch.hpp"
#include "base/paths.hpp"
#include "commands/cookies.hpp"
#include "logging/log.hpp"
#include "store/describe.hpp"

namespace commands {
namespace {

constexpr const char* TARGET = "radivedodere_roz::commands";
constexpr std::string_view MODULE = "radivedodere_roz::commands";
constexpr std::string_view ITEM = "struct ProfileImportItem";

using store::record::Json;
using store::record::read_value;
using Text = std::optional<std::string>;

// One of the two files of a row.
enum class Kind { Cookies, Origins };

struct Slot {
    std::size_t row;
    Kind kind;
};

}  // namespace

Result<ProfileImportItem> ProfileImportItem::from_json(const store::record::Source& source) {
    using namespace store::record;
    const Json& value = source.value();
    ProfileImportItem item;
    if (value.is_object()) {
        for (const auto& key : source.repeated_keys())
            if (key == "input" || key == "cookies_json" || key == "origins_json") return fail(duplicate_field(key));
        auto input = source.member("input");
        if (!input) return fail(missing_field("input"));
        item.input = TRY(store::profile::ProfileInput::from_json(*input));
        if (auto v = source.member("cookies_json")) item.cookies_json = TRY(read_value<Text>(v->value()));
        if (auto v = source.member("origins_json")) item.origins_json = TRY(read_value<Text>(v->value()));
        return item;
    }
    if (!value.is_array()) return fail(invalid_type(value, ITEM));
    auto expected = std::string(ITEM) + " with 3 elements";
    if (value.empty()) return fail(invalid_length(0, expected));
    item.input = TRY(store::profile::ProfileInput::from_json(*source.element(0)));
    if (value.size() < 2) return fail(invalid_length(1, expected));
    item.cookies_json = TRY(read_value<Text>(value[1]));
    if (value.size() < 3) return fail(invalid_length(2, expected));
    item.origins_json = TRY(read_value<Text>(value[2]));
    if (value.size() > 3) return fail(invalid_length(value.size(), "fewer elements in array"));
    return item;
}

catalogue::TypeExpr ProfileImportItem::type_reference(catalogue::TypeCollection& types) {
    return types.reference(
        MODULE, "ProfileImportItem",
        catalogue::doc({"One profile to bulk-import: the fields to create plus optional JSON strings",
                        "for its `cookies.json` (cookie array) and `origins.json` (storageState origins)."}),
        &ProfileImportItem::type_description);
}

catalogue::Shape ProfileImportItem::type_description(catalogue::TypeCollection& types) {
    using namespace store::describe;
    return catalogue::StructShape{{
        field("input", store::profile::ProfileInput::type_reference(types)),
        field("cookies_json", opt(text())),
        field("origins_json", opt(text())),
    }};
}

catalogue::TypeExpr ImportReport::type_reference(catalogue::TypeCollection& types) {
    return types.reference(
        MODULE, "ImportReport",
        catalogue::doc({"Outcome of a bulk import: profiles created, and how many cookie writes failed",
                        "(non-fatal — the profile is still created)."}),
        &ImportReport::type_description);
}

catalogue::Shape ImportReport::type_description(catalogue::TypeCollection&) {
    using namespace store::describe;
    auto usize = [] { return catalogue::prim(catalogue::Primitive::Usize); };
    return catalogue::StructShape{{field("created", usize()), field("cookie_failures", usize())}};
}

Result<ImportReport> import_profiles(const store::Store& store, std::vector<ProfileImportItem> items) {
    std::vector<store::profile::ProfileInput> inputs;
    inputs.reserve(items.size());
    for (auto& item : items) inputs.push_back(std::move(item.input));
    auto ids = TRY(store.create_many(inputs));

    // Each row's files, checked and laid out first, then written together.
    std::vector<std::optional<AppError>> failed(items.size() * 2);
    auto failure = [&failed](Slot slot) -> std::optional<AppError>& {
        return failed[slot.row * 2 + (slot.kind == Kind::Origins ? 1 : 0)];
    };
    std::vector<paths::FileWrite> writes;
    std::vector<Slot> written;
    for (std::size_t row = 0; row < ids.size(); ++row) {
        const auto& item = items[row];
        if (!item.cookies_json && !item.origins_json) continue;
        auto profile = ProfilePaths::for_id(ids[row]);
        auto add = [&](const Text& json, Kind kind) {
            if (!json) return;
            Slot slot{row, kind};
            if (!profile) return void(failure(slot) = profile.error());
            auto file = json_array_file(*json, kind == Kind::Cookies ? "cookies" : "origins");
            if (!file) return void(failure(slot) = file.error());
            writes.push_back({kind == Kind::Cookies ? profile->cookies_path : profile->origins_path, std::move(file->bytes)});
            written.push_back(slot);
        };
        add(item.cookies_json, Kind::Cookies);
        add(item.origins_json, Kind::Origins);
    }
    auto outcome = paths::atomic_write_all(writes, SECRET_FILE_MODE);
    for (std::size_t i = 0; i < outcome.size(); ++i)
        if (!outcome[i]) failure(written[i]) = outcome[i].error();

    ImportReport report{ids.size(), 0};
    for (std::size_t slot = 0; slot < failed.size(); ++slot) {
        if (!failed[slot]) continue;
        ++report.cookie_failures;
        auto id = ids[slot / 2];
        if (slot % 2 == 0)
            LOG_WARN(TARGET, "import: cookie write failed", {"profile", id}, {"error", failed[slot]->text()});
        else
            LOG_WARN(TARGET, "import: origins write failed", {"profile", id}, {"error", failed[slot]->text()});
    }
    return report;
}

desktop::Task<Result<ImportReport>> profiles_import(store::Store store, std::vector<ProfileImportItem> items) {
    auto work = desktop::spawn_blocking(
        [store = std::move(store), items = std::move(items)]() mutable { return import_profiles(store, std::move(items)); });
    auto report = co_await std::move(work);
    co_return report;
}

}  // namespace commands
