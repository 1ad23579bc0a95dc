#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace base::json {
namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// Keys are kept once each in one text, addressed by 32-bit offsets; places and
// repeats together copy at most every key twice.
constexpr std::size_t MAX_TEXT = std::numeric_limits<std::int32_t>::max();

std::size_t child_hash(std::uint32_t parent, std::string_view key) {
    return std::hash<std::string_view>{}(key) ^ (std::size_t(parent) * 0x9e3779b97f4a7c15ULL);
}

// The key a token of a pointer names; none when the token is no token we write.
std::optional<std::string> unescape(std::string_view token) {
    std::string key;
    key.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            key += token[i];
            continue;
        }
        if (i + 1 == token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return std::nullopt;
        key += token[++i] == '1' ? '/' : '~';
    }
    return key;
}

// The error of a read that ran out of memory: short enough to be written without allocating.
AppError out_of_memory() { return AppError::json("out of memory"); }

bool has_children(const Json& value) { return (value.is_array() || value.is_object()) && !value.empty(); }

// An element's index as its token.
struct Digits {
    char text[12];
    std::size_t size;
    explicit Digits(std::uint32_t index) : size(std::to_chars(text, text + sizeof text, index).ptr - text) {}
    std::string_view view() const { return {text, size}; }
};

}  // namespace

// A value is emptied only once its children have none, and what is still open
// fits in a fixed stack, since a document is no deeper than MAX_DEPTH.
void free_tree(Json& root) noexcept {
    struct Frame {
        Json* value;
        Json::array_t::iterator element;
        Json::object_t::iterator member;
    };
    Frame open[MAX_DEPTH];
    std::size_t depth = 0;
    auto enter = [&](Json& value) {
        if (value.is_array()) open[depth++] = {&value, value.get_ref<Json::array_t&>().begin(), {}};
        else open[depth++] = {&value, {}, value.get_ref<Json::object_t&>().begin()};
    };
    if (has_children(root)) enter(root);
    while (depth > 0) {
        auto& top = open[depth - 1];
        Json* next = nullptr;
        if (top.value->is_array()) {
            auto& elements = top.value->get_ref<Json::array_t&>();
            while (top.element != elements.end() && !has_children(*top.element)) ++top.element;
            if (top.element != elements.end()) next = &*top.element++;
        } else {
            auto& members = top.value->get_ref<Json::object_t&>();
            while (top.member != members.end() && !has_children(top.member->second)) ++top.member;
            if (top.member != members.end()) next = &(top.member++)->second;
        }
        if (!next) {
            // Only scalars and empty values are left: none of them allocates as it goes.
            if (top.value->is_array()) top.value->get_ref<Json::array_t&>().clear();
            else top.value->get_ref<Json::object_t&>().clear();
            *top.value = nullptr;
            --depth;
        } else if (depth < MAX_DEPTH) {
            enter(*next);
        }
        // A value nested deeper, set by hand, is left to the library's own freeing.
    }
    root = nullptr;
}

Tree& Tree::operator=(Tree&& other) noexcept {
    if (this != &other) {
        free_tree(value);
        value = std::move(other.value);
    }
    return *this;
}

Tree& Tree::operator=(const Tree& other) {
    if (this != &other) {
        Json copy = other.value;
        free_tree(value);
        value = std::move(copy);
    }
    return *this;
}

// Builds the document like the plain parser, noting repeated keys and bounding the depth.
// No pointer is written while reading: a repeat names its object's place, and a
// place is noted only for the objects and arrays that turn out to hold a repeat.
class Document::Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(Document& doc) : doc_(doc) {}

    std::string error;

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(v); }
    bool binary(binary_t& v) override { return add(Json::binary(v)); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        auto& top = stack_.back();
        auto [it, fresh] = top.value->get_ref<Json::object_t&>().try_emplace(k);
        slot_ = &*it;
        if (!fresh) repeat(top, it->first);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

    // Removes the repeats that were inside replaced values, in one pass.
    void finish() {
        auto& repeats = doc_.repeats_;
        if (!dropped_.empty()) {
            std::vector<int> depth(repeats.size() + 1, 0);
            for (auto [from, to] : dropped_) {
                ++depth[from];
                --depth[to];
            }
            std::size_t kept = 0;
            int inside = 0;
            for (std::size_t i = 0; i < repeats.size(); ++i) {
                inside += depth[i];
                if (inside == 0) repeats[kept++] = repeats[i];
            }
            repeats.resize(kept);
        }
        doc_.index();
    }

private:
    // Where in the document's repeats those inside one member's value lie.
    using Range = std::pair<std::size_t, std::size_t>;
    struct Open {
        Json* value;
        const std::string* key;  // its key in its parent object; none for the root and elements
        std::uint32_t index;     // its index in its parent array
        std::uint32_t place;     // noted when the first repeat below it is met
        std::size_t start;       // where the repeats inside this value start
        // The members of this object with repeats inside them (keys seen in the
        // value being built, which outlives this entry): a repeat costs the
        // same however many keys came before.
        std::unique_ptr<std::unordered_map<std::string_view, Range>> ranges;
    };
    struct Placed {
        Json* value;
        const std::string* key;
        std::uint32_t index;
    };

    std::uint32_t keep_text(std::string_view key) {
        auto at = static_cast<std::uint32_t>(doc_.text_.size());
        doc_.text_ += key;
        return at;
    }

    // The place of the innermost open value, noting it and every enclosing one not noted yet.
    std::uint32_t place_of_top() {
        std::size_t i = stack_.size();
        while (i > 0 && stack_[i - 1].place == NONE) --i;
        for (; i < stack_.size(); ++i) {
            auto& open = stack_[i];
            Place place{i == 0 ? NONE : stack_[i - 1].place, 0, 0, false};
            if (open.key) {
                place.at = keep_text(*open.key);
                place.size = static_cast<std::uint32_t>(open.key->size());
            } else if (i > 0) {
                place.element = true;
                place.at = open.index;
            }
            open.place = static_cast<std::uint32_t>(doc_.places_.size());
            doc_.places_.push_back(place);
        }
        return stack_.back().place;
    }

    void repeat(Open& top, const std::string& key) {
        // The value read before is dropped, and with it what was repeated inside it.
        if (top.ranges) {
            if (auto it = top.ranges->find(key); it != top.ranges->end()) {
                dropped_.push_back(it->second);
                top.ranges->erase(it);
            }
        }
        auto place = place_of_top();
        doc_.repeats_.push_back({place, keep_text(key), static_cast<std::uint32_t>(key.size())});
    }

    Placed place(Json v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return {&doc_.value, nullptr, 0};
        }
        auto& parent = *stack_.back().value;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(v));
            return {&elements.back(), nullptr, static_cast<std::uint32_t>(elements.size() - 1)};
        }
        // A key given again replaces the value read before: it is freed as a tree.
        if (has_children(slot_->second)) free_tree(slot_->second);
        slot_->second = std::move(v);
        return {&slot_->second, &slot_->first, 0};
    }
    bool add(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        if (stack_.size() >= MAX_DEPTH) {
            error = "recursion limit exceeded";
            return false;
        }
        auto placed = place(std::move(v));
        stack_.push_back({placed.value, placed.key, placed.index, NONE, doc_.repeats_.size(), nullptr});
        return true;
    }
    bool close() {
        auto& done = stack_.back();
        const auto now = doc_.repeats_.size();
        if (done.key && done.start < now) {
            auto& parent = stack_[stack_.size() - 2];
            if (!parent.ranges) parent.ranges = std::make_unique<std::unordered_map<std::string_view, Range>>();
            (*parent.ranges)[*done.key] = {done.start, now};
        }
        stack_.pop_back();
        return true;
    }

    Document& doc_;
    std::vector<Open> stack_;
    // The member whose key was read last, waiting for its value.
    std::pair<const std::string, Json>* slot_ = nullptr;
    std::vector<Range> dropped_;
};

void Document::index() {
    first_.clear();
    by_place_.clear();
    children_.clear();
    if (repeats_.empty()) {
        places_.clear();
        return;
    }
    // Only the places above a kept repeat stay; a parent comes before its children.
    std::vector<std::uint32_t> kept(places_.size(), NONE);
    for (const auto& repeat : repeats_)
        for (auto p = repeat.place; p != NONE && kept[p] == NONE; p = places_[p].parent) kept[p] = 0;
    std::uint32_t count = 0;
    for (std::size_t p = 0; p < places_.size(); ++p) {
        if (kept[p] == NONE) continue;
        auto place = places_[p];
        if (place.parent != NONE) place.parent = kept[place.parent];
        kept[p] = count;
        places_[count++] = place;
    }
    places_.resize(count);
    for (auto& repeat : repeats_) repeat.place = kept[repeat.place];

    first_.assign(places_.size() + 1, 0);
    for (const auto& repeat : repeats_) ++first_[repeat.place + 1];
    for (std::size_t p = 0; p < places_.size(); ++p) first_[p + 1] += first_[p];
    by_place_.resize(repeats_.size());
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    for (std::size_t r = 0; r < repeats_.size(); ++r) by_place_[next[repeats_[r].place]++] = static_cast<std::uint32_t>(r);

    children_.reserve(places_.size());
    for (std::uint32_t p = 1; p < places_.size(); ++p) {
        const auto& place = places_[p];
        if (place.element) children_.emplace(child_hash(place.parent, Digits(place.at).view()), p);
        else children_.emplace(child_hash(place.parent, text(place.at, place.size)), p);
    }
}

std::optional<std::uint32_t> Document::child(std::uint32_t parent, std::string_view key) const {
    auto [from, to] = children_.equal_range(child_hash(parent, key));
    for (auto it = from; it != to; ++it) {
        const auto& place = places_[it->second];
        if (place.parent != parent) continue;
        if (place.element ? Digits(place.at).view() == key : text(place.at, place.size) == key) return it->second;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Document::find(std::string_view pointer) const {
    if (places_.empty()) return std::nullopt;
    std::uint32_t at = 0;
    if (pointer.empty()) return at;
    if (pointer.front() != '/') return std::nullopt;
    for (std::size_t from = 1;;) {
        auto end = std::min(pointer.find('/', from), pointer.size());
        auto key = unescape(pointer.substr(from, end - from));
        if (!key) return std::nullopt;
        auto next = child(at, *key);
        if (!next) return std::nullopt;
        at = *next;
        if (end == pointer.size()) return at;
        from = end + 1;
    }
}

std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

std::vector<std::string> Document::repeated() const {
    std::vector<std::string> paths(places_.size());
    for (std::size_t p = 1; p < places_.size(); ++p) {
        const auto& place = places_[p];
        paths[p] = paths[place.parent] + "/" +
                   (place.element ? std::string(Digits(place.at).view()) : pointer_token(text(place.at, place.size)));
    }
    std::vector<std::string> out;
    out.reserve(repeats_.size());
    for (const auto& repeat : repeats_) out.push_back(paths[repeat.place] + "/" + pointer_token(text(repeat.at, repeat.size)));
    return out;
}

std::vector<std::string> Document::repeated_in(std::string_view pointer) const {
    std::vector<std::string> keys;
    auto place = find(pointer);
    if (!place) return keys;
    for (auto i = first_[*place]; i < first_[*place + 1]; ++i) {
        const auto& repeat = repeats_[by_place_[i]];
        keys.emplace_back(text(repeat.at, repeat.size));
    }
    return keys;
}

Document Document::take_member(std::string_view key, Json fallback) && {
    Document member;
    auto it = value.is_object() ? value.find(key) : value.end();
    if (it == value.end()) {
        member.value = std::move(fallback);
        return member;
    }
    member.value = std::move(*it);
    auto top = places_.empty() ? std::nullopt : child(0, key);
    if (!top) return member;
    // The member's places and repeats, renumbered from its own root; the keys stay where they are.
    std::vector<std::uint32_t> to(places_.size(), NONE);
    to[*top] = 0;
    member.places_.push_back({NONE, 0, 0, false});
    for (auto p = *top + 1; p < places_.size(); ++p) {
        auto place = places_[p];
        if (place.parent == NONE || to[place.parent] == NONE) continue;
        place.parent = to[place.parent];
        to[p] = static_cast<std::uint32_t>(member.places_.size());
        member.places_.push_back(place);
    }
    for (auto repeat : repeats_) {
        if (to[repeat.place] == NONE) continue;
        repeat.place = to[repeat.place];
        member.repeats_.push_back(repeat);
    }
    member.text_ = std::move(text_);
    member.index();
    return member;
}

Result<Document> Document::read(std::string_view text) {
    Document doc;
    Document::Builder builder(doc);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder);
    } catch (const Json::exception& e) {
        return fail(AppError::json(e.what()));
    }
    if (!ok) return fail(AppError::json(builder.error.empty() ? "invalid JSON" : builder.error));
    builder.finish();
    return doc;
}

Result<Document> parse(std::string_view text) {
    if (text.size() > MAX_TEXT) return fail(AppError::json("JSON text over 2 GiB"));
    // Any allocation of the read may fail, its error message's included; the
    // half-built document is freed as the failure unwinds.
    try {
        return Document::read(text);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Result<Document> parse_unique(std::string_view text) {
    auto doc = TRY(parse(text));
    if (doc.any_repeated()) {
        const auto& first = doc.repeats_.front();
        try {
            return fail(AppError::json("duplicate field `" + std::string(doc.text(first.at, first.size)) + "`"));
        } catch (const std::bad_alloc&) {
            return fail(out_of_memory());
        }
    }
    return doc;
}

}  // namespace base::json
