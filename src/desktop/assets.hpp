#pragma once

// The user interface's files as the application carries them, and the rules
// by which a request path finds one. Read-only once built; any number of
// threads may serve from it at once.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/embedded.hpp"

namespace desktop {

enum class AssetEncoding { Plain, Brotli };

// One file: its URL path ("/index.html") and its stored bytes, which the
// table refers to and does not copy.
struct AssetEntry {
    std::string_view path;
    std::string_view bytes;
    AssetEncoding encoding = AssetEncoding::Plain;
};

// The SHA-256 hashes of one HTML page's inline scripts, in policy form.
struct PageScripts {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

// What the build generates from the interface's output folder: every file as
// a brotli stream, the hash of every script file ("'sha256-<base64>'") and
// the hashes of each page's inline scripts.
struct EmbeddedAssets {
    std::span<const AssetEntry> files;
    std::span<const std::string_view> script_hashes;
    std::span<const PageScripts> page_scripts;
};

struct ServedAsset {
    std::string key;  // the table key that answered
    std::string bytes;
    std::string content_type;
    // The Content-Security-Policy header of an HTML page; none for other files.
    std::optional<std::string> policy;
};

class AssetTable {
public:
    AssetTable() = default;
    // The build's table, served with `policy` (empty: no policy header).
    AssetTable(const EmbeddedAssets& build, std::string policy);
    // Files the build embedded, stored plain, each under "/" and its name.
    static AssetTable from_embedded(std::span<const base::EmbeddedFile> files);

    // The decoded bytes of `key`, or none when it is absent or does not decode.
    std::optional<std::string> lookup(std::string_view key) const;

    // The file a request for `target` (path, maybe with query and fragment)
    // gets: the path itself, with ".html", with "/index.html", else the index
    // page. None only when the table has no index page.
    std::optional<ServedAsset> resolve(std::string_view target) const;

    // Every script file's hash, then the inline scripts' hashes of `page`.
    std::vector<std::string_view> script_hashes(std::string_view page) const;

    // The policy an HTML page `key` is served with: the configured one with
    // the script hashes added to "script-src". None without a configured policy.
    std::optional<std::string> page_policy(std::string_view key) const;

private:
    std::unordered_map<std::string, AssetEntry> entries_;
    std::span<const std::string_view> script_hashes_;
    std::unordered_map<std::string_view, std::span<const std::string_view>> page_scripts_;
    std::string policy_;
};

// The content type of `bytes` served under `key`.
std::string content_type_of(std::string_view key, std::string_view bytes);

// `policy` with `hashes` appended to its "script-src" directive ("'self'"
// first when missing); every other directive stays as it is.
std::string extend_policy(std::string_view policy, std::span<const std::string_view> hashes);

}  // namespace desktop
