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

struct ServedAsset {
    std::string key;  // the table key that answered
    std::string bytes;
    std::string content_type;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(const std::vector<AssetEntry>& entries);
    // Files the build embedded, stored plain, each under "/" and its name.
    static AssetTable from_embedded(std::span<const base::EmbeddedFile> files);

    // The decoded bytes of `key`, or none when it is absent or does not decode.
    std::optional<std::string> lookup(std::string_view key) const;

    // The file a request for `target` (path, maybe with query and fragment)
    // gets: the path itself, with ".html", with "/index.html", else the index
    // page. None only when the table has no index page.
    std::optional<ServedAsset> resolve(std::string_view target) const;

private:
    std::unordered_map<std::string, AssetEntry> entries_;
};

// The content type of `bytes` served under `key`.
std::string content_type_of(std::string_view key, std::string_view bytes);

}  // namespace desktop
