#pragma once

// Creating many profiles in one call, each with the cookies and page storage
// its browser receives at its first launch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"
#include "base/result.hpp"
#include "catalogue/types.hpp"
#include "commands/arguments.hpp"
#include "desktop/task.hpp"
#include "store/profile.hpp"
#include "store/record.hpp"
#include "store/store.hpp"

namespace commands {

// One row of an import: the profile, and the JSON texts of its two files.
struct ProfileImportItem {
    store::profile::ProfileInput input;
    std::optional<std::string> cookies_json;
    std::optional<std::string> origins_json;

    bool operator==(const ProfileImportItem&) const = default;

    // The one list of the fields: the reader and the catalogue shape follow it.
    template <class F>
    void for_each_input_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_input_field(F&& f) {
        fields(*this, f);
    }

    // The object form (a repeated key is refused) or the array form of exactly three elements.
    static Result<ProfileImportItem> from_json(const store::record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        field("input", record.input, base::Presence::required);
        field("cookies_json", record.cookies_json, base::Presence::optional_key);
        field("origins_json", record.origins_json, base::Presence::optional_key);
    }
};

struct ImportReport {
    std::size_t created = 0;
    // Failed "cookies.json" and "origins.json" writes together.
    std::size_t cookie_failures = 0;

    bool operator==(const ImportReport&) const = default;

    template <class F>
    void for_each_field(F&& f) const {
        f("created", created);
        f("cookie_failures", cookie_failures);
    }

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// Creates every profile in one transaction with the files the rows carry,
// whole across a kill; a file that cannot be laid out is logged and counted,
// its profile stays. Files that cannot be journalled first fail the batch.
Result<ImportReport> import_profiles(const store::Store& store, std::vector<ProfileImportItem> items);

// The same off the runtime's workers.
desktop::Task<Result<ImportReport>> profiles_import(store::Store store, std::vector<ProfileImportItem> items);

namespace args {

template <>
struct Reader<std::vector<ProfileImportItem>> {
    static constexpr std::string_view kind = "list of ProfileImportItem";
    static Result<std::vector<ProfileImportItem>> read(const Source& source) {
        if (!source.value().is_array()) return fail(store::record::invalid_type(source.value(), "a sequence"));
        std::vector<ProfileImportItem> out;
        out.reserve(source.value().size());
        for (std::size_t i = 0; i < source.value().size(); ++i)
            out.push_back(TRY(ProfileImportItem::from_json(*source.element(i))));
        return out;
    }
};

}  // namespace args

}  // namespace commands
