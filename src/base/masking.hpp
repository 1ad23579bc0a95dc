#pragma once

// Texts from outside that may repeat a proxy's credentials (a geo service's
// answer, a proxy's error page, a rotation link's reply) pass through here
// before they are stored, answered, sent or shown. The interface applies the
// same rule, case for case (ui/src/lib/proxyCheck.ts).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// What a text may repeat of a proxy: its password, alone or after its user name.
struct Credentials {
    std::string_view username;
    std::string_view password;
};

// A stored proxy's credentials, either of which may be absent.
inline Credentials credentials_of(const std::optional<std::string>& username, const std::optional<std::string>& password) {
    return {username ? std::string_view(*username) : std::string_view(), password ? std::string_view(*password) : std::string_view()};
}

// What a masked span becomes.
inline constexpr std::string_view MASK = "\u2022\u2022\u2022";

// From this many characters a password, or a base64 form, is masked wherever it
// stands: such a run is no word of a message. A shorter one only where it
// stands as a credential ("user:pw@host", "host:port:user:pw", after
// "<user>:"), or, base64, as a whole token.
inline constexpr std::size_t MASKED_ANYWHERE = 6;

// `text` with every form of each password masked: the password itself, any
// percent-encoding of it (either case of hex digits, "+" for a blank, every
// byte or only some encoded), and base64 (standard and URL-safe, padded or
// not) of the password and of "<user>:<password>", each also with JSON escapes
// or HTML character references for any of its characters, as a service writes
// a password holding "/", "@", "&" or "<" (the whole escaped span is masked).
// Of a pair only the password goes: "bob:•••". `cut` says the text may have been
// cut off at its end, so a tail that begins a form is masked too.
std::string without_secrets(std::string_view text, std::span<const Credentials> secrets, bool cut = false);

// The same for each string of a JSON text, which is written again only when
// one changed; a text that is not JSON is masked as a whole.
std::string without_secrets_in_json(std::string_view text, std::span<const Credentials> secrets);

}  // namespace base
