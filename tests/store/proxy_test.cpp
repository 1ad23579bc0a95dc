/*
 * Checks how proxies are cleaned up, stored and shared, by calling the store and reading the rows
 * back. Most tests build a ProxyInput with input(), pass it through the fixture's create() and
 * compare the stored row with what was sent. Two rules shape the expectations: a connection, told
 * apart by at least scheme, host, port and user name, has one row, and a new row enters at
 * position 0 and pushes the others down. Expected ids and positions therefore depend on the order
 * in which a test creates its rows.
 */
#include <gtest/gtest.h>

#include <map>

#include "store/probe.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"

using namespace testsupport;
using store::proxy::Proxy;
using store::proxy::ProxyInput;

namespace {

ProxyInput input(std::string host, std::int64_t port, std::optional<std::string> user = std::nullopt,
                 std::string scheme = "http") {
    // The fields are filled by position, so this line must follow the member order of ProxyInput.
    // The empty name lets a plain create fall back to host and port.
    return ProxyInput{"", std::move(scheme), std::move(host), port, std::move(user), std::nullopt, std::nullopt,
                      std::nullopt};
}

class Proxies : public StoreTest {
protected:
    // A refused create is recorded as a failure and yields a default Proxy, so the calling test
    // runs on. A fatal gtest assertion would not compile here, because it returns void from the
    // enclosing function.
    Proxy create(ProxyInput in) {
        auto p = store.create_proxy(std::move(in));
        EXPECT_OK(p);
        return p.value_or(Proxy{});
    }

    // Keeps the order in which the store lists the rows, so a comparison with it checks the
    // ordering as well as the membership.
    std::vector<std::int64_t> listed_ids() {
        std::vector<std::int64_t> out;
        auto all = store.list_proxies().value();
        for (const auto& p : all) out.push_back(p.id);
        return out;
    }
};

}  // namespace

TEST(ProxyNormalisation, Scheme) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {" HTTPS ", "https"}, {"SOCKS5H", "socks5"}, {"socks", "socks5"},  {"socks4", "socks5"}, {"socks5", "socks5"},
        {"socks4a", "http"},  {"socks5://", "http"}, {"ftp", "http"},      {"", "http"},         {"http", "http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(store::proxy::normalize_scheme(c.in), c.out);
    }
    EXPECT_EQ(store::proxy::default_scheme(), "http");
}

// Only two ASCII letters survive, after trimming and upper-casing. The "\xc3\xa9" case is one
// accented letter in two UTF-8 bytes, so a check of the byte length alone would let it through.
TEST(ProxyNormalisation, Country) {
    struct Case { std::optional<std::string> in, out; };
    const Case cases[] = {
        {" us ", "US"}, {"De", "DE"}, {"USA", std::nullopt}, {"u1", std::nullopt}, {"1A", std::nullopt},
        {"", std::nullopt}, {"\xc3\xa9", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.value_or("<absent>"));
        EXPECT_EQ(store::proxy::normalize_country(c.in), c.out);
    }
}

TEST_F(Proxies, CreateNormalisesAndNamesFromHostAndPort) {
    auto in = input("  10.0.0.5 ", 8080, "  ");
    in.name = "   ";
    // Blank optional fields become absent, but the password is stored byte for byte, since spaces
    // may belong to it.
    in.password = " pw ";
    in.rotate_url = " ";
    in.country = " us ";
    auto p = create(in);
    EXPECT_EQ(p.host, "10.0.0.5");
    EXPECT_EQ(p.name, "10.0.0.5:8080");
    EXPECT_EQ(p.username, std::nullopt);
    EXPECT_EQ(p.password, " pw ");
    EXPECT_EQ(p.rotate_url, std::nullopt);
    EXPECT_EQ(p.country, "US");
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.position, 0);
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_EQ(p.last_check_result, std::nullopt);
}

TEST_F(Proxies, SameConnectionReusesTheRow) {
    auto first = input("h", 1080, "user", "socks5");
    first.name = "first";
    auto a = create(first);
    auto b = create(input("other", 1));

    // The scheme is normalised before the lookup, so " SOCKS5 " finds the row stored as "socks5".
    // On reuse the new name is dropped and the version stays 1; only the missing country is filled
    // in.
    auto again = input("h", 1080, "user", " SOCKS5 ");
    again.name = "second";
    again.country = "de";
    auto reused = create(again);
    EXPECT_EQ(reused.id, a.id);
    EXPECT_EQ(reused.name, "first");
    EXPECT_EQ(reused.version, 1);
    EXPECT_EQ(reused.updated_at, a.updated_at);
    EXPECT_EQ(reused.country, "DE");
    again.country = "fr";
    EXPECT_EQ(create(again).country, "DE") << "a stored country is kept";

    struct Case { ProxyInput in; bool same_as_b; std::string_view why; };
    const Case cases[] = {
        {input("other", 1, "   "), true, "a blank user name is no user name"},
        {input("OTHER", 1), false, "host letter case matters"},
        {input("other", 1, " u"), false, "a user name keeps its spaces"},
        {input("other", 2), false, "another port"},
        {input("other", 1, std::nullopt, "https"), false, "another scheme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // An input that matches no row inserts one, so the table grows during the loop. Comparing
        // with b's id tells reuse from insertion.
        EXPECT_EQ(create(c.in).id == b.id, c.same_as_b);
    }
}

TEST_F(Proxies, NewRowsGoOnTop) {
    auto a = create(input("a", 1));
    auto b = create(input("b", 1));
    // The list is read after both inserts, because the Proxy returned for a still carries position
    // 0 from before b pushed it to 1.
    auto all = store.list_proxies().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, b.id);
    EXPECT_EQ(all[0].position, 0);
    EXPECT_EQ(all[1].id, a.id);
    EXPECT_EQ(all[1].position, 1);
}

TEST_F(Proxies, ImportIsAllOrNothingAndReusesConnections) {
    auto none = store.create_proxies({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto old = create(input("old", 1));
    // The repeated "a" and the existing "old" must resolve to rows already there, yet the result
    // still has one entry for each input, in input order.
    auto imported = store.create_proxies({input("a", 1), input("b", 1), input("a", 1), input("old", 1)});
    ASSERT_OK(imported);
    ASSERT_EQ(imported->size(), 4u);
    const auto& r = *imported;
    EXPECT_EQ(r[0].id, r[2].id);
    EXPECT_NE(r[0].id, r[1].id);
    EXPECT_EQ(r[3].id, old.id);
    // Inserts run in input order and each goes on top: a lands above old, then b above a, which
    // gives b, a, old.
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{r[1].id, r[0].id, old.id}));
    EXPECT_EQ(r[1].position, 0) << "rows are read after the whole import";
    EXPECT_EQ(r[0].position, 1);

    // The trigger makes the second insert of the next import fail inside the database, after "c"
    // has been accepted. It is added only now so that the import above is unaffected.
    auto conn = store::StoreProbe::conn(store).value();
    ASSERT_TRUE(conn.exec_script(
        "CREATE TRIGGER refuse BEFORE INSERT ON proxy WHEN NEW.host = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    auto before = store.list_proxies().value();
    auto failed = store.create_proxies({input("c", 1), input("boom", 1)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::Db);
    // Whole rows are compared, so a leftover "c" or a shifted position of an older row would both
    // show.
    EXPECT_EQ(store.list_proxies().value(), before);
}

TEST_F(Proxies, UpdateWritesEveryColumnAndRefusesAnotherRowsConnection) {
    auto full = input("h", 1, "u");
    full.name = "n";
    full.rotate_url = "http://rotate";
    full.country = "US";
    auto a = create(full);
    auto b = create(input("other", 2));
    // A check result is stored before the edit to show that update_proxy leaves it in place while
    // it overwrites the fields of the input.
    ASSERT_TRUE(store.set_proxy_check(a.id, R"({"ok":true})", store::unix_now()));

    auto edit = input(" h2 ", 3, std::nullopt, "HTTPS");
    auto u = store.update_proxy(a.id, edit);
    ASSERT_OK(u);
    EXPECT_EQ(u->name, "") << "no host-and-port fallback on edit";
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "h2");
    EXPECT_EQ(u->username, std::nullopt);
    EXPECT_EQ(u->rotate_url, std::nullopt);
    EXPECT_EQ(u->country, std::nullopt);
    EXPECT_EQ(u->version, 2);
    EXPECT_EQ(u->uuid, a.uuid);
    // Position 1 comes from creating b after a; the edit itself does not move the row.
    EXPECT_EQ(u->position, 1);
    EXPECT_EQ(u->last_check_result, R"({"ok":true})");

    // Unlike create, an update does not fall back to the row that already owns the connection. The
    // unique index refuses it, and the reads below confirm that both rows stay as they were.
    auto taken = store.update_proxy(a.id, input("other", 2));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code(), ErrorCode::Db);
    EXPECT_NE(taken.error().text().find("idx_proxy_conn"), std::string::npos) << taken.error().text();
    EXPECT_EQ(store.get_proxy(a.id).value(), *u);
    EXPECT_EQ(store.get_proxy(b.id).value(), b);

    auto missing = store.update_proxy(4242, input("x", 1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().text(), "proxy 4242 not found");
    EXPECT_EQ(store.get_proxy(4242).error().text(), "proxy 4242 not found");
}

TEST_F(Proxies, ProxiesByIdLeaveOutTheMissingOnes) {
    auto a = create(input("a", 1)).id;
    auto b = create(input("b", 2)).id;
    // The repeated b collapses into one map entry and the unknown id is skipped without an error.
    auto found = store.proxies_by_id({b, 4242, a, b});
    ASSERT_OK(found);
    EXPECT_EQ(*found, (std::map<std::int64_t, Proxy>{{a, store.get_proxy(a).value()}, {b, store.get_proxy(b).value()}}));
    EXPECT_EQ(store.proxies_by_id({}).value(), (std::map<std::int64_t, Proxy>{}));
}

// Storing a check result must not look like a user edit, so version and updated_at stay put. An id
// without a row is accepted too, so a late result for a deleted proxy is no error.
TEST_F(Proxies, CheckCacheIsNoEdit) {
    auto p = create(input("h", 1));
    ASSERT_TRUE(store.set_proxy_check(p.id, R"({"ok":false,"message":"timeout"})", store::unix_now()));
    auto checked = store.get_proxy(p.id).value();
    EXPECT_EQ(checked.last_check_result, R"({"ok":false,"message":"timeout"})");
    EXPECT_GE(*checked.last_check_at, p.created_at);
    EXPECT_LE(*checked.last_check_at, store::unix_now());
    EXPECT_EQ(checked.version, p.version);
    EXPECT_EQ(checked.updated_at, p.updated_at);
    EXPECT_TRUE(store.set_proxy_check(999, "{}", store::unix_now()));
}

TEST_F(Proxies, DeleteDetachesItsProfiles) {
    auto used = create(input("used", 1));
    auto other = create(input("other", 1));
    std::vector<std::int64_t> profiles;
    for (auto proxy_id : {used.id, used.id, other.id}) {
        store::profile::ProfileInput in;
        in.name = "p";
        in.proxy_id = proxy_id;
        profiles.push_back(store.create(in).value().id);
    }
    auto usage = store.proxy_usage_counts().value();
    // Sorted so that the comparison does not depend on the order of the counts. The expected list
    // puts used first because its id is the lower one.
    std::sort(usage.begin(), usage.end());
    EXPECT_EQ(usage, (std::vector<std::pair<std::int64_t, std::int64_t>>{{used.id, 2}, {other.id, 1}}));

    ASSERT_TRUE(store.delete_proxy(used.id));
    // The first two profiles used the deleted proxy. Detaching counts as an edit of the profile,
    // so their version goes from 1 to 2, while the third profile stays at 1.
    for (std::size_t i = 0; i < 2; ++i) {
        auto p = store.get(profiles[i]).value();
        EXPECT_EQ(p.proxy_id, std::nullopt);
        EXPECT_EQ(p.version, 2);
    }
    EXPECT_EQ(store.get(profiles[2]).value().version, 1);
    EXPECT_EQ(store.proxy_usage_counts().value(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{other.id, 1}}));
    EXPECT_EQ(listed_ids(), std::vector<std::int64_t>{other.id});
    // Deleting the same id again succeeds, so callers need not check that the proxy still exists.
    EXPECT_TRUE(store.delete_proxy(used.id));
}
