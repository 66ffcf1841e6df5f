// Scenarios of the process-wide logger. It is global state, so every TEST
// here needs a process of its own: ctest runs each one separately, and the
// fixture refuses a second scenario in the same process. The program links
// the shared library, so it also shows that the program, the library and a
// second shared library reach one logger.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/global_logger.h>
#include <nolt/lines.h>

#include "second_library.h"
#include "support/files.h"
#include "support/platform_expect.h"
#include "support/posix.h"
#include "support/recording_sinker.h"
#include "support/status_expect.h"
#include "support/temp_dir.h"

namespace {

namespace fs = boost::filesystem;
using nolt_test::read_lines;

nolt::logger& global() { return boost::detail::thread::singleton<nolt::logger>::instance(); }

class GlobalLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    static int scenarios_run = 0;
    ASSERT_EQ(0, scenarios_run++) << "run one scenario per process (ctest does; or --gtest_filter)";
  }
};

#ifdef NOLT_STATIC
// A static libnolt.a puts the logger among the program's own static objects.
const bool logger_outlives_program_statics = false;
#else
const bool logger_outlives_program_statics = nolt_test::library_statics_outlive_program_statics;
#endif

// Constructed at the point of the call, it checks at process exit that the
// process-wide logger was destroyed before it, i.e. created after that point:
// static objects are destroyed in the reverse order of their construction.
// Where the library's static objects outlive the program's, it checks that
// the logger is still alive instead.
struct created_later_probe {
  std::shared_ptr<nolt_test::record> sinker_record = std::make_shared<nolt_test::record>();
  ~created_later_probe() {
    const int destroyed = logger_outlives_program_statics ? 0 : 1;
    if (sinker_record->destroyed != destroyed) {
      std::fputs("the process-wide logger existed before the probe\n", stderr);
      std::_Exit(3);
    }
  }
};

// Adds a recording sinker to the process-wide logger and arranges for the exit
// check above; call before the first use of instance() that should create it.
void expect_created_after_this_call(void (*create)()) {
  static created_later_probe probe;
  create();
  global().add_sinker(new nolt_test::recording_sinker(probe.sinker_record));
}

// What nolt_init threw: the exception's kind and message.
struct failure {
  std::string kind;
  std::string what;
};

failure init_failure(const std::string& path) {
  try {
    nolt::nolt_init(path.c_str(), 3);
  } catch (const fs::filesystem_error& e) {
    return {"filesystem_error", e.what()};
  } catch (const std::runtime_error& e) {
    return {"runtime_error", e.what()};
  }
  return {"none", ""};
}

std::string good_dir;
void init_good_dir() { nolt::nolt_init(good_dir.c_str(), 0); }

TEST_F(GlobalLogger, ExistingDirectoryTakesThresholdAndWritesLog) {
  nolt_test::temp_dir dir;
  nolt::nolt_init(dir.str().c_str(), 1);
  EXPECT_EQ(1, global().get_minlevel());

  global()(1, "level one")(0, "level zero");
  global()(2, nolt::nolt_string(2, nullptr, 0, "disk %d%% full", 93));

  std::vector<std::string> lines = read_lines(dir.file("LOG"));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("level one", lines[0]);
  EXPECT_EQ('W', lines[1][0]);
  EXPECT_EQ(" disk 93% full", lines[1].substr(lines[1].size() - 14));
}

TEST_F(GlobalLogger, OneObjectInProgramLibraryAndSecondLibrary) {
  nolt_test::temp_dir dir;
  nolt::nolt_init(dir.str().c_str(), 2);
#ifdef NOLT_STATIC
  // A static libnolt.a is linked into each image: the second library holds
  // a process-wide logger of its own.
  ASSERT_NE(&global(), &second_library_instance());
  return;
#endif

  ASSERT_EQ(&global(), &second_library_instance());
  EXPECT_EQ(2, second_library_instance().get_minlevel());
  second_library_log(2, "from the second library");
  second_library_log(1, "below the threshold");
  global()(3, "from the program");

  EXPECT_EQ((std::vector<std::string>{"from the second library", "from the program"}),
            read_lines(dir.file("LOG")));
}

TEST_F(GlobalLogger, CreatesMissingDirectoryWhoseParentExists) {
  nolt_test::temp_dir dir;
  const std::string logs = dir.file("logs");
  nolt::nolt_init(logs.c_str(), 0);
  EXPECT_TRUE(fs::is_directory(logs));
  global()(0, "created");
  EXPECT_EQ(std::vector<std::string>{"created"}, read_lines(logs + "/LOG"));
}

TEST_F(GlobalLogger, MissingParentThrowsAndCreatesNothing) {
  nolt_test::temp_dir dir;
  failure f = init_failure(dir.file("missing") + "/logs");
  EXPECT_EQ("filesystem_error", f.kind) << f.what;
  EXPECT_FALSE(fs::exists(dir.file("missing")));

  good_dir = dir.file("good");
  expect_created_after_this_call(init_good_dir);
}

TEST_F(GlobalLogger, RegularFileThrowsThenGoodDirectorySucceeds) {
  nolt_test::temp_dir dir;
  const std::string file = dir.file("file");
  { std::ofstream(file) << "keep"; }
  failure f = init_failure(file);
  EXPECT_EQ("runtime_error", f.kind);
  EXPECT_EQ("logpath is not a directory", f.what);
  EXPECT_EQ("keep", nolt_test::read_file(file));

  good_dir = dir.file("good");
  expect_created_after_this_call(init_good_dir);
  global()(0, "after the failure");
  EXPECT_EQ(std::vector<std::string>{"after the failure"}, read_lines(good_dir + "/LOG"));
}

TEST_F(GlobalLogger, TwoDirectoriesBothReceiveUnderSecondThreshold) {
  nolt_test::temp_dir first, second;
  nolt::nolt_init(first.str().c_str(), 0);
  nolt::nolt_init(second.str().c_str(), 2);
  EXPECT_EQ(2, global().get_minlevel());

  global()(1, "dropped")(2, "two")(4, "four");
  const std::vector<std::string> expected{"two", "four"};
  EXPECT_EQ(expected, read_lines(first.file("LOG")));
  EXPECT_EQ(expected, read_lines(second.file("LOG")));
}

// global.cmake runs this one again with LANG unset, LANG=C and a missing
// locale: the UTF-8 name must reach the disk unchanged whatever the locale.
TEST_F(GlobalLogger, NonAsciiDirectory) {
  std::setlocale(LC_ALL, "");  // as an application would; may fail, which is fine
  nolt_test::temp_dir dir;
  const std::string logs = dir.str() + "/\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB-\xC5\x82";
  nolt::nolt_init(logs.c_str(), 0);
  global()(0, "\xC5\x82 line");
  EXPECT_EQ(std::vector<std::string>{"\xC5\x82 line"}, read_lines(logs + "/LOG"));
}

// A directory that exists but cannot be written: nolt_init returns as
// before, and says so on standard error and through nolt_status().
TEST_F(GlobalLogger, UnwritableDirectoryReturnsAndIsReportedAndQueryable) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  EXPECT_TRUE(nolt::nolt_status().empty());
  nolt_test::temp_dir dir;
  const std::string logs = dir.file("logs");
  fs::create_directory(logs);
  nolt_test::unwritable_dir closed(logs);
  if (!closed.ready()) GTEST_SKIP() << "cannot make a directory unwritable here";

  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(nolt::nolt_init(logs.c_str(), 0));
  global()(1, "lost");
  const std::string reported = testing::internal::GetCapturedStderr();

  const std::vector<nolt::sink_status> status = nolt::nolt_status();
  ASSERT_EQ(1u, status.size());
  if (!nolt_test::sink_reports_status(status[0])) GTEST_SKIP() << "needs the file sink's status";
  nolt_test::expect_not_writing(status[0], logs);
  EXPECT_EQ(1u, status[0].dropped);
  EXPECT_FALSE(global().writing());
  nolt_test::expect_reported(reported, logs);
#endif
}

// Nothing is created at load or at exit when nolt_init is never called.
TEST_F(GlobalLogger, NeverInitialisedTouchesNothing) {
  struct empty_at_exit {
    nolt_test::temp_dir dir;
    ~empty_at_exit() {
      fs::current_path(fs::temp_directory_path());
      if (!fs::is_empty(dir.path())) {
        std::fputs("something was written into the current directory\n", stderr);
        std::_Exit(3);
      }
    }
  };
  static empty_at_exit probe;
  fs::current_path(probe.dir.path());
  EXPECT_TRUE(fs::is_empty(probe.dir.path()));
}

}  // namespace
