#ifndef NOLT_TESTS_SUPPORT_TEMP_DIR_H_
#define NOLT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

#include <boost/filesystem.hpp>

namespace nolt_test {

// A fresh directory under the system temp directory, removed with everything
// in it on destruction. Paths are narrow (UTF-8 on Linux).
class temp_dir {
 public:
  temp_dir() {
    boost::filesystem::path base = boost::filesystem::temp_directory_path();
    path_ = base / boost::filesystem::unique_path("nolt-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(path_);
  }
  ~temp_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const boost::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  boost::filesystem::path path_;
};

}  // namespace nolt_test

#endif  // NOLT_TESTS_SUPPORT_TEMP_DIR_H_
