#include "base/json_scan.hpp"

#include <cstddef>
#include <new>
#include <utility>

namespace base::json {
namespace {

// Follows the depth only: values below the root's members pass by unkept.
class RootScan : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RootScan(std::span<RootMember> members) : members_(members) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(v); }
    // Never in a JSON text: taken as a value that is no scalar.
    bool binary(binary_t&) override { return open() && close(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) wanted_ = unseen(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // False stops the pass: a root that is no object, or nothing left to look for.
    template <class V>
    bool scalar(V&& v) {
        if (depth_ == 0) return false;
        if (depth_ > 1 || !wanted_) return true;
        wanted_->value = nlohmann::json(std::forward<V>(v));
        return !seen();
    }
    bool open() {
        if (depth_ == 1 && wanted_ && seen()) return false;
        ++depth_;
        return true;
    }
    bool close() { return --depth_ > 0; }

    // Marks the member whose value just began as seen; whether all now are.
    bool seen() {
        std::exchange(wanted_, nullptr)->seen = true;
        for (const auto& m : members_)
            if (!m.seen) return false;
        return true;
    }
    RootMember* unseen(std::string_view name) {
        for (auto& m : members_)
            if (!m.seen && m.name == name) return &m;
        return nullptr;
    }

    std::span<RootMember> members_;
    RootMember* wanted_ = nullptr;
    std::size_t depth_ = 0;
};

}  // namespace

bool scan_root(std::string_view text, std::span<RootMember> members) noexcept {
    if (members.empty()) return true;
    RootScan scan(members);
    try {
        (void)nlohmann::json::sax_parse(text, &scan);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (...) {
        // A break the library throws for rather than reports: what was read stands.
    }
    return true;
}

}  // namespace base::json
