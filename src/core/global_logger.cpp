#include <nolt/global_logger.h>

#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <nolt/filesinker.h>

// The export attribute comes from the declaration in the header.
template class boost::detail::thread::singleton<nolt::logger>;

namespace nolt {

void nolt_init(const char* logpath, int level) {
  if (logpath == nullptr) throw std::invalid_argument("logpath is null");

  // Narrow text goes into the path unconverted on POSIX and through the ANSI
  // code page on Windows, which is what the text is in.
  const boost::filesystem::path dir(logpath);
  // status() throws only for failures other than absence.
  if (!boost::filesystem::exists(boost::filesystem::status(dir))) {
    boost::filesystem::create_directory(dir);
  }
  if (!boost::filesystem::is_directory(boost::filesystem::status(dir))) {
    throw std::runtime_error("logpath is not a directory");
  }

  logger& global = boost::detail::thread::singleton<logger>::instance();
  global.set_logpath(logpath);
  global.set_minlevel(level);

  // The directory's bytes reach the file system as the caller gave them.
  global.add_sinker(new filesinker(std::string(logpath), nullptr));
}

}  // namespace nolt
