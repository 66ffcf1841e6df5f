#ifndef NOLT_BENCH_ALLOC_COUNT_H_
#define NOLT_BENCH_ALLOC_COUNT_H_

#include <cstdint>

namespace nolt_bench {

// Number of global operator new calls (every form) made so far on the calling
// thread. Counts in the libraries too (nolt, spdlog, Boost, libstdc++): the
// benchmark replaces the global allocation functions. Direct malloc calls are
// not counted.
std::uint64_t thread_allocations();

}  // namespace nolt_bench

#endif  // NOLT_BENCH_ALLOC_COUNT_H_
