#include "base/json.hpp"

#include <memory>
#include <unordered_map>
#include <utility>

namespace base::json {
namespace {

// Builds the document like the plain parser, noting repeated keys and bounding the depth.
class Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(Document& doc) : doc(doc) {}

    Document& doc;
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
        if (top.value->contains(k)) {
            auto token = pointer_token(k);
            // The value read before is dropped, and with it what was repeated inside it.
            if (top.ranges) {
                if (auto it = top.ranges->find(token); it != top.ranges->end()) {
                    dropped_.push_back(it->second);
                    top.ranges->erase(it);
                }
            }
            doc.repeated.push_back(top.pointer + "/" + token);
        }
        key_ = k;
        return true;
    }

    // Removes the repeats that were inside replaced values, in one pass.
    void finish() {
        if (dropped_.empty()) return;
        std::vector<int> depth(doc.repeated.size() + 1, 0);
        for (auto [from, to] : dropped_) {
            ++depth[from];
            --depth[to];
        }
        std::size_t kept = 0;
        int inside = 0;
        for (std::size_t i = 0; i < doc.repeated.size(); ++i) {
            inside += depth[i];
            if (inside == 0) doc.repeated[kept++] = std::move(doc.repeated[i]);
        }
        doc.repeated.resize(kept);
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // Where in `doc.repeated` the repeats inside one member's value lie.
    using Range = std::pair<std::size_t, std::size_t>;
    struct Open {
        Json* value;
        std::string pointer;
        std::size_t start;  // where the repeats inside this value start
        // The members of this object with repeats inside them, by pointer token:
        // a repeat costs the same however many keys came before.
        std::unique_ptr<std::unordered_map<std::string, Range>> ranges;
    };

    std::pair<Json*, std::string> place(Json v) {
        if (stack_.empty()) {
            doc.value = std::move(v);
            return {&doc.value, ""};
        }
        auto& parent = stack_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(v));
            return {&parent.value->back(), parent.pointer + "/" + std::to_string(parent.value->size() - 1)};
        }
        auto& slot = (*parent.value)[key_];
        slot = std::move(v);
        return {&slot, parent.pointer + "/" + pointer_token(key_)};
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
        stack_.push_back({placed.first, std::move(placed.second), doc.repeated.size(), nullptr});
        return true;
    }
    bool close() {
        auto& done = stack_.back();
        const auto now = doc.repeated.size();
        if (stack_.size() > 1 && done.start < now) {
            auto& parent = stack_[stack_.size() - 2];
            if (parent.value->is_object()) {
                if (!parent.ranges) parent.ranges = std::make_unique<std::unordered_map<std::string, Range>>();
                (*parent.ranges)[done.pointer.substr(done.pointer.rfind('/') + 1)] = {done.start, now};
            }
        }
        stack_.pop_back();
        return true;
    }

    std::vector<Open> stack_;
    std::string key_;
    std::vector<Range> dropped_;
};

}  // namespace

std::string pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

Document Document::take_member(std::string_view key, Json fallback) && {
    Document member;
    auto it = value.is_object() ? value.find(key) : value.end();
    if (it == value.end()) {
        member.value = std::move(fallback);
        return member;
    }
    member.value = std::move(*it);
    const auto prefix = "/" + pointer_token(key) + "/";
    for (auto& path : repeated)
        if (path.starts_with(prefix)) member.repeated.push_back(path.substr(prefix.size() - 1));
    return member;
}

std::vector<std::string> Document::repeated_in(std::string_view pointer) const {
    std::vector<std::string> keys;
    for (const auto& path : repeated) {
        auto slash = path.rfind('/');
        if (std::string_view(path).substr(0, slash) != pointer) continue;
        std::string key;
        for (std::size_t i = slash + 1; i < path.size(); ++i) {
            if (path[i] == '~' && i + 1 < path.size()) {
                key += path[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                key += path[i];
            }
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

Result<Document> parse(std::string_view text) {
    Document doc;
    Builder builder(doc);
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

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Result<Json> parse_unique(std::string_view text) {
    auto doc = TRY(parse(text));
    if (!doc.repeated.empty()) {
        const auto& path = doc.repeated.front();
        auto keys = doc.repeated_in(path.substr(0, path.rfind('/')));
        return fail(AppError::json("duplicate field `" + keys.front() + "`"));
    }
    return std::move(doc.value);
}

}  // namespace base::json
