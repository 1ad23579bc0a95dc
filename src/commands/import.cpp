#include "commands/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "commands/cookies.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "catalogue/record.hpp"
#include "store/describe.hpp"

namespace commands {
namespace {

constexpr const char* TARGET = "radivedodere_roz::commands";
constexpr std::string_view MODULE = "radivedodere_roz::commands";
constexpr std::string_view ITEM = "struct ProfileImportItem";

using store::record::Json;
using store::record::read_value;
using Text = std::optional<std::string>;
namespace fs = std::filesystem;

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
    return catalogue::record_reference<ImportReport>(
        types, MODULE, "ImportReport",
        catalogue::doc({"Outcome of a bulk import: profiles created, and how many cookie writes failed",
                        "(non-fatal — the profile is still created)."}));
}

namespace {

constexpr std::string_view STAGING_PREFIX = ".import-";
constexpr std::string_view MANIFEST = "manifest.json";

ImportStageHook g_stage_hook = nullptr;

void reached(std::string_view stage) {
    if (g_stage_hook) g_stage_hook(stage);
}

std::string_view file_name(Kind kind) { return kind == Kind::Cookies ? "cookies.json" : "origins.json"; }

// All of a batch's files side by side in its staging folder, so that the
// folder is one entry to flush and, once they are moved out, one to remove.
fs::path staged_path(const fs::path& staging, const std::string& uuid, Kind kind) {
    return staging / (uuid + "." + std::string(file_name(kind)));
}

// The "profiles" folder, created (owner only) when missing.
Result<fs::path> profiles_dir() { return TRY(ProfilePaths::for_id(0)).dir_path.parent_path(); }

// One staged file, written whole; the batch is flushed together afterwards.
Result<void> write_staged(const fs::path& path, std::string_view bytes) {
    auto fd = TRY(base::open_fd(path, O_WRONLY | O_CREAT | O_EXCL, SECRET_FILE_MODE));
    if (::fchmod(fd.get(), SECRET_FILE_MODE) != 0) return fail(AppError::io_errno(errno));
    TRY(base::write_all(fd.get(), bytes));
    return fd.close();
}

// What a batch must have on disk: its files, and the folders that name them.
struct Flush {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

// One fsync per file and folder, many at once: the file system joins fsyncs
// that wait together into one journal commit, so a batch costs a few commits
// instead of one per file, and never waits on the rest of the disk's writes
// as a sync of the whole file system does.
void flush(const Flush& what) {
    const std::size_t total = what.files.size() + what.folders.size();
    if (total == 0) return;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < total; i = next++) {
            const bool folder = i >= what.files.size();
            const auto& path = folder ? what.folders[i - what.files.size()] : what.files[i];
            (void)paths::fsync_path(path, folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
        }
    };
    constexpr std::size_t WORKERS = 16;
    std::vector<std::jthread> workers;
    for (std::size_t w = 1; w < std::min(WORKERS, total); ++w) workers.emplace_back(work);
    work();
}

bool looks_like_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

void set_import_stage_hook(ImportStageHook hook) { g_stage_hook = hook; }

// The rows' files are staged under their UUIDs and listed in a manifest
// before the rows are committed, and moved into the profiles' folders after:
// a kill at any point leaves what `finish_interrupted_imports` completes or
// removes, never committed rows without their files.
Result<ImportReport> import_profiles(const store::Store& store, std::vector<ProfileImportItem> items) {
    std::vector<store::profile::ProfileInput> inputs;
    std::vector<std::string> uuids;
    inputs.reserve(items.size());
    uuids.reserve(items.size());
    for (auto& item : items) {
        inputs.push_back(std::move(item.input));
        uuids.push_back(base::uuid_v7());
    }

    std::vector<std::optional<AppError>> failed(items.size() * 2);
    auto failure = [&failed](Slot slot) -> std::optional<AppError>& {
        return failed[slot.row * 2 + (slot.kind == Kind::Origins ? 1 : 0)];
    };
    // Each row's files, checked and laid out first.
    struct File {
        Slot slot;
        std::string bytes;
    };
    std::vector<File> files;
    for (std::size_t row = 0; row < items.size(); ++row) {
        auto add = [&](const Text& json, Kind kind) {
            if (!json) return;
            auto file = json_array_file(*json, kind == Kind::Cookies ? "cookies" : "origins");
            if (!file) return void(failure({row, kind}) = file.error());
            files.push_back({{row, kind}, std::move(file->bytes)});
        };
        add(items[row].cookies_json, Kind::Cookies);
        add(items[row].origins_json, Kind::Origins);
    }

    std::optional<base::TempDir> staging;  // removed whatever happens below
    std::vector<std::size_t> staged;        // indexes into `files`
    std::optional<fs::path> profiles;
    if (!files.empty()) {
        auto root = profiles_dir();
        auto folder = root ? base::TempDir::create(*root, STAGING_PREFIX) : Result<base::TempDir>(fail(root.error()));
        if (!folder) {
            for (const auto& file : files) failure(file.slot) = folder.error();
        } else {
            profiles = *root;
            staging.emplace(std::move(*folder));
            std::vector<fs::path> written;
            Json manifest = Json::object();
            for (std::size_t i = 0; i < files.size(); ++i) {
                const auto& file = files[i];
                const auto& uuid = uuids[file.slot.row];
                const auto path = staged_path(staging->path(), uuid, file.slot.kind);
                if (auto done = write_staged(path, file.bytes); !done) {
                    failure(file.slot) = done.error();
                    continue;
                }
                manifest[uuid].push_back(std::string(file_name(file.slot.kind)));
                written.push_back(path);
                staged.push_back(i);
            }
            // Only a staging folder with its manifest on disk is finished at the next start. The manifest
            // is flushed with the files: one cut short by a kill does not read, and its rows were not
            // committed yet, so the next start rightly removes the folder.
            const auto manifest_path = staging->path() / MANIFEST;
            if (auto listed = write_staged(manifest_path, manifest.dump()); !listed)
                LOG_WARN(TARGET, "import: staging manifest write failed", {"error", listed.error().text()});
            else
                written.push_back(manifest_path);
            flush({written, {staging->path(), *root}});
        }
    }
    reached("staged");

    auto ids = TRY(store.create_many(inputs, uuids));
    reached("committed");

    std::vector<fs::path> moved_into;
    for (std::size_t n = 0; n < staged.size(); ++n) {
        if (n == staged.size() / 2 && n > 0) reached("renamed-half");
        const auto& file = files[staged[n]];
        const auto dir = *profiles / std::to_string(ids[file.slot.row]);
        std::error_code ec;
        fs::create_directories(dir, ec);
        const auto name = file_name(file.slot.kind);
        const auto from = staged_path(staging->path(), uuids[file.slot.row], file.slot.kind);
        if (!ec && ::rename(from.c_str(), (dir / name).c_str()) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (ec) {
            failure(file.slot) = AppError::io(ec);
            continue;
        }
        if (moved_into.empty() || moved_into.back() != dir) moved_into.push_back(dir);
    }
    // The new names are on disk before the staging folder goes.
    if (profiles && !moved_into.empty()) {
        moved_into.push_back(*profiles);
        flush({{}, moved_into});
    }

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

void finish_interrupted_imports(const store::Store& store) {
    auto root = profiles_dir();
    if (!root) return;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->path().filename().string().starts_with(STAGING_PREFIX) && it->is_directory(kind_ec))
            folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
        // No manifest: the kill came before the commit, so none of its rows exist.
        std::vector<std::pair<std::string, std::vector<std::string>>> rows;
        if (auto text = base::read_file(folder / MANIFEST)) {
            if (auto doc = base::json::parse(*text); doc && doc->value.is_object()) {
                for (auto& [uuid, names] : doc->value.items()) {
                    if (!looks_like_uuid(uuid) || !names.is_array()) continue;
                    std::vector<std::string> kept;
                    for (const auto& name : names)
                        if (name == "cookies.json" || name == "origins.json") kept.push_back(name.get<std::string>());
                    rows.emplace_back(uuid, std::move(kept));
                }
            }
        }
        std::vector<std::string> wanted;
        for (const auto& row : rows) wanted.push_back(row.first);
        auto ids = store.ids_of_uuids(wanted);
        if (!ids) {
            // Without the rows it cannot tell what belongs to whom: the next start tries again.
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"error", ids.error().text()});
            continue;
        }
        std::size_t moved = 0;
        std::vector<fs::path> moved_into;
        for (const auto& [uuid, names] : rows) {
            auto id = ids->find(uuid);
            if (id == ids->end()) continue;
            const auto dir = *root / std::to_string(id->second);
            for (const auto& name : names) {
                const auto from = folder / (uuid + "." + name);
                std::error_code file_ec;
                if (!fs::exists(from, file_ec)) continue;  // moved in before the kill
                fs::create_directories(dir, file_ec);
                if (::rename(from.c_str(), (dir / name).c_str()) == 0) ++moved;
            }
            moved_into.push_back(dir);
        }
        if (!moved_into.empty()) {
            moved_into.push_back(*root);
            flush({{}, moved_into});
        }
        std::error_code removed;
        fs::remove_all(folder, removed);
        LOG_INFO(TARGET, "import: interrupted import finished", {"rows", ids->size()}, {"files", moved});
    }
}

desktop::Task<Result<ImportReport>> profiles_import(store::Store store, std::vector<ProfileImportItem> items) {
    auto work = desktop::spawn_blocking(
        [store = std::move(store), items = std::move(items)]() mutable { return import_profiles(store, std::move(items)); });
    auto report = co_await std::move(work);
    co_return report;
}

}  // namespace commands
