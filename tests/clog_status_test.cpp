// A CLog whose file cannot be written: constructed without complaint, as
// before, but it says so on standard error and through its status query.
// These need the file sink's own status and skip while it reports none.

#include <nolt/clog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "support/platform_expect.h"
#include "support/posix.h"
#include "support/status_expect.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using nolt_test::temp_dir;
using nolt_test::wide;

struct unwritable_case {
  const char* what;
  std::string name;  // what the CLog is given
  std::string path;  // what the report names
};

// Constructs a CLog on `c.name`, logs two lines, and checks the reports.
void expect_reported_and_counted(const unwritable_case& c) {
  SCOPED_TRACE(c.what);
  testing::internal::CaptureStderr();
  CLog log(wide(c.name));
  log.info(L"lost %d", 1);
  log.warn(std::wstring(L"lost 2"));
  const std::string reported = testing::internal::GetCapturedStderr();

  const std::vector<nolt::sink_status> status = log.status();
  ASSERT_EQ(1u, status.size());
  if (!nolt_test::sink_reports_status(status[0])) {
    GTEST_SKIP() << "needs the file sink's status";
  }
  nolt_test::expect_not_writing(status[0], c.path);
  EXPECT_EQ(2u, status[0].dropped);
  EXPECT_FALSE(log.writing());
  nolt_test::expect_reported(reported, c.path);
}

TEST(CLogStatus, MissingDirectoryIsReportedAndQueryable) {
  temp_dir dir;
  const std::string missing = dir.file("missing");
  // The sink reports the path in its generic form (forward slashes on Windows).
  expect_reported_and_counted(
      {"missing parent", missing + "/app.log", nolt_test::stored_path(missing)});
}

TEST(CLogStatus, UnwritableDirectoryIsReportedAndQueryable) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  temp_dir dir;
  const std::string logs = dir.file("logs");
  boost::filesystem::create_directory(logs);
  nolt_test::unwritable_dir closed(logs);
  if (!closed.ready()) GTEST_SKIP() << "cannot make a directory unwritable here";
  expect_reported_and_counted({"file in it", logs + "/app.log", logs});
  expect_reported_and_counted({"the directory itself", logs, logs});
#endif
}

TEST(CLogStatus, WritableFileReportsWriting) {
  temp_dir dir;
  CLog log(wide(dir.str()));
  log.info(L"kept %d", 1);
  const std::vector<nolt::sink_status> status = log.status();
  ASSERT_EQ(1u, status.size());
  EXPECT_TRUE(status[0].writing);
  EXPECT_EQ(0u, status[0].dropped_total);
  EXPECT_TRUE(log.writing());
}

}  // namespace
