// Logs through the installed library and prints what its sinker receives.
#include <nolt/nolt.h>

#include <cstdio>
#include <string>

namespace {

class stdout_sinker : public nolt::sinker {
 public:
  void write(const std::string& line) override { std::printf("%s\n", line.c_str()); }
  void flush() override { std::fflush(stdout); }
};

}  // namespace

int main() {
  nolt::logger log;
  log.add_sinker(new stdout_sinker);
  log.set_minlevel(1);
  log(0, "below the threshold");
  log(1, nolt::nolt_string(1, nullptr, 0, "installed %s %d", "nolt", 42));
  return 0;
}
