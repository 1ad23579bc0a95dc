/*
 * Request paths are turned into files by trying up to four table keys in order, with the index
 * page as the last resort. The table maps URL paths to stored bytes that it does not own, so what
 * it was built from has to outlive it. A request runs through resolve, which cleans and decodes
 * the path, then lookup, which copies or decompresses the bytes, then content_type_of. An HTML key
 * also gets a policy, built by page_policy from the configured text and the script hashes that
 * apply to that page.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace desktop {

namespace {

// Decompresses through a fixed 16 KiB buffer, so the output size need not be known beforehand.
// Each round appends only the part of the buffer the decoder filled: with 1000 bytes left unused,
// 16384 - 1000 = 15384 bytes are appended.
std::optional<std::string> brotli_decode(std::string_view in) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 16384> buf{};
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t avail_in = in.size();
    BrotliDecoderResult result;
    do {
        auto* next_out = buf.data();
        std::size_t avail_out = buf.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // All the input is handed over at once, so a decoder that still asks for more has a truncated
    // stream. That counts as a failure just like corrupt data, and the partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; bytes that are not UTF-8 afterwards are replaced by U+FFFD.
std::string percent_decode(std::string_view in) {
    std::string raw;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the text and be hexadecimal, or the percent sign is kept as
        // an ordinary character. "%41" gives 4 * 16 + 1 = 65, the letter A, while "%zz" and a
        // trailing "%4" pass through unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        raw += in[i];
    }
    return base::to_utf8_lossy(raw);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

AssetTable::AssetTable(const EmbeddedAssets& build, std::string policy)
    : script_hashes_(build.script_hashes), policy_(std::move(policy)) {
    // emplace keeps the entry already present, so the first of two files with the same path wins.
    for (const auto& e : build.files) entries_.emplace(std::string(e.path), e);
    for (const auto& p : build.page_scripts) page_scripts_.emplace(p.page, p.hashes);
}

AssetTable AssetTable::from_embedded(std::span<const base::EmbeddedFile> files) {
    AssetTable table;
    for (const auto& f : files)
        table.entries_.emplace(std::string("/") + f.name, AssetEntry{{}, f.bytes(), AssetEncoding::Plain});
    return table;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::nullopt;
    // A file that fails to decompress looks the same as an absent one, which makes resolve go on
    // to its next candidate.
    if (it->second.encoding == AssetEncoding::Brotli) return brotli_decode(it->second.bytes);
    return std::string(it->second.bytes);
}

std::optional<ServedAsset> AssetTable::resolve(std::string_view target) const {
    // Query and fragment are cut off before decoding, so an encoded "%3F" stays part of the file
    // name instead of starting a query.
    auto path = target.substr(0, target.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto decoded = percent_decode(path);
    std::string_view rest = decoded;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string name = rest.empty() ? std::string("index.html") : std::string(rest);
    // The order sets the precedence. "/docs/intro/" tries "/docs/intro", "/docs/intro.html",
    // "/docs/intro/index.html" and at last "/index.html"; "/" has an empty name and asks for
    // "/index.html" at once.
    const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (auto bytes = lookup(key)) {
            ServedAsset served{key, std::move(*bytes), {}, {}};
            served.content_type = content_type_of(served.key, served.bytes);
            // The test is on the key that answered, not on the requested path, so a request that
            // fell back to the index page gets the index page's policy.
            if (ends_with(key, ".html")) served.policy = page_policy(key);
            return served;
        }
    }
    return std::nullopt;
}

// Hashes common to all pages come first, then those listed for this page; a page without an entry
// gets just the common ones.
std::vector<std::string_view> AssetTable::script_hashes(std::string_view page) const {
    std::vector<std::string_view> hashes(script_hashes_.begin(), script_hashes_.end());
    if (auto it = page_scripts_.find(page); it != page_scripts_.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

std::optional<std::string> AssetTable::page_policy(std::string_view key) const {
    if (policy_.empty()) return std::nullopt;
    return extend_policy(policy_, script_hashes(key));
}

// Parses the policy into directives, extends the script sources and writes it out again with
// normalized spacing. "default-src 'none'" with the hash 'sha256-x' becomes "default-src 'none';
// script-src 'self' 'sha256-x'". Empty directives, as left by a trailing semicolon, disappear.
std::string extend_policy(std::string_view policy, std::span<const std::string_view> hashes) {
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };
    std::vector<Directive> directives;
    while (!policy.empty()) {
        auto end = policy.find(';');
        auto part = base::trim(policy.substr(0, end));
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        if (part.empty()) continue;
        Directive directive;
        while (!part.empty()) {
            auto space = part.find(' ');
            auto word = part.substr(0, space);
            part = space == std::string_view::npos ? std::string_view{} : part.substr(space + 1);
            if (word.empty()) continue;
            if (directive.name.empty()) directive.name = std::string(word);
            else directive.sources.emplace_back(word);
        }
        directives.push_back(std::move(directive));
    }
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const Directive& directive) { return directive.name == "script-src"; });
    // insert may move the vector's elements, so the iterator is taken anew from its result.
    if (script == directives.end()) script = directives.insert(directives.end(), Directive{"script-src", {}});
    if (std::find(script->sources.begin(), script->sources.end(), "'self'") == script->sources.end())
        script->sources.insert(script->sources.begin(), "'self'");
    script->sources.insert(script->sources.end(), hashes.begin(), hashes.end());
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) out += " " + source;
    }
    return out;
}

std::string content_type_of(std::string_view key, std::string_view bytes) {
    // Signatures in the bytes are tested before the name, so a PNG is served as one whatever its
    // key ends with. A key with no known suffix falls through to HTML.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // The explicit length is needed because the signature begins with a zero byte, which would
    // otherwise end the literal and give an empty prefix that matches everything.
    if (bytes.starts_with(std::string_view("\x00\x01\x00\x00", 4)) || bytes.starts_with("OTTO") ||
        bytes.starts_with("true"))
        return "application/font-sfnt";
    if (ends_with(key, ".js")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".json")) return "application/json";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    return "text/html";
}

}  // namespace desktop
