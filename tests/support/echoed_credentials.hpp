#pragma once

// An outside answer that repeats the credentials "user" / "Zookeep3r" in every
// form an answer may hold them, for the tests of the two writers of a check.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

inline const std::string ECHO_USER = "user";
inline const std::string ECHO_PASSWORD = "Zookeep3r";

// The password alone, after its user, in a URL, every byte percent-encoded in
// either case, one byte encoded, and base64 of the pair and of the password.
inline const std::string ECHO = "user:Zookeep3r http://user:Zookeep3r@127.0.0.1:1/ %5A%6F%6F%6B%65%65%70%33%72 "
                                "%5a%6f%6f%6b%65%65%70%33%72 Zoo%6beep3r Basic dXNlcjpab29rZWVwM3I= Wm9va2VlcDNy";
// What ECHO becomes: only the password goes, in each form.
inline const std::string ECHO_MASKED = "user:••• http://user:•••@127.0.0.1:1/ ••• ••• ••• Basic ••• •••";

// The forms of ECHO that a masked text must not hold.
inline std::vector<std::string> leaked(std::string_view text) {
    static const std::vector<std::string> forms = {
        "Zookeep3r", "%5A%6F%6F%6B%65%65%70%33%72", "%5a%6f%6f%6b%65%65%70%33%72", "Zoo%6beep3r",
        "Wm9va2VlcDNy", "dXNlcjpab29rZWVwM3I",
    };
    std::vector<std::string> out;
    for (const auto& form : forms)
        if (text.find(form) != std::string_view::npos) out.push_back(form);
    return out;
}

// A successful geo answer with ECHO in every text field.
inline std::string echoing_geo_answer() {
    using nlohmann::ordered_json;
    const ordered_json answer = {
        {"success", true},      {"message", ECHO}, {"ip", ECHO},     {"type", ECHO},
        {"country", ECHO},      {"country_code", ECHO}, {"region", ECHO}, {"city", ECHO},
        {"flag", {{"emoji", ECHO}}},
        {"connection", {{"asn", 1}, {"org", ECHO}, {"isp", ECHO + " ISP"}}},
        {"timezone", {{"id", ECHO}}},
    };
    return answer.dump();
}

}  // namespace testsupport
