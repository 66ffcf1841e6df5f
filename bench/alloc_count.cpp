/*
 * Counts heap allocations per thread by sending each replaced form of operator new through one of
 * two helpers. Both helpers bump the calling thread's counter and then take memory from the C
 * allocator, which lets every form of operator delete be a plain free. A caller reads the counter
 * through thread_allocations() before and after a stretch of work on the same thread and
 * subtracts.
 */
#include "alloc_count.h"

#include <cstdlib>
#include <new>

// Replacements of the global allocation functions that count calls per
// thread. A thread-local counter keeps the count off shared cache lines, so
// counting does not slow the threads down against each other.

namespace {

thread_local std::uint64_t allocation_count = 0;

void* allocate(std::size_t size) {
  ++allocation_count;
  // malloc(0) may return null, which the loop would take for exhaustion.
  if (size == 0) size = 1;
  // A new handler may release memory, so the request is tried again after each handler call. The
  // loop ends with memory, with bad_alloc once no handler is installed, or with whatever the
  // handler throws. Retries do not raise the count.
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  ++allocation_count;
  const std::size_t alignment = static_cast<std::size_t>(align);
  if (size == 0) size = 1;
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment 64
  // become (100 + 63) / 64 * 64 = 128.
  size = (size + alignment - 1) / alignment * alignment;
  for (;;) {
    if (void* p = std::aligned_alloc(alignment, size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

namespace nolt_bench {

std::uint64_t thread_allocations() { return allocation_count; }

}  // namespace nolt_bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The catch also stops exceptions thrown by a new handler, which must not leave a noexcept
  // function.
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}

// free takes memory from both malloc and aligned_alloc, so the size and alignment arguments below
// can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
