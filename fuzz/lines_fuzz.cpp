// Random levels and messages through the prefix functions: every line keeps
// the layout <tag><timestamp> <thread> <message>, whatever the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <nolt/lines.h>

#include "line_shape.h"

using nolt_fuzz::check;
using nolt_fuzz::check_prefix;

// Splits the input into a level, a narrow or wide choice and a message, passes them to
// nolt_add_featureinfo, and aborts unless check_prefix accepts the prefix and the rest of the line
// equals the message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int level = in.ConsumeIntegral<int>();
  const bool wide = in.ConsumeBool();
  if (!wide) {
    const std::string message = in.ConsumeRemainingBytesAsString();
    const std::string line = nolt::nolt_add_featureinfo(level, message.c_str());
    const std::size_t at = check_prefix(level, line);
    // The function receives a C string, so the expected text also stops at the first zero: the
    // bytes "ab", 0, "c" must give "ab".
    check(line.compare(at, std::string::npos, message.c_str()) == 0);
  } else {
    std::wstring message;
    while (in.remaining_bytes() >= sizeof(std::uint32_t)) {
      message.push_back(static_cast<wchar_t>(in.ConsumeIntegral<std::uint32_t>()));
    }
    const std::wstring line = nolt::nolt_add_featureinfo(level, message.c_str());
    const std::size_t at = check_prefix(level, line);
    check(line.compare(at, std::wstring::npos, message.c_str()) == 0);
  }
  return 0;
}
