#include "store/proxy.hpp"

#include <array>

#include "catalogue/record.hpp"
#include "catalogue/types.hpp"
#include "store/describe.hpp"
#include "sql/db.hpp"
#include "store/record.hpp"
#include "store/store.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store::proxy {
namespace {

constexpr std::string_view MODULE = "radivedodere_roz::store::proxy";

using namespace store::describe;
using record::blank_to_absent;

}  // namespace

std::string default_scheme() { return "http"; }

Result<ProxyInput> ProxyInput::from_json(const record::Source& source) {
    using namespace store::record;
    using P = ProxyInput;
    static const std::array<Field<P>, 8> fields = {
        required("name", &P::name),
        optional_key("scheme", &P::scheme),
        required("host", &P::host),
        required("port", &P::port),
        optional_key("username", &P::username),
        optional_key("password", &P::password),
        defaulted("rotate_url", &P::rotate_url),
        defaulted("country", &P::country),
    };
    return read<P>(source, {"ProxyInput", true}, fields);
}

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

catalogue::TypeExpr ProxyInput::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return types.reference(
        MODULE, "ProxyInput", doc({"Fields the UI sends when creating / updating a library proxy."}),
        [](catalogue::TypeCollection&) -> catalogue::Shape {
            return catalogue::StructShape{{
                field("name", text()),
                field("scheme", text(), "", true),
                field("host", text()),
                field("port", i64()),
                field("username", opt(text())),
                field("password", opt(text())),
                field("rotate_url", opt(text()),
                      doc({"Optional provider IP-rotation endpoint; takes its default when absent, so callers that",
                           "don't supply it (e.g. bulk import) still deserialize."}),
                      true),
                field("country", opt(text()),
                      doc({"Optional user-assigned country (ISO 3166-1 alpha-2); takes its default when absent, so",
                           "callers that don't supply it still deserialize."}),
                      true),
            }};
        });
}

std::string normalize_scheme(std::string scheme) {
    auto s = base::to_lower_ascii(base::trim(scheme));
    if (s == "https") return "https";
    if (s == "socks" || s == "socks4" || s == "socks5" || s == "socks5h") return "socks5";
    return "http";
}

std::optional<std::string> normalize_country(std::optional<std::string> country) {
    if (!country) return std::nullopt;
    auto c = base::trim(*country);
    auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    if (c.size() != 2 || !letter(c[0]) || !letter(c[1])) return std::nullopt;
    return base::to_upper_ascii(c);
}

namespace {

struct Found {
    std::int64_t id;
    bool added;
};

// The row with the input's connection (its missing country filled in), or a new
// row at position 0 that the caller moves on top.
Result<Found> find_or_add(sql::Connection& conn, ProxyInput input) {
    auto scheme = normalize_scheme(std::move(input.scheme));
    std::string host(base::trim(input.host));
    auto username = blank_to_absent(std::move(input.username));
    auto password = blank_to_absent(std::move(input.password));
    auto country = normalize_country(std::move(input.country));

    auto same = TRY(conn.prepare("SELECT id, username, password, country FROM proxy "
                                 "WHERE scheme = ? AND host = ? AND port = ?"));
    TRY(same.bind_all(scheme, host, input.port));
    while (TRY(same.step())) {
        using Opt = std::optional<std::string>;
        if (same.get<Opt>(1) != username || same.get<Opt>(2) != password) continue;
        auto id = same.int64(0);
        if (same.is_null(3) && country) TRY(conn.execute("UPDATE proxy SET country = ? WHERE id = ?", country, id));
        return Found{id, false};
    }

    auto now = unix_now();
    std::string name(base::trim(input.name));
    if (name.empty()) name = host + ":" + std::to_string(input.port);
    NewProxy row{base::uuid_v7(), name,     scheme,  host, input.port, username, password,
                 blank_to_absent(std::move(input.rotate_url)), country, now, now};
    auto id = TRY(conn.query_value<std::int64_t>(
                      "INSERT INTO proxy (uuid, name, scheme, host, port, username, password, rotate_url, country, "
                      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                      row.uuid, row.name, row.scheme, row.host, row.port, row.username, row.password, row.rotate_url,
                      row.country, row.created_at, row.updated_at))
                  .value_or(0);
    return Found{id, true};
}

}  // namespace

Result<std::int64_t> create_or_get_proxy(sql::Connection& conn, ProxyInput input) {
    auto found = TRY(find_or_add(conn, std::move(input)));
    if (found.added) TRY(conn.execute("UPDATE proxy SET position = position + 1 WHERE id != ?", found.id));
    return found.id;
}

Result<std::vector<std::int64_t>> create_or_get_proxies(sql::Connection& conn, const std::vector<ProxyInput>& inputs) {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> added;
    ids.reserve(inputs.size());
    for (const auto& input : inputs) {
        auto found = TRY(find_or_add(conn, input));
        ids.push_back(found.id);
        if (found.added) added.push_back(found.id);
    }
    if (added.empty()) return ids;
    // One move of the whole library instead of one per new row: every row moves
    // down by the number added, then the new rows take the top, the last first.
    const auto k = static_cast<std::int64_t>(added.size());
    TRY(conn.execute("UPDATE proxy SET position = position + ?", k));
    auto place = TRY(conn.prepare("UPDATE proxy SET position = ? WHERE id = ?"));
    for (std::int64_t j = 0; j < k; ++j) {
        place.reset();
        TRY(place.bind_all(k - 1 - j, added[static_cast<std::size_t>(j)]));
        TRY(place.run());
    }
    return ids;
}

}  // namespace store::proxy
