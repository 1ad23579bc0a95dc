// The store's operations on profile rows.

#include <algorithm>
#include <unordered_map>

#include "store/profile.hpp"
#include "store/record.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "sql/db.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store {
namespace {

using profile::Profile;
using profile::ProfileInput;

// Bounds of a fingerprint seed, both ends included. A drawn seed falls between them by
// construction, and a sent one is clamped to them in `normalize`.
constexpr std::int64_t SEED_MIN = 10000;
constexpr std::int64_t SEED_MAX = 99999;
// Upper bound on the copies one `clone_profile` call makes; a larger request is cut to it, not
// refused.
constexpr std::int64_t MAX_COPIES = 100;

AppError profile_not_found(std::int64_t id) {
    return AppError::not_found("profile " + std::to_string(id) + " not found");
}

// "SELECT profile.id, profile.uuid, ... FROM profile " and `rest`: every column, in field order.
std::string select_profiles(std::string_view rest) {
    // The column list is built on the first call and kept, so later calls only append `rest`. That
    // text becomes SQL as it stands, so values belong in bound parameters.
    static const std::string select = "SELECT " + schema::columns_of<Profile>("profile") + " FROM profile ";
    return select + std::string(rest);
}

// Every value from 10000 to 99999 equally likely: a 64-bit draw scaled by a
// 128-bit product, redrawing in the small band that would bias it.
std::int64_t random_seed() {
    // 90000 possible results, because both ends count: 99999 - 10000 + 1.
    constexpr unsigned __int128 span = SEED_MAX - SEED_MIN + 1;
    // This equals 90000 * 2^47, written as 5625 * 2^51 because 90000 is 16 * 5625. Being a
    // multiple of the span, it leaves exactly 2^47 accepted draws for each of the 90000 results.
    // Changing the seed bounds means working this constant out again.
    constexpr std::uint64_t reject_from = 5625ull << 51;
    while (true) {
        unsigned __int128 product = static_cast<unsigned __int128>(base::random_u64()) * span;
        // The cast keeps the low 64 bits of the product, which decide whether the draw counts.
        // About 69 percent of draws pass (5625 / 8192), so the loop seldom needs more than a few
        // turns.
        if (static_cast<std::uint64_t>(product) >= reject_from) continue;
        // The high 64 bits are the scaled draw, 0 to 89999; adding the minimum gives 10000 to
        // 99999.
        return static_cast<std::int64_t>(product >> 64) + SEED_MIN;
    }
}

// Moves an out-of-range seed to the nearer bound instead of failing: 5 becomes 10000 and 123456
// becomes 99999.
std::int64_t clamp_seed(std::int64_t seed) { return std::clamp(seed, SEED_MIN, SEED_MAX); }

using record::blank_to_absent;

// What `normalize` hands to the writers. The tags travel apart from the columns because they are
// stored as rows of `profile_tag`, through `replace_tags`.
struct Normalized {
    ProfileInput input;  // texts normalized, tag_ids moved out
    std::vector<std::int64_t> tag_ids;
};

// Common first step of `create`, `create_many` and `update`, so a row holds the same form
// whichever of them wrote it. It takes its input by value and moves the texts along instead of
// copying them again.
Normalized normalize(ProfileInput in) {
    Normalized out{std::move(in), {}};
    auto& input = out.input;
    out.tag_ids = std::move(input.tag_ids);
    // A moved-from vector may hold anything, so it is emptied explicitly.
    input.tag_ids.clear();
    // The name is a plain string, which the loop over optional texts passes by, so it is trimmed
    // here.
    input.name = std::string(base::trim(input.name));
    // Visits the input's whole field list and picks the optional texts by type at compile time. A
    // new optional text field in that list is therefore covered without a change here.
    input.for_each_input_field([](const char*, auto& field, base::Presence) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<std::string>>)
            field = blank_to_absent(std::move(field));
    });
    // An absent seed stays absent, since that means something different to each caller: a new row
    // draws a random one, an update keeps the stored one.
    if (input.fingerprint_seed) input.fingerprint_seed = clamp_seed(*input.fingerprint_seed);
    return out;
}

// The written columns of a normalized input; the seed and the agent switch are the caller's rule.
profile::ProfileColumns columns_of(const ProfileInput& i, std::int64_t fingerprint_seed, bool mcp_enabled) {
    return {i, fingerprint_seed, mcp_enabled};
}

// A new row: a fresh random seed unless the input sends one; the agent switch on when a token is sent.
profile::ProfileColumns new_columns(const ProfileInput& i) {
    // Expects an input that went through `normalize`: the seed is used as it stands, and a blank
    // token must already be absent or it would turn the switch on.
    return columns_of(i, i.fingerprint_seed ? *i.fingerprint_seed : random_seed(), i.account_token.has_value());
}

Result<sql::Statement> prepare_insert(sql::Connection& conn) {
    using profile::ProfileColumns;
    // The three extra placeholders are for uuid, created_at and updated_at, which lead the column
    // list. RETURNING makes the insert answer with a row, so `insert_row` learns the new id from
    // the same step.
    static const std::string statement =
        "INSERT INTO profile (uuid, created_at, updated_at, " + schema::column_list<ProfileColumns>("") + ") VALUES (" +
        sql::placeholders(schema::column_count<ProfileColumns>() + 3) + ") RETURNING id";
    return conn.prepare(statement);
}

// One new row through a statement of `prepare_insert`, which a bulk insert prepares once.
Result<std::int64_t> insert_row(sql::Statement& stmt, std::string_view uuid, std::int64_t now,
                                const profile::ProfileColumns& columns) {
    // A statement that has been stepped must be reset before it takes new values; this is what
    // lets `create_many` pass the same one for each row.
    stmt.reset();
    // Parameters 1 to 3. A new row starts with created_at equal to updated_at, and the profile
    // columns follow from parameter 4.
    TRY(stmt.bind_all(uuid, now, now));
    TRY(schema::bind_columns(stmt, 4, columns));
    if (!TRY(stmt.step())) return 0;
    // Read before the reset, which discards the current row.
    auto id = stmt.int64(0);
    // Finished at once: a statement left running keeps later savepoints from opening.
    stmt.reset();
    return id;
}

Result<std::int64_t> insert_profile(sql::Connection& conn, std::string_view uuid, std::int64_t now,
                                    const profile::ProfileColumns& columns) {
    auto stmt = TRY(prepare_insert(conn));
    return insert_row(stmt, uuid, now, columns);
}

// One user edit of the row: the written columns, the time and the version. The changed row count.
Result<std::int64_t> update_profile(sql::Connection& conn, std::int64_t id, std::int64_t now,
                                    const profile::ProfileColumns& columns) {
    // Every written column is set, so an optional value missing from the input clears the stored
    // one. Position and created_at are not part of the statement.
    static const std::string statement =
        "UPDATE profile SET " + schema::column_list<profile::ProfileColumns>(" = ?") +
        ", updated_at = ?, version = version + 1 WHERE id = ?";
    auto stmt = TRY(conn.prepare(statement));
    // `bind_columns` answers with the first parameter after the columns, so the time and the id
    // stay in the right places when the column list changes.
    auto next = TRY(schema::bind_columns(stmt, 1, columns));
    TRY(stmt.bind(next, now));
    TRY(stmt.bind(next + 1, id));
    return stmt.run();
}

// The user's fields of a stored profile, matched by name.
profile::ProfileUserFields user_fields_of(const Profile& source) {
    // A field with no column of the same name and type keeps its default value.
    profile::ProfileUserFields out;
    // Runs through the profile's columns once per user field. The type test has to be made at
    // compile time, because the assignment would not compile for a pair of unlike types.
    auto copy = [&source](const char* name, auto& field, base::Presence) {
        source.for_each_field([&](const char* column, const auto& value) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::remove_cvref_t<decltype(value)>>)
                if (std::string_view(name) == column) field = value;
        });
    };
    profile::ProfileUserFields::fields(out, copy);
    return out;
}

// "Work" gives "Work copy" for the first copy and "Work copy 2" for the second.
std::string copy_name(const std::string& name, std::int64_t copy) {
    return copy == 1 ? name + " copy" : name + " copy " + std::to_string(copy);
}

// One UPDATE of a single row that counts as a user edit; NotFound when the row is missing.
template <class... A>
Result<void> edit_row(sql::Connection& conn, std::int64_t id, std::string_view assignments, const A&... values) {
    auto now = unix_now();
    // `assignments` is spliced into the SQL, so callers pass fixed text with one placeholder per
    // value. The values are bound first, then the time and the id, in the order the placeholders
    // appear.
    auto changed = TRY(conn.execute("UPDATE profile SET " + std::string(assignments) +
                                        ", version = version + 1, updated_at = ? WHERE id = ?",
                                    values..., now, id));
    if (changed == 0) return fail(profile_not_found(id));
    return {};
}

// One UPDATE of a launch cache: neither an edit nor an error for a missing row.
Result<void> set_cache(sql::Connection& conn, std::int64_t id, std::string_view column, std::string_view value) {
    // A column name cannot be a bound parameter, so it is spliced in and must be a fixed name from
    // the caller. Version and updated_at stay as they are.
    TRY(conn.execute("UPDATE profile SET " + std::string(column) + " = ? WHERE id = ?", value, id));
    return {};
}

}  // namespace

// Calls `begin` once with the row count, then `row` for each profile in display order; rows with
// equal positions come newest id first. Rows are handed over as they are read, so an error midway
// can follow rows already delivered. The count comes from a query of its own and serves as a size
// hint.
Result<void> Store::for_each_profile(const std::function<void(std::size_t total)>& begin,
                                     const std::function<void(Profile&&)>& row) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(select_profiles("ORDER BY profile.position ASC, profile.id DESC")));
    begin(static_cast<std::size_t>(TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM profile")).value_or(0)));
    while (TRY(stmt.step())) row(profile::read_row(stmt));
    return {};
}

Result<std::vector<Profile>> Store::list() const {
    std::vector<Profile> out;
    // One allocation for the whole list: growing a large vector step by step costs more than the query.
    TRY(for_each_profile([&](std::size_t total) { out.reserve(total); },
                         [&](Profile&& p) { out.push_back(std::move(p)); }));
    return out;
}

// A missing id is a NotFound error, not an empty result; `update` and `clone_profile` rely on this
// to stop before they write.
Result<Profile> Store::get(std::int64_t id) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(select_profiles("WHERE profile.id = ? LIMIT 1")));
    TRY(stmt.bind_all(id));
    if (!TRY(stmt.step())) return fail(profile_not_found(id));
    return profile::read_row(stmt);
}

// Normalizes the input and settles its columns first, then inserts the row, moves the others down
// and links the tags in one transaction. The tag links need the new id, so they come after the
// insert.
Result<Profile> Store::create(ProfileInput input) const {
    auto [in, tag_ids] = normalize(std::move(input));
    auto now = unix_now();
    auto row = new_columns(in);
    auto conn = TRY(this->conn());
    auto id = TRY(sql::in_transaction(conn, [&]() -> Result<std::int64_t> {
        auto id = TRY(insert_profile(conn, base::uuid_v7(), now, row));
        // Makes room at the top by moving each other row down one place; the new row is left out
        // by its id.
        TRY(conn.execute("UPDATE profile SET position = position + 1 WHERE id != ?", id));
        TRY(profile::replace_tags(conn, id, tag_ids));
        return id;
    }));
    // Reads the row back after the transaction, so the caller also gets the columns that the input
    // does not carry.
    return get(id);
}

// Draws one UUID per input and leaves the rest to the overload that takes them, for callers that
// need not know the UUIDs beforehand.
Result<std::vector<std::int64_t>> Store::create_many(const std::vector<ProfileInput>& inputs) const {
    std::vector<std::string> uuids;
    uuids.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) uuids.push_back(base::uuid_v7());
    return create_many(inputs, uuids);
}

namespace {

// The ids of the rows among `asked`, read once between the first and the last
// asked: for more UUIDs than rows, cheaper than a lookup each.
Result<std::map<std::string, std::int64_t>> matched_in_memory(sql::Connection& conn,
                                                             const std::vector<std::string_view>& asked) {
    // `minmax` needs at least one element; the caller comes here only with more than 500.
    const auto [first, last] = std::ranges::minmax(asked);
    auto rows = TRY(conn.prepare("SELECT uuid, id FROM profile WHERE uuid BETWEEN ? AND ?"));
    TRY(rows.bind_all(first, last));
    // Owns the texts that the keys of `id_of` point to.
    std::vector<std::pair<std::string, std::int64_t>> in_range;
    while (TRY(rows.step())) in_range.emplace_back(rows.text(0), rows.int64(1));
    // Built only once `in_range` is complete, because its keys are views into those strings and a
    // growing vector would move them.
    std::unordered_map<std::string_view, std::int64_t> id_of;
    id_of.reserve(in_range.size());
    for (const auto& [uuid, id] : in_range) id_of.emplace(uuid, id);
    std::map<std::string, std::int64_t> ids;
    // A UUID asked for twice yields one entry, as the second `emplace` changes nothing.
    for (const auto uuid : asked)
        if (const auto row = id_of.find(uuid); row != id_of.end()) ids.emplace(row->first, row->second);
    return ids;
}

}  // namespace

// Maps the UUIDs that have a row to their ids and leaves out the others without an error. It first
// drops those outside the stored range, then either matches in memory or asks in batches,
// whichever suits the numbers.
Result<std::map<std::string, std::int64_t>> Store::ids_of_uuids(const std::vector<std::string>& uuids) const {
    // Well within SQLite's limit on a statement's parameters, 999 in the oldest
    // builds: a statement per UUID made a journal's lookup most of a start.
    constexpr std::size_t PER_STATEMENT = 500;
    std::map<std::string, std::int64_t> ids;
    if (uuids.empty()) return ids;
    auto conn = TRY(this->conn());
    // A UUID outside the rows' own range has no row, and is not looked up: the
    // UUIDs of an import that never reached its commit are newer than any row's.
    auto range = TRY(conn.prepare("SELECT min(uuid), max(uuid) FROM profile"));
    // On an empty table min and max still answer with one row, but of NULLs, so the null test is
    // what detects it.
    if (!TRY(range.step()) || range.is_null(0)) return ids;
    const auto low = range.text(0);
    const auto high = range.text(1);
    std::vector<std::string_view> asked;
    for (const auto& uuid : uuids)
        if (uuid >= low && uuid <= high) asked.push_back(uuid);
    if (asked.size() > PER_STATEMENT) {
        // Not counted for less: the count reads every row.
        const auto rows = TRY(conn.query_value<std::int64_t>("SELECT count(*) FROM profile")).value_or(0);
        // With 1200 UUIDs left, a table of 800 rows is matched in memory, while one of 5000 rows
        // goes on to the batches below.
        if (asked.size() > static_cast<std::size_t>(rows)) return matched_in_memory(conn, asked);
    }
    sql::Statement find;
    std::size_t prepared_for = 0;
    for (std::size_t at = 0; at < asked.size(); at += PER_STATEMENT) {
        const auto n = std::min(PER_STATEMENT, asked.size() - at);
        // 1200 UUIDs make batches of 500, 500 and 200: the second reuses the first's statement,
        // and the last needs a new one with 200 placeholders. A parameter left over from a larger
        // batch is thus not possible.
        if (n != prepared_for) {
            find = TRY(conn.prepare("SELECT uuid, id FROM profile WHERE uuid IN (" + sql::placeholders(n) + ")"));
            prepared_for = n;
        } else {
            find.reset();
        }
        for (std::size_t i = 0; i < n; ++i) TRY(find.bind(static_cast<int>(i + 1), asked[at + i]));
        while (TRY(find.step())) ids.emplace(find.text(0), find.int64(1));
    }
    return ids;
}

// Inserts all the inputs in one transaction and returns their ids in input order. The first input
// ends up on top.
Result<std::vector<std::int64_t>> Store::create_many(const std::vector<ProfileInput>& inputs,
                                                     const std::vector<std::string>& uuids) const {
    // Inputs and UUIDs are paired by index, so unequal lengths are refused before anything is
    // written.
    if (inputs.size() != uuids.size()) return fail("create_many: one UUID per profile");
    if (inputs.empty()) return std::vector<std::int64_t>{};
    auto now = unix_now();
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<std::vector<std::int64_t>> {
        // Moves the existing rows down by the whole number at once, before any insert. With three
        // inputs, old positions 0 and 1 become 3 and 4, and the new rows take 0, 1 and 2.
        TRY(conn.execute("UPDATE profile SET position = position + ?", static_cast<std::int64_t>(inputs.size())));
        auto insert = TRY(prepare_insert(conn));
        auto place = TRY(conn.prepare("UPDATE profile SET position = ? WHERE id = ?"));
        std::vector<std::int64_t> ids;
        ids.reserve(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // The inputs are const here, so `normalize` works on a copy.
            auto [in, tag_ids] = normalize(inputs[i]);
            auto id = TRY(insert_row(insert, uuids[i], now, new_columns(in)));
            place.reset();
            // The position is the input's index, which falls in the gap opened above.
            TRY(place.bind_all(static_cast<std::int64_t>(i), id));
            TRY(place.run());
            // A new row has no links to replace.
            if (!tag_ids.empty()) TRY(profile::replace_tags(conn, id, tag_ids));
            ids.push_back(id);
        }
        return ids;
    });
}

// Reads the source and its tags once, then passes each copy through `create`, so copies are
// normalized, get their own UUID and are placed like any new profile. Each copy has its own
// transaction: an error on the third leaves the first two stored.
Result<std::vector<Profile>> Store::clone_profile(std::int64_t id, std::int64_t count) const {
    auto source = TRY(get(id));
    std::vector<std::int64_t> tag_ids;
    for (const auto& link : TRY(list_profile_tags()))
        if (link.profile_id == source.id) tag_ids.push_back(link.tag_id);
    // Zero or a negative count still makes one copy, and 500 makes 100.
    count = std::clamp<std::int64_t>(count, 1, MAX_COPIES);

    std::vector<Profile> copies;
    for (std::int64_t copy = 1; copy <= count; ++copy) {
        ProfileInput in;
        // Assigns just the base part of the input, the user's fields; what the input adds to them
        // keeps its default unless set below.
        static_cast<profile::ProfileUserFields&>(in) = user_fields_of(source);
        // Set after the copied fields, so the source's own name cannot replace it.
        in.name = copy_name(source.name, copy);
        in.tag_ids = tag_ids;
        copies.push_back(TRY(create(std::move(in))));
    }
    return copies;
}

// Gives each listed profile its index as position. Rows not listed keep theirs, an unknown id
// changes nothing, and an id listed twice ends at its last index. Ordering is not a user edit, so
// the version stays.
Result<void> Store::reorder(const std::vector<std::int64_t>& ids) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        auto stmt = TRY(conn.prepare("UPDATE profile SET position = ? WHERE id = ?"));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            stmt.reset();
            TRY(stmt.bind_all(static_cast<std::int64_t>(i), ids[i]));
            TRY(stmt.run());
        }
        return {};
    });
}

Result<Profile> Store::update(std::int64_t id, ProfileInput input) const {
    // The stored row is needed for the seed and the agent switch, which depend on what was there
    // before.
    auto current = TRY(get(id));
    auto [in, tag_ids] = normalize(std::move(input));
    // Without a token the switch goes off, a first token turns it on, and replacing an existing
    // token keeps the user's choice: if it was off, it stays off.
    bool mcp_enabled = !in.account_token ? false : !current.account_token ? true : current.mcp_enabled;
    auto row = columns_of(in, in.fingerprint_seed.value_or(current.fingerprint_seed), mcp_enabled);
    auto now = unix_now();
    auto conn = TRY(this->conn());
    auto changed = TRY(sql::in_transaction(conn, [&]() -> Result<std::int64_t> {
        auto updated = TRY(update_profile(conn, id, now, row));
        // Tags are linked only when the row was there to update, so no links are written for a
        // missing profile.
        if (updated > 0) TRY(profile::replace_tags(conn, id, tag_ids));
        return updated;
    }));
    // The row can have been deleted between the first read and the update.
    if (changed == 0) return fail(profile_not_found(id));
    return get(id);
}

// The tag links go before the profile they refer to, in the same transaction. An id with no row
// deletes nothing and still succeeds.
Result<void> Store::delete_profile(std::int64_t id) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("DELETE FROM profile_tag WHERE profile_id = ?", id));
        TRY(conn.execute("DELETE FROM profile WHERE id = ?", id));
        return {};
    });
}

Result<void> Store::add_tags(const std::vector<std::int64_t>& profile_ids, const std::vector<std::int64_t>& tag_ids) const {
    // With either list empty there is no pair to link, so the profiles are not bumped either.
    if (profile_ids.empty() || tag_ids.empty()) return {};
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(sql::in_savepoint(conn, [&]() -> Result<void> {
            // OR IGNORE passes over a pair that would break a uniqueness rule instead of failing
            // the call. Three profiles and two tags run this six times.
            auto stmt = TRY(conn.prepare("INSERT OR IGNORE INTO profile_tag (profile_id, tag_id) VALUES (?, ?)"));
            for (auto profile_id : profile_ids)
                for (auto tag_id : tag_ids) {
                    stmt.reset();
                    TRY(stmt.bind_all(profile_id, tag_id));
                    TRY(stmt.run());
                }
            return {};
        }));
        // Receives the full list, including profiles that already had all of the tags.
        return profile::bump_profiles(conn, profile_ids);
    });
}

Result<void> Store::remove_tags(const std::vector<std::int64_t>& profile_ids,
                                const std::vector<std::int64_t>& tag_ids) const {
    if (profile_ids.empty() || tag_ids.empty()) return {};
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        // One statement for all pairs: the profile ids are bound first, then the tag ids, matching
        // the order of the two IN lists.
        TRY(conn.execute("DELETE FROM profile_tag WHERE profile_id IN (" + sql::placeholders(profile_ids.size()) +
                             ") AND tag_id IN (" + sql::placeholders(tag_ids.size()) + ")",
                         profile_ids, tag_ids));
        return profile::bump_profiles(conn, profile_ids);
    });
}

// Sets one status on many profiles in a single UPDATE that counts as an edit of each; an absent
// status clears it. Ids without a row are passed over, unlike in the single-row setters built on
// `edit_row`.
Result<void> Store::set_status(const std::vector<std::int64_t>& profile_ids, std::optional<std::int64_t> status_id) const {
    if (profile_ids.empty()) return {};
    auto conn = TRY(this->conn());
    TRY(conn.execute("UPDATE profile SET status_id = ?, version = version + 1, updated_at = ? WHERE id IN (" +
                         sql::placeholders(profile_ids.size()) + ")",
                     status_id, unix_now(), profile_ids));
    return {};
}

// An absent `proxy_id` detaches the profile from its proxy.
Result<void> Store::set_proxy(std::int64_t id, std::optional<std::int64_t> proxy_id) const {
    auto conn = TRY(this->conn());
    return edit_row(conn, id, "proxy_id = ?", proxy_id);
}

// Token and switch change in one statement. Unlike `update`, this turns the switch on even when an
// earlier token was stored with it off.
Result<void> Store::set_account_token(std::int64_t id, std::string_view token) const {
    auto conn = TRY(this->conn());
    return edit_row(conn, id, "account_token = ?, mcp_enabled = 1", token);
}

// Leaves the stored token alone, so the switch can go off and on again without the token being
// sent anew.
Result<void> Store::set_mcp_enabled(std::int64_t id, bool enabled) const {
    auto conn = TRY(this->conn());
    return edit_row(conn, id, "mcp_enabled = ?", enabled);
}

// Blank notes are stored as absent, the same form `normalize` gives them on create and update.
Result<void> Store::set_notes(std::int64_t id, std::optional<std::string> notes) const {
    auto conn = TRY(this->conn());
    return edit_row(conn, id, "notes = ?", blank_to_absent(notes));
}

// This and the next two setters write launch caches through `set_cache`, so the version does not
// move and a missing profile is no error.
Result<void> Store::set_webrtc_ip(std::int64_t id, std::string_view ip) const {
    auto conn = TRY(this->conn());
    return set_cache(conn, id, "webrtc_ip", ip);
}

Result<void> Store::set_languages(std::int64_t id, std::string_view languages) const {
    auto conn = TRY(this->conn());
    return set_cache(conn, id, "languages", languages);
}

Result<void> Store::set_geo_timezone(std::int64_t id, std::string_view timezone) const {
    auto conn = TRY(this->conn());
    return set_cache(conn, id, "geo_timezone", timezone);
}

}  // namespace store
