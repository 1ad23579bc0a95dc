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

// Names a web page writes for a character: HTML's for every ASCII character that has one (what an
// escaper gives for "&", "<", "/", "@" and the like) and the Latin-1 set from U+00A0, which escapers that
// name every character they can write for accented letters.
struct Named {
    std::string_view name;
    char32_t code;
};
constexpr Named ASCII_NAMES[] = {
    {"Tab", '\t'},     {"NewLine", '\n'},  {"excl", '!'},        {"quot", '"'},      {"QUOT", '"'},
    {"num", '#'},      {"dollar", '$'},    {"percnt", '%'},      {"amp", '&'},       {"AMP", '&'},
    {"apos", '\''},    {"lpar", '('},      {"rpar", ')'},        {"ast", '*'},       {"midast", '*'},
    {"plus", '+'},     {"comma", ','},     {"period", '.'},      {"sol", '/'},       {"colon", ':'},
    {"semi", ';'},     {"lt", '<'},        {"LT", '<'},          {"equals", '='},    {"gt", '>'},
    {"GT", '>'},       {"quest", '?'},     {"commat", '@'},      {"lsqb", '['},      {"lbrack", '['},
    {"bsol", '\\'},    {"rsqb", ']'},      {"rbrack", ']'},      {"Hat", '^'},       {"lowbar", '_'},
    {"UnderBar", '_'}, {"grave", '`'},     {"DiacriticalGrave", '`'}, {"lcub", '{'}, {"lbrace", '{'},
    {"verbar", '|'},   {"vert", '|'},      {"VerticalLine", '|'}, {"rcub", '}'},     {"rbrace", '}'},
};
// U+00A0 to U+00FF, in order.
constexpr std::string_view LATIN1_NAMES[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
constexpr std::size_t LONGEST_NAME = 16;

// What stands at an escape's first character: its length and character, length 0 when it is none.
// `partial` says the text ends inside what may still become one, or become a longer one.
struct Escape {
    std::size_t length = 0;
    char32_t code = 0;
    bool partial = false;
};

constexpr Escape PARTIAL{0, 0, true};

bool alnum(unsigned char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Four hex digits from `at`: their value, -1 when one is no hex digit, -2 when the text ends first.
int hex4(std::string_view t, std::size_t at) {
    int value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (at + k >= t.size()) return -2;
        const int h = hex_value(static_cast<unsigned char>(t[at + k]));
        if (h < 0) return -1;
        value = value * 16 + h;
    }
    return value;
}

// "\/", "\"", "\\", "\n" and the like, "\uXXXX" in either case, and a surrogate pair as two of those.
Escape json_escape(std::string_view t, std::size_t i) {
    if (i + 1 >= t.size()) return PARTIAL;
    switch (t[i + 1]) {
        case '"': case '\\': case '/': return {2, static_cast<char32_t>(t[i + 1])};
        case 'b': return {2, '\b'};
        case 'f': return {2, '\f'};
        case 'n': return {2, '\n'};
        case 'r': return {2, '\r'};
        case 't': return {2, '\t'};
        case 'u': break;
        default: return {};
    }
    const int high = hex4(t, i + 2);
    if (high == -2) return PARTIAL;
    if (high < 0 || (high >= 0xdc00 && high <= 0xdfff)) return {};
    if (high < 0xd800 || high > 0xdfff) return {6, static_cast<char32_t>(high)};
    const auto rest = t.substr(i + 6);
    if (!rest.starts_with("\\u")) return std::string_view("\\u").starts_with(rest) ? PARTIAL : Escape{};
    const int low = hex4(t, i + 8);
    if (low == -2) return PARTIAL;
    if (low < 0xdc00 || low > 0xdfff) return {};  // a half without its other half stands as it is
    return {12, static_cast<char32_t>(0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00))};
}

// "&#64;", "&#x40;" or "&#X40;" (any number of digits, either case; the ";" may be missing, as a browser
// reads it), or a named reference with its ";".
Escape html_reference(std::string_view t, std::size_t i) {
    std::size_t j = i + 1;
    if (j < t.size() && t[j] == '#') {
        ++j;
        const bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
        if (hex) ++j;
        const std::size_t digits = j;
        std::uint32_t value = 0;
        for (; j < t.size(); ++j) {
            const auto c = static_cast<unsigned char>(t[j]);
            const int d = hex ? hex_value(c) : (digit(c) ? c - '0' : -1);
            if (d < 0) break;
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
        }
        if (j == digits || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return j == t.size() && value == 0 ? PARTIAL : Escape{};
        if (j == t.size()) return {j - i, value, true};
        return {j + (t[j] == ';' ? 1 : 0) - i, value};
    }
    std::size_t k = j;
    while (k < t.size() && k - j < LONGEST_NAME && alnum(static_cast<unsigned char>(t[k]))) ++k;
    const auto name = t.substr(j, k - j);
    if (k == t.size()) {
        const auto begins = [&](std::string_view n) { return n.starts_with(name); };
        const bool some = std::ranges::any_of(ASCII_NAMES, [&](const Named& n) { return begins(n.name); }) ||
                          std::ranges::any_of(LATIN1_NAMES, begins);
        return some ? PARTIAL : Escape{};
    }
    if (t[k] != ';' || name.empty()) return {};
    for (const auto& n : ASCII_NAMES)
        if (n.name == name) return {k + 1 - i, n.code};
    for (std::size_t n = 0; n < std::size(LATIN1_NAMES); ++n)
        if (LATIN1_NAMES[n] == name) return {k + 1 - i, static_cast<char32_t>(0xa0 + n)};
    return {};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// A text with its JSON escapes and HTML character references read, as a service writes a password that
// holds "/", "@", "&" or "<"; each byte of it knows the span of the text it came from.
struct Decoded {
    std::string text;
    std::vector<std::size_t> from, to;
    // Where in `text` an escape the text's cut end broke off begins; it stands there as written.
    std::size_t partial = std::string::npos;

    bool escaped(std::size_t i) const { return to[i] - from[i] > 1; }
};

// Where the first escape the view reads begins: a whole one, or, `cut`, one the text's end breaks off.
std::size_t first_escape(std::string_view t, bool cut) {
    for (auto i = t.find_first_of("\\&"); i != std::string_view::npos; i = t.find_first_of("\\&", i + 1)) {
        const auto e = t[i] == '\\' ? json_escape(t, i) : html_reference(t, i);
        if (e.length > 0 || (e.partial && cut)) return i;
    }
    return std::string_view::npos;
}

// Only a text holding an escape has a view: any other, "AT&T" among them, costs a scan and no allocation.
std::optional<Decoded> decoded(std::string_view t, bool cut) {
    const auto first = first_escape(t, cut);
    if (first == std::string_view::npos) return std::nullopt;
    Decoded d;
    d.text.reserve(t.size());
    d.from.reserve(t.size());
    d.to.reserve(t.size());
    auto keep = [&d](std::size_t i, std::size_t end, std::string_view bytes) {
        d.text.append(bytes);
        d.from.insert(d.from.end(), bytes.size(), i);
        d.to.insert(d.to.end(), bytes.size(), end);
    };
    for (std::size_t i = 0; i < first; ++i) keep(i, i + 1, t.substr(i, 1));
    for (std::size_t i = first; i < t.size();) {
        if (t[i] == '\\' || t[i] == '&') {
            const auto e = t[i] == '\\' ? json_escape(t, i) : html_reference(t, i);
            if (e.length > 0 && !(e.partial && cut)) {
                std::string bytes;
                append_utf8(bytes, e.code);
                keep(i, i + e.length, bytes);
                i += e.length;
                continue;
            }
            if (e.partial && cut) {
                d.partial = d.text.size();
                for (; i < t.size(); ++i) keep(i, i + 1, t.substr(i, 1));
                break;
            }
        }
        keep(i, i + 1, t.substr(i, 1));
        ++i;
    }
    return d;
}

class Masker {
public:
    Masker(std::string_view text, bool cut) : t_(text), cut_(cut) {}
    // Over a decoded view: a form with an escaped character counts as encoded, and a broken-off escape
    // at the end may continue any form.
    Masker(const Decoded& view, bool cut) : t_(view.text), cut_(cut), view_(&view) {}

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

    // The spans to mask, in the text the masker reads.
    std::vector<Span>& spans() { return spans_; }

private:
    struct State {
        std::size_t end;
        bool encoded;
    };

    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(t_[i]); }
    bool escaped(std::size_t i) const { return view_ && view_->escaped(i); }
    std::size_t partial() const { return view_ ? view_->partial : std::string::npos; }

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
        if (head != first && head != '%' && !(first == ' ' && head == '+') && pos != partial()) return;
        auto& states = states_;
        auto& next = next_;
        states.assign(1, State{pos, false});
        std::optional<State> tail;  // the text ended inside the password
        for (std::size_t i = 0; i < password.size() && !states.empty(); ++i) {
            const auto b = static_cast<unsigned char>(password[i]);
            next.clear();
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
                // Where the password would begin, only where a credential stands.
                if (s.end == partial() && !tail && (i > 0 || after_user(pos) || line_before(pos))) tail = State{t_.size(), true};
                const auto c = at(s.end);
                if (c == b) push({s.end + 1, s.encoded || escaped(s.end)});
                if (b == ' ' && c == '+') push({s.end + 1, true});
                if (c == '%') {
                    const int high = rest > 1 ? hex_value(at(s.end + 1)) : -1;
                    const int low = rest > 2 ? hex_value(at(s.end + 2)) : -1;
                    if (high >= 0 && low >= 0 && high * 16 + low == b) push({s.end + 3, true});
                    else if (rest <= 2 && (rest == 1 || high == (b >> 4)) && !tail) tail = State{t_.size(), true};
                }
            }
            std::swap(states, next);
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
        // A broken-off escape at the end may hold the form's next character.
        const auto ends = std::min(partial(), t_.size());
        const auto start = ends > body.size() ? ends - body.size() + 1 : 0;
        for (auto pos = start; pos < ends; ++pos) {
            if (!body.starts_with(t_.substr(pos, ends - pos))) continue;
            const bool token = pos == 0 || !base64_char(at(pos - 1));
            if (short_form ? token : t_.size() - pos >= PARTIAL_MIN) spans_.emplace_back(pos, t_.size());
            break;
        }
    }

    std::string_view t_;
    bool cut_;
    std::string_view user_;
    std::vector<Span> spans_;
    // Where a reading of the password may stand, kept across positions so a text costs no allocation per letter.
    std::vector<State> states_, next_;
    const Decoded* view_ = nullptr;
};

// `text` with each span masked, overlapping and adjacent ones as one.
std::string masked(std::string_view text, std::vector<Span> spans) {
    if (spans.empty()) return std::string(text);
    std::ranges::sort(spans);
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < spans.size();) {
        auto [start, end] = spans[i];
        for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
        out.append(text.substr(from, start - from));
        out.append(MASK);
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string without_secrets(std::string_view text, std::span<const Credentials> secrets, bool cut) {
    if (std::ranges::all_of(secrets, [](const Credentials& s) { return s.password.empty(); })) return std::string(text);
    Masker masker(text, cut);
    for (const auto& secret : secrets) masker.add(secret);
    auto spans = std::move(masker.spans());
    // Its decoded view is read besides the text as written: a password may itself hold what reads as an escape.
    if (const auto view = decoded(text, cut)) {
        Masker in_view(*view, cut);
        for (const auto& secret : secrets) in_view.add(secret);
        for (auto [start, end] : in_view.spans()) spans.emplace_back(view->from[start], view->to[end - 1]);
    }
    return masked(text, std::move(spans));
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
