#pragma once

// The one strict JSON reader: it reports keys given twice in one object
// (the plain reader silently keeps the last) and refuses deep nesting, which
// would otherwise exhaust the stack of every recursive reader after it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace base::json {

using Json = nlohmann::json;

inline constexpr std::size_t MAX_DEPTH = 128;

class Document;

// Fails with a `Json` error naming the position, or "recursion limit exceeded".
Result<Document> parse(std::string_view text);

// Only `parse` makes one: a value from the plain parser has already lost its
// repeated keys and cannot pass for a document whose readers refuse them.
class Document {
public:
    Json value;  // a key given twice keeps its last value
    // JSON Pointers ("/input/host") of the members given more than once, in reading order;
    // only within the values kept.
    std::vector<std::string> repeated;

    // The repeated keys of the object at `pointer` ("" is the root).
    std::vector<std::string> repeated_in(std::string_view pointer) const;

    // The root object's member `key` as a document of its own, with the
    // repeated keys below it; `fallback` when the member is absent.
    Document take_member(std::string_view key, Json fallback) &&;

private:
    Document() = default;
    friend Result<Document> parse(std::string_view text);
};

// The same, for readers that refuse repeated keys anywhere:
// fails with "duplicate field `<key>`" for the first one.
Result<Json> parse_unique(std::string_view text);

// One JSON Pointer reference token ("a/b" -> "a~1b").
std::string pointer_token(std::string_view key);

// The member `key` of an object; null when it is absent or `object` is no object.
const Json* member(const Json& object, std::string_view key);

// The member `key` when it is a string; null otherwise.
const std::string* text_member(const Json& object, std::string_view key);

// The text of a value. Texts from outside (names, an exit IP, a saved cookie)
// may hold bytes that are not UTF-8: they are replaced, never thrown.
template <class Value>
std::string dump(const Value& value, int indent = -1) {
    return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

}  // namespace base::json
