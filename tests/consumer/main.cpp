// Logs through the process-wide logger of the nolt it was built against and
// prints what its sinker receives; fails when the headers, the library and
// the package disagree on the version.
#include <nolt/nolt.h>

#include <cstdio>
#include <cstring>
#include <string>

// A static libnolt.a must come with NOLT_STATIC, so that NOLT_API is empty.
#if defined(NOLT_EXPECT_STATIC) != defined(NOLT_STATIC)
#  error "NOLT_STATIC does not match the kind of library"
#endif

namespace {

class stdout_sinker : public nolt::sinker {
 public:
  void write(const std::string& line) override { std::printf("%s\n", line.c_str()); }
  void flush() override { std::fflush(stdout); }
};

}  // namespace

int main() {
  if (nolt::library_version() != NOLT_VERSION) {
    std::fprintf(stderr, "headers %d, library %d\n", NOLT_VERSION, nolt::library_version());
    return 1;
  }
#ifdef NOLT_EXPECT_VERSION
  const std::string headers = std::to_string(NOLT_VERSION_MAJOR) + "." +
                              std::to_string(NOLT_VERSION_MINOR) + "." +
                              std::to_string(NOLT_VERSION_PATCH);
  if (headers != NOLT_EXPECT_VERSION) {
    std::fprintf(stderr, "headers %s, package %s\n", headers.c_str(), NOLT_EXPECT_VERSION);
    return 1;
  }
#endif
  nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();
  log.add_sinker(new stdout_sinker);
  log.set_minlevel(1);
  log(0, "below the threshold");
  log(1, nolt::nolt_string(1, nullptr, 0, "installed %s %d", "nolt", 42));
  return 0;
}
