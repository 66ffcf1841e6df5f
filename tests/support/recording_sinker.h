#ifndef NOLT_TESTS_SUPPORT_RECORDING_SINKER_H_
#define NOLT_TESTS_SUPPORT_RECORDING_SINKER_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nolt/logger.h>

namespace nolt_test {

// What a recording_sinker saw; outlives the sinker, which its logger owns.
struct record {
  std::mutex mutex;
  std::vector<std::string> lines;
  int destroyed = 0;

  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

// Keeps every line it receives in a shared record and notes its destruction
// there; thread-safe.
class recording_sinker : public nolt::sinker {
 public:
  explicit recording_sinker(std::shared_ptr<record> r) : record_(std::move(r)) {}
  ~recording_sinker() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ++record_->destroyed;
  }
  void write(const std::string& line) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->lines.push_back(line);
  }
  void flush() override {}

 private:
  std::shared_ptr<record> record_;
};

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_RECORDING_SINKER_H_
