#pragma once

// A one-way flag a task can wait on: set once from any thread, and every task
// waiting on it wakes at once.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/task.hpp"

namespace desktop {

class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void set();
    bool is_set() const;
    // True when set within `limit` (an aborted task ends here).
    Task<bool> wait(std::chrono::steady_clock::duration limit) const;

private:
    struct Waiter;

    mutable std::mutex mutex_;
    bool set_ = false;
    mutable std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace desktop
