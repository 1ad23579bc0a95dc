#include "desktop/signal.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>

#include "desktop/runtime.hpp"

namespace desktop {

// A waiting task's timer: its limit, cut short by set() on the timer's own executor.
struct Signal::Waiter {
    asio::steady_timer timer;
};

void Signal::set() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        set_ = true;
        woken.swap(waiters_);
    }
    for (auto& waiter : woken) {
        auto executor = waiter->timer.get_executor();
        asio::post(executor, [waiter = std::move(waiter)] { waiter->timer.cancel(); });
    }
}

bool Signal::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

Task<bool> Signal::wait(std::chrono::steady_clock::duration limit) const {
    auto executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(Waiter{asio::steady_timer(executor, limit)});
    {
        std::lock_guard lock(mutex_);
        if (set_) co_return true;
        waiters_.push_back(waiter);
    }
    // However the wait ends (also aborted), set() has nobody to wake here any more.
    struct Leave {
        const Signal& signal;
        std::shared_ptr<Waiter> waiter;
        ~Leave() {
            std::lock_guard lock(signal.mutex_);
            std::erase(signal.waiters_, waiter);
        }
    } leave{*this, waiter};
    try {
        co_await waiter->timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        if (!is_set()) throw;  // aborted; set() cancels the timer too
    }
    co_return is_set();
}

}  // namespace desktop
