#include "base/masking.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

// A tail shorter than this is left alone when nothing around it says credential:
// one or two characters at the end of a cut text match some form all too often.
constexpr std::size_t PARTIAL_MIN = 3;

bool space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool one_of(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; }

// Ends a proxy line's last field inside a longer text.
bool field_end(unsigned char c) { return space(c) || one_of(c, "'\"()<>[]{},;.!?"); }
// Stands before a host, or ends one.
bool before_host(unsigned char c) { return space(c) || one_of(c, "'\"(<[{,;="); }

int hex_value(unsigned char c) {
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t characters(std::string_view s) {
    return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string base64(std::string_view bytes, bool url_safe) {
    static constexpr std::string_view STANDARD = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view URL_SAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto alphabet = url_safe ? URL_SAFE : STANDARD;
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 0x3f];
        }
    }
    if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3f];
    return out;  // unpadded: padding is matched after it
}

bool base64_char(unsigned char c) { return std::isalnum(c) || one_of(c, "+/-_="); }

class Masker {
public:
    Masker(std::string_view text, bool cut) : t_(text), cut_(cut) {}

    void add(const Credentials& secret) {
        if (secret.password.empty()) return;
        user_ = secret.username;
        const bool long_enough = characters(secret.password) >= MASKED_ANYWHERE;
        for (std::size_t at = 0; at < t_.size(); ++at) encoded_at(at, secret.password, long_enough);
        std::string pair = std::string(secret.username) + ":" + std::string(secret.password);
        for (bool url_safe : {false, true}) {
            base64_form(base64(secret.password, url_safe));
            base64_form(base64(pair, url_safe));
        }
    }

    std::string result() {
        if (spans_.empty()) return std::string(t_);
        std::ranges::sort(spans_);
        std::string out;
        std::size_t from = 0;
        for (std::size_t i = 0; i < spans_.size();) {
            auto [start, end] = spans_[i];
            for (++i; i < spans_.size() && spans_[i].first <= end; ++i) end = std::max(end, spans_[i].second);
            out.append(t_.substr(from, start - from));
            out.append(MASK);
            from = end;
        }
        out.append(t_.substr(from));
        return out;
    }

private:
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(t_[i]); }

    // "<user>:" (its colon percent-encoded or not) just before `pos`.
    bool after_user(std::size_t pos) const {
        if (user_.empty()) return false;
        auto before = t_.substr(0, pos);
        for (std::string_view colon : {":", "%3A", "%3a"})
            if (before.ends_with(colon) && before.substr(0, before.size() - colon.size()).ends_with(user_)) return true;
        return false;
    }

    // "host:port:user:" just before `pos`, the host at the start of a word.
    bool line_before(std::size_t pos) const {
        if (pos == 0 || t_[pos - 1] != ':') return false;
        std::size_t i = pos - 1;  // the colon before the password
        while (i > 0 && !space(at(i - 1)) && at(i - 1) != ':') --i;
        if (i == 0 || at(i - 1) != ':') return false;
        std::size_t port_end = --i;
        while (i > 0 && digit(at(i - 1))) --i;
        if (port_end - i < 1 || port_end - i > 5 || i == 0 || at(i - 1) != ':') return false;
        std::size_t host_end = --i;
        while (i > 0 && !before_host(at(i - 1)) && at(i - 1) != ':') --i;
        return host_end > i && (i == 0 || at(i - 1) != ':');
    }

    // [pos, end) stands where a password does: a URL's or proxy line's user
    // information ("user:password@host") or the last field of "host:port:user:password".
    bool stands_as_password(std::size_t pos, std::size_t end) const {
        if (pos == 0 || t_[pos - 1] != ':') return false;
        if (end < t_.size() && t_[end] == '@') return true;
        if (end < t_.size() && !field_end(at(end))) return false;
        return line_before(pos);
    }

    // The password from `pos`, each byte as itself, as %XX in either case, or a
    // blank as "+". A form with any byte encoded is masked wherever it stands.
    void encoded_at(std::size_t pos, std::string_view password, bool long_enough) {
        const auto first = static_cast<unsigned char>(password[0]);
        const auto head = at(pos);
        if (head != first && head != '%' && !(first == ' ' && head == '+')) return;
        struct State {
            std::size_t end;
            bool encoded;
        };
        std::vector<State> states{{pos, false}};
        std::optional<State> tail;  // the text ended inside the password
        for (std::size_t i = 0; i < password.size() && !states.empty(); ++i) {
            const auto b = static_cast<unsigned char>(password[i]);
            std::vector<State> next;
            auto push = [&next](State s) {
                if (std::ranges::find_if(next, [&](const State& o) { return o.end == s.end && o.encoded == s.encoded; }) == next.end())
                    next.push_back(s);
            };
            for (const auto& s : states) {
                const auto rest = t_.size() - s.end;
                if (rest == 0) {
                    if (i > 0 && !tail) tail = s;
                    continue;
                }
                const auto c = at(s.end);
                if (c == b) push({s.end + 1, s.encoded});
                if (b == ' ' && c == '+') push({s.end + 1, true});
                if (c == '%') {
                    const int high = rest > 1 ? hex_value(at(s.end + 1)) : -1;
                    const int low = rest > 2 ? hex_value(at(s.end + 2)) : -1;
                    if (high >= 0 && low >= 0 && high * 16 + low == b) push({s.end + 3, true});
                    else if (rest <= 2 && (rest == 1 || high == (b >> 4)) && !tail) tail = State{t_.size(), true};
                }
            }
            states = std::move(next);
        }
        for (const auto& s : states)
            if (s.encoded || long_enough || after_user(pos) || stands_as_password(pos, s.end)) spans_.emplace_back(pos, s.end);
        if (cut_ && tail && tail->end == t_.size()) {
            const bool context = after_user(pos) || line_before(pos);
            if (context || ((tail->encoded || long_enough) && t_.size() - pos >= PARTIAL_MIN)) spans_.emplace_back(pos, t_.size());
        }
    }

    // A base64 form, unpadded; its padding goes with it.
    void base64_form(const std::string& body) {
        if (body.empty()) return;
        const bool short_form = body.size() < MASKED_ANYWHERE;
        for (auto pos = t_.find(body); pos != std::string_view::npos; pos = t_.find(body, pos + 1)) {
            auto end = pos + body.size();
            for (int pad = 0; pad < 2 && end < t_.size() && t_[end] == '='; ++pad) ++end;
            const bool token = (pos == 0 || !base64_char(at(pos - 1))) && (end == t_.size() || !base64_char(at(end)));
            if (!short_form || token) spans_.emplace_back(pos, end);
        }
        if (!cut_) return;
        const auto start = t_.size() > body.size() ? t_.size() - body.size() + 1 : 0;
        for (auto pos = start; pos < t_.size(); ++pos) {
            if (!body.starts_with(t_.substr(pos))) continue;
            const bool token = pos == 0 || !base64_char(at(pos - 1));
            if (short_form ? token : t_.size() - pos >= PARTIAL_MIN) spans_.emplace_back(pos, t_.size());
            break;
        }
    }

    std::string_view t_;
    bool cut_;
    std::string_view user_;
    std::vector<Span> spans_;
};

}  // namespace

std::string without_secrets(std::string_view text, std::span<const Credentials> secrets, bool cut) {
    Masker masker(text, cut);
    for (const auto& secret : secrets) masker.add(secret);
    return masker.result();
}

namespace {

// Masks every string of `value` in place; whether any changed.
bool mask_strings(nlohmann::ordered_json& value, std::span<const Credentials> secrets) {
    bool changed = false;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        auto masked = without_secrets(text, secrets);
        if (masked != text) {
            text = std::move(masked);
            changed = true;
        }
    } else if (value.is_structured()) {
        for (auto& item : value) changed = mask_strings(item, secrets) || changed;
    }
    return changed;
}

}  // namespace

std::string without_secrets_in_json(std::string_view text, std::span<const Credentials> secrets) {
    if (std::ranges::all_of(secrets, [](const Credentials& s) { return s.password.empty(); })) return std::string(text);
    // Without escapes each string stands in the text as it is, between quotes that end a credential and
    // a token as its own ends do: what the whole text does not hold, no string of it holds.
    if (text.find('\\') == std::string_view::npos) {
        auto whole = without_secrets(text, secrets);
        if (whole == text) return whole;
    }
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return without_secrets(text, secrets);
    if (!mask_strings(value, secrets)) return std::string(text);
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace base
