#pragma once

// Clean-up that runs however a scope is left: a return, an error, or the
// exception by which an aborted task unwinds at its next suspension point.

#include <type_traits>
#include <utility>

namespace base {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F fn) noexcept(std::is_nothrow_move_constructible_v<F>) : fn_(std::move(fn)) {}
    ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : fn_(std::move(other.fn_)), armed_(std::exchange(other.armed_, false)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

    ~ScopeExit() {
        if (armed_) fn_();
    }

    // The scope went as planned: the clean-up is not needed.
    void release() noexcept { armed_ = false; }

private:
    F fn_;
    bool armed_ = true;
};

}  // namespace base
