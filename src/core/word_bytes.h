#ifndef NOLT_CORE_WORD_BYTES_H_
#define NOLT_CORE_WORD_BYTES_H_

// Tests of the eight bytes of a 64-bit word at once, for the scans that go
// through text a word at a time (the formatter's text runs, the file sink's
// line-feed search). Pure functions; nothing throws.

#include <cstdint>

namespace nolt {
namespace core {

// The high bit of each byte is set where `word` holds `byte`. The lowest
// set bit is exact; a higher one may be false (a borrow from a lower match),
// so the result is non-zero exactly when some byte matches.
inline std::uint64_t byte_matches(std::uint64_t word, unsigned char byte) {
  const std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t x = word ^ (ones * byte);
  return (x - ones) & ~x & (ones << 7);
}

}  // namespace core
}  // namespace nolt

#endif  // NOLT_CORE_WORD_BYTES_H_
