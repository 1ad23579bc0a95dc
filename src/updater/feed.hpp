#pragma once

// The update feed: its address and key (build settings that the variables
// DURADAVUZIDA_UPDATE_URL and DURADAVUZIDA_UPDATE_PUBKEY replace at run time),
// and its manifest:
//     {"version": "0.3.1", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//      "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text, or it in base64>"}}}

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/task.hpp"

namespace updater {

// "<major>.<minor>.<patch>" with an optional "-<pre-release>" and "+<build>",
// ordered by semantic-version precedence (the build part is ignored).
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;

    static std::optional<Version> parse(std::string_view text);
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// The platform key of this build in the manifest and the feed address.
inline constexpr std::string_view TARGET_OS = "linux";
inline constexpr std::string_view TARGET_ARCH = "x86_64";

// The feed address with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
Result<std::string> feed_url(std::string_view current_version);
// The key updates must be signed with, as configured (checked when used).
std::string update_public_key();

struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
    std::string archive_name;  // the address's last path segment
    nlohmann::json raw;        // the manifest as the feed gave it
};

// The offer in a manifest for this platform when it is newer than `current`; none otherwise.
Result<std::optional<Offer>> read_manifest(std::string_view body, std::string_view current);

// Asks the feed; none when it offers nothing newer.
desktop::Task<Result<std::optional<Offer>>> check(std::string current_version);

// The file that DURADAVUZIDA_UPDATE_CA_FILE names: one more trust anchor, for the feed's requests only.
std::optional<std::string> extra_ca_file();

}  // namespace updater
