#include "commands/import.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "catalogue/record.hpp"
#include "commands/cookies.hpp"
#include "commands/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "profile_files/import_journal.hpp"
#include "profile_files/profile_paths.hpp"

namespace commands {
namespace {

constexpr auto TARGET = log_targets::COMMANDS;
constexpr std::string_view MODULE = "radivedodere_roz::commands";
using Text = std::optional<std::string>;

// One of the two files of a row.
enum class Kind { Cookies, Origins };

struct Slot {
    std::size_t row;
    Kind kind;
};

}  // namespace

Result<ProfileImportItem> ProfileImportItem::from_json(const store::record::Source& source) {
    return store::record::read<ProfileImportItem>(source, {"ProfileImportItem", true});
}

catalogue::TypeExpr ProfileImportItem::type_reference(catalogue::TypeCollection& types) {
    return catalogue::input_reference<ProfileImportItem>(
        types, MODULE, "ProfileImportItem",
        catalogue::doc({"One profile to bulk-import: the fields to create plus optional JSON strings",
                        "for its `cookies.json` (cookie array) and `origins.json` (storageState origins)."}));
}

catalogue::TypeExpr ImportReport::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<ImportReport>(
        types, MODULE, "ImportReport",
        catalogue::doc({"Outcome of a bulk import: profiles created, and how many cookie writes failed",
                        "(non-fatal — the profile is still created)."}));
}

namespace {

using profile_files::ImportedFile;

// One import in the making: its rows and what each step hands to the next.
struct Import {
    std::vector<store::profile::ProfileInput> inputs;
    std::vector<std::string> uuids;
    std::vector<Text> cookies;
    std::vector<Text> origins;
    // check: the rows' files that read as JSON arrays, and the row and kind of each
    std::vector<ImportedFile> files;
    std::vector<Slot> slots;
    // each row's failed cookie and origin writes
    std::vector<std::optional<AppError>> failed;
    // stage
    std::optional<profile_files::ImportJournal> journal;
    // commit
    std::map<std::string, std::int64_t> ids;
    std::vector<std::int64_t> ids_in_order;

    std::optional<AppError>& failure(Slot slot) { return failed[slot.row * 2 + (slot.kind == Kind::Origins ? 1 : 0)]; }
};

Import take_rows(std::vector<ProfileImportItem> items) {
    Import im;
    for (auto& item : items) {
        im.inputs.push_back(std::move(item.input));
        im.uuids.push_back(base::uuid_v7());
        im.cookies.push_back(std::move(item.cookies_json));
        im.origins.push_back(std::move(item.origins_json));
    }
    im.failed.resize(items.size() * 2);
    return im;
}

// Each row's files checked and pretty-printed; a text that is not a JSON
// array counts as a failed write and its row stays.
void check(Import& im) {
    for (std::size_t row = 0; row < im.inputs.size(); ++row) {
        for (auto kind : {Kind::Cookies, Kind::Origins}) {
            const auto& json = kind == Kind::Cookies ? im.cookies[row] : im.origins[row];
            if (!json) continue;
            auto file = json_array_file(*json, kind == Kind::Cookies ? "cookies" : "origins");
            if (!file) {
                im.failure({row, kind}) = file.error();
                continue;
            }
            im.files.push_back({im.uuids[row], kind == Kind::Cookies ? profile_files::COOKIES_FILE : profile_files::ORIGINS_FILE,
                                std::move(file->bytes)});
            im.slots.push_back({row, kind});
        }
    }
}

// The files on disk in the batch's journal before any row exists: a journal
// that cannot be flushed fails the batch.
Result<void> stage(Import& im) {
    if (!im.files.empty()) im.journal.emplace(TRY(profile_files::ImportJournal::write(im.files)));
    profile_files::reached_import_stage("staged");
    return {};
}

Result<void> commit(Import& im, const store::Store& store) {
    im.ids_in_order = TRY(store.create_many(im.inputs, im.uuids));
    for (std::size_t row = 0; row < im.ids_in_order.size(); ++row) im.ids[im.uuids[row]] = im.ids_in_order[row];
    profile_files::reached_import_stage("committed");
    return {};
}

// The files from the journal into the new profiles' folders; one that is not
// in place counts as a failed write.
void lay_out(Import& im) {
    if (!im.journal) return;
    auto placed = im.journal->lay_out(im.files, im.ids);
    for (std::size_t n = 0; n < placed.size(); ++n)
        if (!placed[n]) im.failure(im.slots[n]) = placed[n].error();
}

ImportReport report(const Import& im) {
    ImportReport report{im.ids_in_order.size(), 0};
    for (std::size_t slot = 0; slot < im.failed.size(); ++slot) {
        if (!im.failed[slot]) continue;
        ++report.cookie_failures;
        auto id = im.ids_in_order[slot / 2];
        if (slot % 2 == 0)
            LOG_WARN(TARGET, "import: cookie write failed", {"profile", id}, {"error", im.failed[slot]->text()});
        else
            LOG_WARN(TARGET, "import: origins write failed", {"profile", id}, {"error", im.failed[slot]->text()});
    }
    return report;
}

}  // namespace

// The rows' files go into one flushed journal before the rows are committed
// and into the profiles' folders after: a kill at any point leaves what
// `profile_files::finish_interrupted_imports` completes or removes, never
// committed rows without their files.
Result<ImportReport> import_profiles(const store::Store& store, std::vector<ProfileImportItem> items) {
    auto im = take_rows(std::move(items));
    check(im);
    TRY(stage(im));
    TRY(commit(im, store));
    lay_out(im);
    return report(im);
}

desktop::Task<Result<ImportReport>> profiles_import(store::Store store, std::vector<ProfileImportItem> items) {
    auto work = desktop::spawn_blocking(
        [store = std::move(store), items = std::move(items)]() mutable { return import_profiles(store, std::move(items)); });
    auto report = co_await std::move(work);
    co_return report;
}

}  // namespace commands
