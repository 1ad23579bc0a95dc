/*
 * Keeps the objects a page refers to by number and builds the channels that post JSON back to it.
 * One mutex guards the table, the next id and the closing of the page, so an addition either lands
 * before the close and is released with the rest, or is refused with id 0.
 */
#include "desktop/page_state.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <string_view>

namespace desktop {

void ProgressChannel::send(const nlohmann::ordered_json& message) {
    // Held through the posting too, so a post function that sends on this same channel would
    // deadlock.
    std::lock_guard lock(mutex_);
    nlohmann::ordered_json value;
    value["index"] = next_index_++;
    value["message"] = message;
    nlohmann::ordered_json delivery;
    delivery["callback"] = callback_;
    delivery["value"] = std::move(value);
    post_(base::json::dump(delivery));
}

PageState::Rid PageState::add(std::type_index type, std::shared_ptr<void> resource) {
    std::lock_guard lock(mutex_);
    // A page that is gone keeps nothing: the resource dies with the caller's copy.
    if (!open_) return 0;
    const auto rid = next_rid_++;
    resources_.emplace(rid, std::make_pair(type, std::move(resource)));
    return rid;
}

std::shared_ptr<void> PageState::find(std::type_index type, Rid rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    // The type must match exactly because `resource<T>` casts the untyped pointer without a check
    // of its own.
    if (it == resources_.end() || it->second.first != type) return nullptr;
    return it->second.second;
}

bool PageState::close_resource(Rid rid) {
    // Declared outside the locked block so that a last reference is dropped once the mutex is
    // free.
    std::shared_ptr<void> released;
    {
        std::lock_guard lock(mutex_);
        auto it = resources_.find(rid);
        if (it == resources_.end()) return false;
        released = std::move(it->second.second);
        resources_.erase(it);
    }
    return true;
}

// Both 7 and "__CHANNEL__:7" give callback 7. Each call builds a new channel, whose index starts
// again at 0.
std::optional<std::shared_ptr<ProgressChannel>> PageState::channel(const nlohmann::json& arg) const {
    std::uint64_t callback = 0;
    if (arg.is_number_unsigned()) {
        callback = arg.get<std::uint64_t>();
    } else if (arg.is_string()) {
        constexpr std::string_view PREFIX = "__CHANNEL__:";
        std::string_view text = arg.get_ref<const std::string&>();
        if (!text.starts_with(PREFIX)) return std::nullopt;
        text.remove_prefix(PREFIX.size());
        auto number = base::parse_number<std::uint64_t>(text);
        if (!number) return std::nullopt;
        callback = *number;
    } else {
        return std::nullopt;
    }
    return std::make_shared<ProgressChannel>(callback, post_);
}

void PageState::close() {
    std::map<Rid, std::pair<std::type_index, std::shared_ptr<void>>> released;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        released.swap(resources_);
    }
    // Released outside the lock: a resource's destructor may call back in.
}

}  // namespace desktop
