#pragma once

// An allocator that runs out of memory when told to: every allocation of the
// calling thread is counted, and from the Nth on each one fails. Including this
// header replaces the global allocator of the program, so only one file of a
// program includes it (a test program is one file).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace testsupport::memory {

inline constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

inline thread_local std::size_t t_allocations = 0;
inline thread_local std::size_t t_fail_from = NEVER;
inline thread_local std::int64_t t_live = 0;  // allocated and not freed yet

// While it lives, the allocations of this thread from the `from`th on (counted
// from 0) fail; when it ends, allocations work again and `count` holds how
// many were asked for, the failed ones included.
class FailFrom {
public:
    FailFrom(std::size_t from, std::size_t& count) : count_(count) {
        t_allocations = 0;
        t_fail_from = from;
    }
    ~FailFrom() {
        t_fail_from = NEVER;
        count_ = t_allocations;
    }
    FailFrom(const FailFrom&) = delete;
    FailFrom& operator=(const FailFrom&) = delete;

private:
    std::size_t& count_;
};

// Where to fail a run of `total` allocations: the first few, the last few and `spread` between.
inline std::vector<std::size_t> failure_points(std::size_t total, std::size_t spread) {
    std::vector<std::size_t> points;
    for (std::size_t n = 0; n < std::min<std::size_t>(total, 16); ++n) points.push_back(n);
    for (std::size_t i = 1; i < spread; ++i) points.push_back(total * i / spread);
    for (std::size_t n = total > 16 ? total - 16 : 0; n < total; ++n) points.push_back(n);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

inline void* counted(std::size_t size) {
    if (t_allocations++ >= t_fail_from) throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++t_live;
    return p;
}

inline void uncounted(void* p) {
    if (!p) return;
    --t_live;
    std::free(p);
}

}  // namespace testsupport::memory

// The library's array, sized and no-throw forms call these; a sanitizer's own sized delete does not
// call the plain one, so it is replaced too.
void* operator new(std::size_t size) { return testsupport::memory::counted(size); }
void operator delete(void* p) noexcept { testsupport::memory::uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { testsupport::memory::uncounted(p); }
