/*
 * Asks the update feed whether a newer release exists for this platform. check builds the address
 * with feed_url, downloads the manifest into a bounded buffer and passes it to read_manifest,
 * which compares versions and extracts the offer. The result has three forms: an error, an empty
 * optional when there is nothing newer, or an Offer. Nothing is downloaded beyond the manifest,
 * and the signature is only carried along here, not verified.
 */
#include "updater/feed.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "base/build_info.hpp"
#include "base/env.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "desktop/runtime.hpp"
#include "net/http.hpp"
#include "updater/install.hpp"

namespace updater {
namespace {

// A manifest is a few lines of text; anything much larger is not one.
constexpr std::size_t MANIFEST_LIMIT = 256 * 1024;
constexpr auto CHECK_TIMEOUT = std::chrono::seconds(30);
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(10);

// Reads a whole decimal number without leading zeros. "0" and "10" pass; "", "01", "+1", "1a" and
// values beyond 64 bits give none. The comparison of pre-release parts uses it too, so a part it
// rejects counts as text there.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps empty parts, which lets the callers reject them: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

using base::json::text_member;

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    // Build metadata goes first, since it may itself hold a dash: "1.2.3+a-b" is the release
    // 1.2.3, not a pre-release.
    text = text.substr(0, text.find('+'));
    Version version;
    // Only the first dash separates: "1.2.3-rc-1.2" has the parts "rc-1" and "2". A dash with
    // nothing behind it gives one empty part and is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Compares the three numbers, then the pre-release parts. If either side has no parts, the sizes
// are compared the other way round: 1.0.0 against 1.0.0-rc.1 is 2 <=> 0, so the release is
// greater, and two releases give 0 <=> 0, equal.
std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); order != 0)
        return order;
    // A pre-release comes before its release.
    if (pre_release.empty() || other.pre_release.empty()) return other.pre_release.size() <=> pre_release.size();
    // Two numeric parts compare by value, so rc.9 comes before rc.10, where text order would
    // reverse them. A number comes before text, and two texts compare by their bytes.
    for (std::size_t i = 0; i < std::min(pre_release.size(), other.pre_release.size()); ++i) {
        auto mine = number(pre_release[i]), theirs = number(other.pre_release[i]);
        std::strong_ordering order = mine && theirs ? *mine <=> *theirs
                                     : mine          ? std::strong_ordering::less
                                     : theirs        ? std::strong_ordering::greater
                                                     : pre_release[i].compare(other.pre_release[i]) <=> 0;
        if (order != 0) return order;
    }
    // With all shared parts equal, the longer list is the later version: alpha comes before
    // alpha.1.
    return pre_release.size() <=> other.pre_release.size();
}

// A missing feed is an error, not an empty offer, so it cannot be mistaken for being up to date.
// The scheme is checked before the placeholders are filled in; they cannot change it, as the
// prefix is already literal text.
Result<std::string> feed_url(std::string_view current_version) {
    auto url = base::setting_url("DURADAVUZIDA_UPDATE_URL", base::build::update_url());
    if (url.empty()) return fail("This build has no update feed.");
    if (!url.starts_with("https://")) return fail("the update feed must be an https address");
    replace_all(url, "{{target}}", TARGET_OS);
    replace_all(url, "{{arch}}", TARGET_ARCH);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

std::string update_public_key() {
    return base::setting_url("DURADAVUZIDA_UPDATE_PUBKEY", base::build::update_public_key());
}

// A variable that is unset or blank means no extra file. Whether the file exists is not checked
// here.
std::optional<std::string> extra_ca_file() {
    auto file = base::env_var("DURADAVUZIDA_UPDATE_CA_FILE");
    if (!file || base::trim(*file).empty()) return std::nullopt;
    return std::string(base::trim(*file));
}

// The version is judged before the rest, so a manifest that is not newer gives an empty result
// even if it lacks this platform or a signature. For a newer one, each missing or malformed
// required field is an error.
Result<std::optional<Offer>> read_manifest(std::string_view body, std::string_view current) {
    auto document = base::json::parse(body);
    if (!document || !document->value.is_object()) return fail("the update feed's manifest is not a JSON object");
    const auto& root = document->value;
    const auto* version = text_member(root, "version");
    auto offered = version ? Version::parse(base::trim(*version)) : std::nullopt;
    if (!offered) return fail("the update feed's manifest has no valid version");
    auto running = Version::parse(current);
    if (!running) return fail("the running version " + std::string(current) + " is not a semantic version");
    // An equal version is no offer either, and an older one in the feed cannot cause a downgrade.
    if (*offered <= *running) return std::optional<Offer>();
    // What the install would refuse is no offer: it would show, download and then fail.
    if (!plain_version(base::trim(*version))) return fail("the update feed offers a version that is not a plain semantic version");

    auto platforms = root.find("platforms");
    const std::string key = std::string(TARGET_OS) + "-" + std::string(TARGET_ARCH);
    // The key must be known to exist before it is indexed: on a constant JSON object, operator[]
    // with an absent key is undefined behaviour.
    if (platforms == root.end() || !platforms->is_object() || !platforms->contains(key) || !(*platforms)[key].is_object())
        return fail("the update feed offers no release for " + key);
    const auto& platform = (*platforms)[key];
    const auto* url = text_member(platform, "url");
    const auto* signature = text_member(platform, "signature");
    if (!url || !url->starts_with("https://")) return fail("the update's address must be an https address");
    if (!signature || signature->empty()) return fail("the update feed gives no signature for the release");

    Offer offer;
    offer.version = std::string(base::trim(*version));
    // Notes and date are optional; without them the offer keeps its defaults.
    if (const auto* notes = text_member(root, "notes")) offer.notes = *notes;
    if (const auto* date = text_member(root, "pub_date")) offer.date = *date;
    offer.url = *url;
    offer.signature = *signature;
    // Query and fragment are cut off before the last slash is looked for, as they may hold slashes
    // themselves. A path ending in "/dl/app.zip?from=a/b" gives "app.zip"; one ending in "/dl/"
    // gives an empty name and is refused below.
    auto path = std::string_view(*url).substr(0, url->find_first_of("?#"));
    offer.archive_name = std::string(path.substr(path.rfind('/') + 1));
    if (offer.archive_name.empty()) return fail("the update's address names no file");
    offer.raw = root;
    return std::optional<Offer>(std::move(offer));
}

// Takes the version by value, because it is needed again after the download, when the caller's
// string may be gone.
desktop::Task<Result<std::optional<Offer>>> check(std::string current_version) {
    auto url = feed_url(current_version);
    if (!url) co_return std::unexpected(url.error());
    net::Request request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.timeout = CHECK_TIMEOUT;
    request.connect_timeout = CONNECT_TIMEOUT;
    request.forbid_https_to_http = true;
    request.user_agent = "DuradAvuzida/" + current_version;
    if (auto ca = extra_ca_file()) request.extra_ca_file = *ca;
    struct Body {
        std::string text;
        bool too_large = false;
    };
    // Shared between this coroutine and the chunk callback, so the buffer lives as long as either
    // of them.
    auto body = std::make_shared<Body>();
    request.on_chunk = [body](std::string_view chunk) {
        // The subtraction cannot wrap, because the text never grows past the limit. With 262000 of
        // 262144 bytes held, a chunk of 144 still fits; one of 145 is dropped whole and the
        // callback returns false to end the transfer.
        body->too_large = chunk.size() > MANIFEST_LIMIT - body->text.size();
        if (!body->too_large) body->text.append(chunk);
        return !body->too_large;
    };
    auto pending = net::perform_async(std::move(request));
    auto response = co_await std::move(pending);
    // Tested before the general error, or a transfer ended by the size limit would be reported as
    // a feed that cannot be reached.
    if (!response && body->too_large) co_return fail("the update feed's manifest is larger than 256 KiB");
    const auto answer = CO_TRY(base::with_context(std::move(response), "the update feed cannot be reached"));
    // Nothing to offer.
    if (answer.status() == 204) co_return std::optional<Offer>();
    // Other success codes are refused too: only a 200 is taken to carry a manifest.
    if (answer.status() != 200) co_return fail("the update feed answered " + net::status_text(answer.status()));
    co_return read_manifest(body->text, current_version);
}

}  // namespace updater
