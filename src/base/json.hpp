#pragma once

// The one strict JSON reader: it reports keys given twice in one object
// (the plain reader silently keeps the last) and refuses deep nesting, which
// would otherwise exhaust the stack of every recursive reader after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace base::json {

using Json = nlohmann::json;

inline constexpr std::size_t MAX_DEPTH = 128;

class Document;

// Leaves `root` null, freeing every value below it without allocating. The
// library's own freeing gathers the children into a vector it allocates: when
// memory has run out, that allocation fails again inside a destructor and ends
// the process. Values nested deeper than MAX_DEPTH are left to the library.
void free_tree(Json& root) noexcept;

// A value read from an outside text (or a part of one), freed with `free_tree`
// whenever it is dropped or replaced. Hold such a value so and read its parts
// in place: a plain `Json` taken out of it is freed by the library again.
class Tree {
public:
    Json value;

    Tree() = default;
    explicit Tree(Json root) noexcept : value(std::move(root)) {}
    ~Tree() { free_tree(value); }
    Tree(Tree&& other) noexcept : value(std::move(other.value)) {}
    Tree& operator=(Tree&& other) noexcept;
    Tree(const Tree&) = default;
    Tree& operator=(const Tree& other);
};

// Fails with a `Json` error naming the position, "recursion limit exceeded",
// "out of memory" when an allocation fails while reading, or for a text over
// 2 GiB (its keys are addressed with 32 bits).
Result<Document> parse(std::string_view text);

// Only `parse` makes one: a value from the plain parser has already lost its
// repeated keys and cannot pass for a document whose readers refuse them.
//
// A repeat is kept as its object's place and its key, never as the text of a
// pointer: an outside text with a long key above many repeats would otherwise
// cost the key's length once per repeat.
//
// Its `value` (a key given twice keeps its last value) is a tree: freed
// without allocating, and a document handed on as a `Tree` keeps only it.
class Document : public Tree {
public:
    // Whether any member was given more than once (only within the values kept).
    bool any_repeated() const { return !repeats_.empty(); }

    // JSON Pointers ("/input/host") of the members given more than once, in
    // reading order; only within the values kept. Each is written out here:
    // for messages and tests, not for a reader that only needs the keys.
    std::vector<std::string> repeated() const;

    // The repeated keys of the object at `pointer` ("" is the root), in reading order.
    std::vector<std::string> repeated_in(std::string_view pointer) const;

    // The root object's member `key` as a document of its own, with the
    // repeated keys below it; `fallback` when the member is absent.
    Document take_member(std::string_view key, Json fallback) &&;

private:
    class Builder;
    friend Result<Document> parse(std::string_view text);
    friend Result<Document> parse_unique(std::string_view text);

    // An object or array with repeats somewhere below it; the root is the first.
    // Its key (or its index, as digits) is `size` bytes of `text_` at `at`.
    struct Place {
        std::uint32_t parent;
        std::uint32_t at;
        std::uint32_t size;
        bool element;  // an array's element: its key is its index
    };
    // A member given more than once: the object it is in, and its key in `text_`.
    struct Repeat {
        std::uint32_t place;
        std::uint32_t at;
        std::uint32_t size;
    };

    Document() = default;
    static Result<Document> read(std::string_view text);

    std::string_view text(std::uint32_t at, std::uint32_t size) const { return std::string_view(text_).substr(at, size); }
    // Drops the places no kept repeat lies below, and indexes the rest for `repeated_in`.
    void index();
    // The place the pointer names, or none.
    std::optional<std::uint32_t> find(std::string_view pointer) const;
    std::optional<std::uint32_t> child(std::uint32_t parent, std::string_view key) const;

    std::string text_;
    std::vector<Place> places_;
    std::vector<Repeat> repeats_;
    // The repeats of each place, in reading order: those of place p are
    // by_place_[first_[p]] up to by_place_[first_[p + 1]].
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> by_place_;
    // A place's children by a hash of (parent, key).
    std::unordered_multimap<std::size_t, std::uint32_t> children_;
};

// The same, for readers that refuse repeated keys anywhere: a document with
// no key repeated, or "duplicate field `<key>`" for the first one (or "out of memory").
Result<Document> parse_unique(std::string_view text);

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
