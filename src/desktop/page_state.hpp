#pragma once

// What one page holds in the core between its calls: resources it refers to
// by id ("rid") and the channels through which a command streams messages to
// it. Both end with the page: when it reloads or its socket closes, the
// resources are released and the channels fall silent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace desktop {

// A page's channel: each message reaches the page's callback as
// {"index", "message"}, the index counting from 0 so the page applies them in order.
class ProgressChannel {
public:
    using Post = std::function<void(std::string message)>;

    ProgressChannel(std::uint64_t callback, Post post) : callback_(callback), post_(std::move(post)) {}

    void send(const nlohmann::ordered_json& message);
    std::uint64_t callback() const { return callback_; }

private:
    std::uint64_t callback_;
    Post post_;
    std::mutex mutex_;  // the index and the posting order go together
    std::uint64_t next_index_ = 0;
};

class PageState {
public:
    using Rid = std::uint32_t;
    using Post = std::function<void(std::string message)>;

    explicit PageState(Post post) : post_(std::move(post)) {}

    // Keeps `resource` until it is closed or the page goes; answers its id.
    template <class T>
    Rid add_resource(std::shared_ptr<T> resource) {
        return add(std::type_index(typeid(T)), std::move(resource));
    }
    // The resource of that id and type, or none.
    template <class T>
    std::shared_ptr<T> resource(Rid rid) const {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T)), rid));
    }
    // False when there was no resource of that id.
    bool close_resource(Rid rid);

    // The channel a command argument names: the callback id the page
    // registered, as a number or as "__CHANNEL__:<id>". None for anything else.
    std::optional<std::shared_ptr<ProgressChannel>> channel(const nlohmann::json& arg) const;

    // The page is gone: resources released, channels silent.
    void close();
    bool is_open() const { return open_.load(); }

private:
    Rid add(std::type_index type, std::shared_ptr<void> resource);
    std::shared_ptr<void> find(std::type_index type, Rid rid) const;

    Post post_;
    std::atomic<bool> open_{true};
    mutable std::mutex mutex_;
    Rid next_rid_ = 1;
    std::map<Rid, std::pair<std::type_index, std::shared_ptr<void>>> resources_;
};

}  // namespace desktop
