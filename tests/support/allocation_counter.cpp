#include "support/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

// Kept in its own file: inlined into callers, the replaced operators confuse the compiler's
// new/delete pairing checks.
namespace {
std::atomic<long> allocations{0};
}

// Every form that a plain delete may free is replaced: the library's nothrow new (temporary
// buffers of std::stable_sort) and the array forms would otherwise be the runtime's own, and
// both go uncounted and pair one allocator's memory with the other's free.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace orlune::test {

long allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}

} // namespace orlune::test
