#ifndef NOLT_TESTS_SUPPORT_ALLOC_COUNTER_H_
#define NOLT_TESTS_SUPPORT_ALLOC_COUNTER_H_

// Replaces the global operator new and delete with versions that count the
// allocations of each thread. Include this header in exactly one translation
// unit of a test executable: it defines the replacements.
//
//   nolt_test::allocation_counter counter;
//   do_work();
//   EXPECT_EQ(0u, counter.count());  // allocations on this thread since
//                                    // the counter was made
//
//   nolt_test::allocation_failure fail(2);  // the second allocation from
//                                           // here on throws bad_alloc

#include <cstddef>
#include <cstdlib>
#include <new>

// ThreadSanitizer's runtime defines operator new itself, so nothing is
// replaced or counted there; tests skip what needs the counts.
#if defined(__SANITIZE_THREAD__)
#  define NOLT_TEST_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define NOLT_TEST_COUNTS_ALLOCATIONS 0
#  endif
#endif
#ifndef NOLT_TEST_COUNTS_ALLOCATIONS
#  define NOLT_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace nolt_test {

// False where the counts are not kept (see above).
const bool counting_allocations = NOLT_TEST_COUNTS_ALLOCATIONS != 0;

// Allocations made through operator new on this thread so far.
thread_local std::size_t thread_allocations = 0;

class allocation_counter {
 public:
  allocation_counter() : start(thread_allocations) {}
  std::size_t count() const { return thread_allocations - start; }

 private:
  std::size_t start;
};

// While set, the allocation that brings it from 1 to 0 throws std::bad_alloc.
thread_local std::size_t thread_failure_countdown = 0;

// Makes the n-th allocation on this thread from now on fail (n >= 1), once.
class allocation_failure {
 public:
  explicit allocation_failure(std::size_t n) { thread_failure_countdown = n; }
  ~allocation_failure() { thread_failure_countdown = 0; }
  allocation_failure(const allocation_failure&) = delete;
  allocation_failure& operator=(const allocation_failure&) = delete;
};

inline void* counted_allocation(std::size_t size) {
  ++thread_allocations;
  if (thread_failure_countdown != 0 && --thread_failure_countdown == 0) throw std::bad_alloc();
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

inline void* counted_allocation(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace nolt_test

#if NOLT_TEST_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) { return nolt_test::counted_allocation(size); }
void* operator new[](std::size_t size) { return nolt_test::counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  return nolt_test::counted_allocation(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return nolt_test::counted_allocation(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

#endif  // NOLT_TESTS_SUPPORT_ALLOC_COUNTER_H_
