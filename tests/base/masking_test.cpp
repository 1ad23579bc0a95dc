// The masking of credentials in outside texts, case for case from the table
// that the interface's tests read as well.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/masking.hpp"

namespace {

// The path is built from TEST_SOURCE_DIR, not the working directory. A file that cannot be opened
// reads as empty text, which parse rejects with an exception, so a missing table fails the test
// instead of yielding no cases.
nlohmann::json cases() {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/base/masking_cases.json");
    return nlohmann::json::parse(in);
}

// A secret of the table: a password alone, a user and password, or none (null).
std::vector<base::Credentials> secrets_of(const nlohmann::json& list) {
    std::vector<base::Credentials> out;
    // A null element matches neither branch and adds no entry; a null list has no elements to go
    // through. Both give an empty result.
    for (const auto& s : list) {
        if (s.is_string()) out.push_back({{}, s.get_ref<const std::string&>()});
        else if (s.is_object()) out.push_back({s["username"].get_ref<const std::string&>(), s["password"].get_ref<const std::string&>()});
    }
    return out;
}

}  // namespace

TEST(WithoutSecrets, EveryCaseOfTheSharedTable) {
    const auto table = cases();
    // A loop over an empty or cut-down table would pass without checking much, so fewer than 31
    // cases stop the test here.
    ASSERT_GT(table.size(), 30u);
    for (const auto& c : table) {
        SCOPED_TRACE(c["why"].get<std::string>());
        // The row is const, so operator[] cannot add a missing key: every row has to carry why,
        // text, secrets, cut and want.
        EXPECT_EQ(base::without_secrets(c["text"].get<std::string>(), secrets_of(c["secrets"]), c["cut"].get<bool>()),
                  c["want"].get<std::string>());
    }
}

TEST(WithoutSecrets, EveryStringOfAJsonTextInItsOrder) {
    const base::Credentials secret{"bob", "s3cret!!"};
    struct Case {
        std::string text, want, why;
    };
    // In the first row %21 is the percent form of '!', so org holds the same password as city; in
    // the last row &#33; is that character by its decimal number. The second row has a space after
    // each colon and an escaped letter, both of which parsing and writing anew would change.
    const Case cases[] = {
        {R"({"ok":true,"city":"bob:s3cret!!","asn":7,"org":"s3cret%21%21","latitude":52.52})",
         R"({"ok":true,"city":"bob:•••","asn":7,"org":"•••","latitude":52.52})", "each string masked, keys in their order"},
        {R"({"ok": true, "city": "Berlin \u00e9"})", R"({"ok": true, "city": "Berlin \u00e9"})",
         "a text with nothing to mask is kept byte for byte"},
        {R"({"ok":false,"message":"a\"s3cret!!"})", R"({"ok":false,"message":"a\"•••"})", "escapes are read first"},
        {"not json bob:s3cret!!", "not json bob:•••", "a text that is not JSON is masked whole"},
        {R"({"ok":false,"message":"407 <b>s3cret&#33;&#33;</b>"})", R"({"ok":false,"message":"407 <b>•••</b>"})",
         "a string's own escapes, which JSON does not read, are read too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base::without_secrets_in_json(c.text, std::span(&secret, 1)), c.want);
    }
}
