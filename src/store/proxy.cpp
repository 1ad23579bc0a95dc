/*
 * Turns proxy inputs into library rows, reusing the row of a connection already stored. An input
 * is first brought to one normal form, then compared with the rows of the same scheme, host and
 * port, and inserted only when none has its username and password. New rows go in at the top
 * position, and the callers of the lookup then move the others down, once per call. The lookup and
 * the moves belong in one transaction, which the caller opens. The catalogue descriptions of the
 * record and its input are also built here.
 */
#include "store/proxy.hpp"

#include "catalogue/record.hpp"
#include "catalogue/types.hpp"
#include "sql/db.hpp"
#include "store/record.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store::proxy {
namespace {

constexpr std::string_view MODULE = "radivedodere_roz::store::proxy";

using record::blank_to_absent;

}  // namespace

std::string default_scheme() { return "http"; }

Result<ProxyInput> ProxyInput::from_json(const record::Source& source) {
    return record::read<ProxyInput>(source, {"ProxyInput", true});
}

// Adds descriptions for the fields whose meaning the name does not carry; the shape itself follows
// the field list in the header. A field renamed there needs its entry here renamed too.
catalogue::TypeExpr Proxy::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::record_reference<Proxy>(
        types, MODULE, "Proxy",
        doc({"A reusable proxy server in the shared library. Sync-friendly (uuid v7 +",
             "version + soft-delete), referenced by many profiles via `profile.proxy_id`."}),
        {
            {.name = "rotate_url",
             .doc = doc({"Optional provider IP-rotation endpoint (hit with a direct GET to switch the",
                         "exit IP). NULL for proxies that don't support rotation."})},
            {.name = "country",
             .doc = doc({"User-assigned country (ISO 3166-1 alpha-2, e.g. \"US\"). Pure metadata for",
                         "organising the library — not part of the connection-dedup tuple. NULL = unset."})},
            {.name = "last_check_result",
             .doc = doc({"Cache of the last proxy \"Check\" — the JSON-serialized `ProxyCheckResult`",
                         "(full geo, incl. a failure). A runtime cache so results survive restarts;",
                         "not a user edit, does not bump `version`. NULL until first checked."})},
            {.name = "last_check_at",
             .doc = doc({"Timestamp of `last_check_result` (UNIX epoch seconds), for the \"time since",
                         "last check\" age shown next to the exit IP. NULL until first checked."})},
        });
}

// Describes the input separately from the record, because here a key may be left out and the texts
// say what happens then.
catalogue::TypeExpr ProxyInput::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::input_reference<ProxyInput>(
        types, MODULE, "ProxyInput", doc({"Fields the UI sends when creating / updating a library proxy."}),
        {
            {.name = "rotate_url",
             .doc = doc({"Optional provider IP-rotation endpoint; takes its default when absent, so callers that",
                         "don't supply it (e.g. bulk import) still deserialize."})},
            {.name = "country",
             .doc = doc({"Optional user-assigned country (ISO 3166-1 alpha-2); takes its default when absent, so",
                         "callers that don't supply it still deserialize."})},
        });
}

// Case and surrounding blanks do not matter: " SOCKS4 " gives "socks5". An unknown or empty scheme
// is not an error but falls back to "http".
std::string normalize_scheme(std::string scheme) {
    auto lower = base::to_lower_ascii(base::trim(scheme));
    if (lower == "https") return "https";
    if (lower == "socks" || lower == "socks4" || lower == "socks5" || lower == "socks5h") return "socks5";
    return "http";
}

std::optional<std::string> normalize_country(std::optional<std::string> country) {
    if (!country) return std::nullopt;
    auto code = base::trim(*country);
    // Plain ranges keep the test to ASCII, whatever the locale.
    auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    // " us " becomes "US", while "USA" and "U1" become absent. Only the form is checked, not
    // whether the code is assigned to a country.
    if (code.size() != 2 || !letter(code[0]) || !letter(code[1])) return std::nullopt;
    return base::to_upper_ascii(code);
}

// Rows are compared in this form, so whatever writes a connection must go through here first;
// otherwise a stray blank or another spelling of the scheme would make a second row. The host is
// trimmed but keeps its letter case.
ProxyInput normalized(ProxyInput input) {
    input.name = std::string(base::trim(input.name));
    input.scheme = normalize_scheme(std::move(input.scheme));
    input.host = std::string(base::trim(input.host));
    input.username = blank_to_absent(std::move(input.username));
    input.password = blank_to_absent(std::move(input.password));
    input.rotate_url = blank_to_absent(std::move(input.rotate_url));
    input.country = normalize_country(std::move(input.country));
    return input;
}

namespace {

// The outcome of a lookup. `added` tells the caller whether positions still have to be moved.
struct Found {
    std::int64_t id;
    bool added;
};

// The two statements of a lookup, prepared once for all the inputs of a call.
struct Lookup {
    // Finds the candidates by scheme, host and port; the credentials are compared afterwards in
    // code.
    sql::Statement same;
    sql::Statement insert;
};

// The insert takes three parameters beyond the input's columns: the uuid in front, and the two
// times at the end.
Result<Lookup> prepare_lookup(sql::Connection& conn) {
    static const std::string insert = "INSERT INTO proxy (uuid, " + schema::column_list<ProxyInput>("") +
                                      ", created_at, updated_at) VALUES (" +
                                      sql::placeholders(schema::column_count<ProxyInput>() + 3) + ") RETURNING id";
    // Username and password are left out of the WHERE because in SQL `= NULL` matches no row, so a
    // proxy without credentials would not be found.
    return Lookup{TRY(conn.prepare("SELECT id, username, password, country FROM proxy "
                                   "WHERE scheme = ? AND host = ? AND port = ?")),
                  TRY(conn.prepare(insert))};
}

// The row with the input's connection (its missing country filled in), or a new
// row at position 0 that the caller moves on top.
Result<Found> find_or_add(sql::Connection& conn, Lookup& lookup, ProxyInput input) {
    auto row = normalized(std::move(input));
    auto& same = lookup.same;
    same.reset();
    TRY(same.bind_all(row.scheme, row.host, row.port));
    while (TRY(same.step())) {
        using Opt = std::optional<std::string>;
        // Compared as optionals, an absent value equals an absent one. The same host with other
        // credentials is a different connection, so the search goes on.
        if (same.get<Opt>(1) != row.username || same.get<Opt>(2) != row.password) continue;
        auto id = same.int64(0);
        // A country already stored is kept, even when the input names another. This and the id are
        // read before the reset, which discards the row.
        const bool fill_country = same.is_null(3) && row.country;
        // Done with the lookup: it holds no read of the table while the call goes on writing it.
        same.reset();
        // Filling in the country leaves version and updated_at unchanged.
        if (fill_country) TRY(conn.execute("UPDATE proxy SET country = ? WHERE id = ?", row.country, id));
        return Found{id, false};
    }

    // A proxy sent without a name is called after its connection, such as "gate:8080". A reused
    // row keeps the name it has.
    if (row.name.empty()) row.name = row.host + ":" + std::to_string(row.port);
    auto& insert = lookup.insert;
    insert.reset();
    auto now = unix_now();
    TRY(insert.bind(1, base::uuid_v7()));
    // The eight input columns take parameters 2 to 9, so `next` is 10 for created_at and 11 is
    // left for updated_at.
    auto next = TRY(schema::bind_columns(insert, 2, row));
    TRY(insert.bind(next, now));
    TRY(insert.bind(next + 1, now));
    auto id = TRY(insert.step()) ? insert.int64(0) : 0;
    // The row is in once the first step answers; the reset ends the statement.
    insert.reset();
    return Found{id, true};
}

}  // namespace

Result<std::int64_t> create_or_get_proxy(sql::Connection& conn, ProxyInput input) {
    auto lookup = TRY(prepare_lookup(conn));
    auto found = TRY(find_or_add(conn, lookup, std::move(input)));
    // Only a new row moves the others down one place; a reused row stays where it is and the order
    // is unchanged.
    if (found.added) TRY(conn.execute("UPDATE proxy SET position = position + 1 WHERE id != ?", found.id));
    return found.id;
}

// Returns one id per input, in order. A connection repeated within the list finds the row inserted
// for its first occurrence, so its id appears twice and counts once in `added`.
Result<std::vector<std::int64_t>> create_or_get_proxies(sql::Connection& conn, const std::vector<ProxyInput>& inputs) {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> added;
    ids.reserve(inputs.size());
    auto lookup = TRY(prepare_lookup(conn));
    for (const auto& input : inputs) {
        auto found = TRY(find_or_add(conn, lookup, input));
        ids.push_back(found.id);
        if (found.added) added.push_back(found.id);
    }
    // With nothing inserted there is no position to move.
    if (added.empty()) return ids;
    // One move of the whole library instead of one per new row: every row moves
    // down by the number added, then the new rows take the top, the last first.
    const auto count = static_cast<std::int64_t>(added.size());
    // This moves the new rows as well, but the loop below gives each of them its final position.
    TRY(conn.execute("UPDATE proxy SET position = position + ?", count));
    auto place = TRY(conn.prepare("UPDATE proxy SET position = ? WHERE id = ?"));
    for (std::int64_t j = 0; j < count; ++j) {
        place.reset();
        // Three new rows get positions 2, 1 and 0 in order of insertion, while the row that was
        // first before the call moves to 3.
        TRY(place.bind_all(count - 1 - j, added[static_cast<std::size_t>(j)]));
        TRY(place.run());
    }
    return ids;
}

}  // namespace store::proxy
