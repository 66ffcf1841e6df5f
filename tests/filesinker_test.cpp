/*
 * Runs nolt::filesinker against real files in temporary directories and compares the bytes, file
 * names, status and standard error output it leaves behind. A typical case builds a sink, writes
 * lines, and reads the log and its numbered backups back through the support helpers. Rollover is
 * finished by a worker, so the cases wait on pass_done or poll with eventually before they look at
 * backups. Fault cases set hooks for retry times and failing steps before the sink exists. Objects
 * are declared so that reverse destruction ends the sink before the hooks and the directory it
 * uses.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <nolt/filesinker.h>
#include <nolt/logger.h>

#include "support/files.h"
#include "support/hooks.h"
#include "support/platform_expect.h"
#include "support/posix.h"
#include "support/sink_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = boost::filesystem;
using nolt_test::exists;
using nolt_test::read_file;
using nolt_test::read_lines;
using nolt_test::size_of;
using nolt_test::wide;

typedef std::vector<std::string> lines;

// A null name leaves the choice of file name to the sink, and the cases below then find their
// lines in LOG. The caller owns the sink, so resetting the pointer or leaving its scope ends it.
std::unique_ptr<nolt::filesinker> sink_in(const std::string& dir, const wchar_t* name = nullptr) {
  return std::unique_ptr<nolt::filesinker>(new nolt::filesinker(wide(dir).c_str(), name));
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dir))) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order. Sorting lets callers compare the whole listing with
  // a literal list, which also exposes a stray file.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(filesinker, WritesEachLineWithCrLfAndAppendsToAnExistingFile) {
  nolt_test::temp_dir dir;
  // The temporary stream closes at the end of this statement, so its bytes are in the file before
  // the sink opens it. Binary mode keeps CR LF from being translated.
  std::ofstream(dir.file("LOG"), std::ios::binary) << "kept\r\n";
  {
    auto sink = sink_in(dir.str());
    sink->write("one");
    sink->write("");
    sink->write("three");
  }
  EXPECT_EQ("kept\r\none\r\n\r\nthree\r\n", read_file(dir.file("LOG")));

  // The trailing slash must not upset the joined path. This sink is still open when its file is
  // read below, so a written line has to be visible without a flush or destruction.
  auto named = sink_in(dir.str() + "/", L"app.log");
  named->write("x");
  EXPECT_EQ("x\r\n", read_file(dir.file("app.log")));
}

// A logger whose one sinker is a filesinker hands it each line directly; a
// class derived from filesinker still has its own write() called. Lines
// short and long (past the sink's stack copy), with and without line feeds.
TEST(filesinker, LoneSinkOfALoggerWritesEveryKindOfLine) {
  // Counts the calls and then forwards to the base class, so a line that bypassed the override
  // would still reach the file but leave the count short.
  struct counting_sink : nolt::filesinker {
    using filesinker::filesinker;
    int calls = 0;
    void write(const std::string& line) override {
      ++calls;
      filesinker::write(line);
    }
  };
  nolt_test::temp_dir plain_dir, derived_dir;
  nolt::logger plain, derived;
  plain.add_sinker(new nolt::filesinker(plain_dir.str(), nullptr));
  // The raw pointer stays usable for the check at the end because the logger holding the sink is
  // still in scope there.
  counting_sink* counting = new counting_sink(derived_dir.str(), nullptr);
  derived.add_sinker(counting);
  const std::string long_line(3000, 'y');
  // A bare feed gains a CR, while an existing CR LF stays as it is. The last entry ends in its own
  // feed, so it yields a CR LF for that feed and another for the end of the line.
  const lines written = {"plain", "", "bare\nfeed", "kept\r\nend", long_line, long_line + "\n"};
  for (const std::string& line : written) {
    plain(1, line);
    derived(1, line);
  }
  const std::string expected =
      "plain\r\n\r\nbare\r\nfeed\r\nkept\r\nend\r\n" + long_line + "\r\n" + long_line + "\r\n\r\n";
  EXPECT_EQ(expected, read_file(plain_dir.file("LOG")));
  EXPECT_EQ(expected, read_file(derived_dir.file("LOG")));
  EXPECT_EQ(6, counting->calls);
}

// The lone sink looks for line feeds a word at a time: one at each place of
// a word and of the rest after the last whole word is found, and bytes near
// it in value are not taken for one.
TEST(filesinker, LineFeedAnywhereInAShortLineIsFound) {
  nolt_test::temp_dir dir;
  nolt::logger log;
  log.add_sinker(new nolt::filesinker(dir.str(), nullptr));
  std::string expected;
  // Sizes 1 to 20 with the feed at each position make 210 lines, enough to cover more than two
  // eight-byte words and the remainders after them.
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string line(size, 'a');
      line[at] = '\n';
      log(1, line);
      // For size 3 and position 1 the line is "a\na", and the file must gain "a\r\na\r\n".
      expected += line.substr(0, at) + "\r\n" + line.substr(at + 1) + "\r\n";
    }
  }
  // Seventeen bytes, two eight-byte words and one over, with no 0x0a among them. The line must
  // come out unchanged apart from the CR LF at its end.
  const std::string no_feed =
      "\x0b\x8a\x09\x1a\x0e\x8a\x0b\x0b\x8a\x09\x1a\x0e\x8a\x0b\x09\x8a\x0b";
  log(1, no_feed);
  expected += no_feed + "\r\n";
  EXPECT_EQ(expected, read_file(dir.file("LOG")));
}

TEST(filesinker, EmptyDirectoryNamesAFileInTheCurrentDirectory) {
  nolt_test::temp_dir dir;
  // The current directory belongs to the whole process, so it is changed just for the life of the
  // sink and put back before the file is checked.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  {
    nolt::filesinker sink(L"", nullptr);
    sink.write("here");
  }
  fs::current_path(previous);
  EXPECT_EQ("here\r\n", read_file(dir.file("LOG")));
}

TEST(filesinker, UnopenableFileIsReportedOnceAndItsLinesCounted) {
  nolt_test::temp_dir dir;
  std::ofstream(dir.file("plain"), std::ios::binary) << "x";
  // One way to make the open fail. The path field is the destination that status and the error
  // report must name, before stored_path adapts it to the platform.
  struct inert_case {
    const char* what;
    std::wstring dir;
    const wchar_t* name;
    std::string path;
  };
  // An empty name differs from a null one: it adds nothing, so the destination is the directory
  // itself. With the null name LOG is appended, here below a regular file, where nothing can be
  // created.
  const inert_case cases[] = {
      {"empty name names the directory", wide(dir.str()), L"", dir.str()},
      {"parent is a regular file", wide(dir.file("plain")), nullptr, dir.file("plain") + "/LOG"},
  };
  for (const inert_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Capture starts before construction so that a report made while opening is caught as well as
    // one made by a write.
    testing::internal::CaptureStderr();
    {
      nolt::filesinker sink(c.dir.c_str(), c.name);
      sink.write("dropped");
      sink.write("dropped too");
      const nolt::sink_status status = sink.status();
      EXPECT_FALSE(status.writing);
      EXPECT_EQ(nolt_test::stored_path(c.path), status.destination);
      EXPECT_NE(0, status.error);
      EXPECT_NE("", status.reason);
      // Both writes count as dropped although only one report is printed. No line has got through
      // since, so the current count and the running total agree.
      EXPECT_EQ(2u, status.dropped);
      EXPECT_EQ(2u, status.dropped_total);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("nolt: " + nolt_test::stored_path(c.path) + ": ")) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // The listing shows that the failed opens created nothing beside the file made above.
    EXPECT_EQ((std::vector<std::string>{"plain"}), entries(dir.str()));
  }
}

TEST(filesinker, RollsOverOnlyWhenTheFileExceedsTheLimitAfterALine) {
  const std::uintmax_t limit = nolt::filesinker::rollover_size;
  struct boundary_case {
    const char* what;
    std::uintmax_t size_before;  // the file at construction
    int count;                   // lines of 98 bytes plus CR LF
    bool rolls;
  };
  // Each line adds 100 bytes. Starting at limit - 100, one line ends exactly on the limit and
  // stays; starting at limit - 99 it ends at limit + 1 and rolls. Forty lines add 4000 bytes and
  // probe the same edge through many small steps.
  const boundary_case cases[] = {
      {"one line up to the limit", limit - 100, 1, false},
      {"one line one byte past", limit - 99, 1, true},
      // The running count, not only the size read at open.
      {"many lines up to the limit", limit - 100 * 40, 40, false},
      {"many lines one byte past", limit - 100 * 40 + 1, 40, true},
      {"already past the limit", limit + 5000, 1, true},
  };
  for (const boundary_case& c : cases) {
    SCOPED_TRACE(c.what);
    nolt_test::temp_dir dir;
    std::string log = dir.file("LOG");
    { std::ofstream(log, std::ios::binary); }
    fs::resize_file(fs::path(log), c.size_before);
    // The padding ends in a line end, so the first line starts right after it.
    {
      // Opening for both input and output keeps the padded length; output alone would truncate the
      // file to nothing.
      std::fstream end(log, std::ios::binary | std::ios::in | std::ios::out);
      end.seekp(static_cast<std::streamoff>(c.size_before - 2));
      end << "\r\n";
    }
    auto sink = sink_in(dir.str());
    for (int i = 0; i < c.count; ++i) sink->write(std::string(98, 'a' + i % 26));
    const std::uintmax_t total = c.size_before + 100u * static_cast<unsigned>(c.count);
    if (!c.rolls) {
      EXPECT_EQ(total, size_of(log));
      EXPECT_FALSE(exists(log + ".0") || exists(log + ".1"));
      continue;
    }
    // The worker does the rollover, so the sizes and backups are settled only after its pass has
    // finished.
    sink->flush();
    ASSERT_TRUE(nolt_test::pass_done(log));
    // The letter follows the index of the last line: for 40 lines, 39 % 26 is 13, which gives 'n'.
    const std::string last = std::string(98, 'a' + (c.count - 1) % 26) + "\r\n";
    // Only the case that starts past the limit can get here. A backup exactly as large as the
    // original file proves that the new line is not in it.
    if (c.size_before > limit && size_of(log + ".1") == c.size_before) {
      // The worker found the file past the limit and rolled it over before
      // the line arrived: the line starts the new file.
      EXPECT_EQ(last, read_file(log));
      sink->write("next");
      EXPECT_EQ(last + "next\r\n", read_file(log));
      continue;
    }
    // In the usual order the line that crossed the limit goes into the backup with everything
    // before it, and the log is left present but empty.
    EXPECT_EQ(0u, size_of(log));
    EXPECT_EQ(total, size_of(log + ".1"));
    EXPECT_EQ(last, nolt_test::tail_of(log + ".1", 100));
    sink->write("next");
    EXPECT_EQ("next\r\n", read_file(log));
  }
}

TEST(filesinker, LongPathIsKeptWhole) {
  nolt_test::temp_dir dir;
  std::string deep = dir.str();
  // Six components of 60 characters, each with its slash, add 366 characters to the path, so a
  // shorter fixed buffer would cut it.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  fs::create_directories(fs::path(deep));
  ASSERT_GT(deep.size(), 300u);
  std::string log = deep + "/LOG";
  auto sink = sink_in(deep);
  nolt_test::force_rollover(*sink, log, "r1");
  sink->write("after");
  ASSERT_TRUE(nolt_test::pass_done(log));
  EXPECT_EQ("r1", nolt_test::last_tag(log + ".1"));
  EXPECT_EQ("after\r\n", read_file(log));
  // FILE.0 is an intermediate name, so a finished rollover leaves just the log and its first
  // backup.
  EXPECT_EQ((std::vector<std::string>{"LOG", "LOG.1"}), entries(deep));
}

// A rollover that keeps failing (here made to fail at the rename into
// FILE.0) never reaches the caller: lines go on being appended, the fault is
// reported once, and the worker retries at a bounded rate, not on every
// line; once the fault is gone the next retry rolls over with every line.
TEST(filesinker, PersistentRolloverFaultBacksOffAndLosesNoLine) {
  nolt_test::temp_dir dir;
  std::string log = dir.file("LOG");
  // Declared before the sink so that the settings are in place when it starts and outlast it.
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 300;
  hooks->longest_backoff_ms = 1200;
  hooks->fail_error = EACCES;
  hooks->fail_at = static_cast<int>(nolt::sinks::rollover_step::renamed);
  auto sink = sink_in(dir.str());
  testing::internal::CaptureStderr();
  // The file now sits exactly on the limit, so the first line written pushes it over and starts
  // the failing rollovers.
  nolt_test::resize_open_file(log, nolt::filesinker::rollover_size);
  const auto start = std::chrono::steady_clock::now();
  int written = 0;
  for (; written < 200; ++written) {
    ASSERT_NO_THROW(sink->write(nolt_test::checked_line("w" + std::to_string(written))));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  sink->flush();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_EQ(0u,
            err.find("nolt: " + nolt_test::stored_path(log) + ".0: cannot make the first backup: "))
      << err;
  // Rounds the elapsed time up generously to bound the tries. After 0.4 s the cast gives 1 and
  // seconds is 2, which allows 1 + 2000 / 300 = 7 tries, far below one for each of the 200 lines.
  const long seconds = 1 + static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 elapsed + std::chrono::seconds(1))
                                                 .count());
  EXPECT_LE(hooks->rollovers_tried.load(), 1 + seconds * 1000 / 300) << "retried too often";
  EXPECT_FALSE(exists(log + ".0") || exists(log + ".1"));
  EXPECT_TRUE(sink->status().writing);

  // The next retry rolls over.
  hooks->fail_at = -1;
  // The worker may still be sitting out its backoff, so the backup is polled for instead of
  // expected at once.
  ASSERT_TRUE(nolt_test::eventually([&] { return exists(log + ".1"); }));
  sink->write("after");
  sink->flush();
  sink.reset();
  // Lines may fall on either side of the rollover, so both files are searched as one text. Finding
  // a line once and not again after that place rules out both loss and doubling.
  std::string all = read_file(log + ".1") + read_file(log);
  for (int i = 0; i < written; ++i) {
    const std::string line = nolt_test::checked_line("w" + std::to_string(i)) + "\r\n";
    const std::size_t at = all.find(line);
    ASSERT_NE(std::string::npos, at) << i;
    EXPECT_EQ(std::string::npos, all.find(line, at + 1)) << i;
  }
  EXPECT_EQ("after\r\n", nolt_test::tail_of(log, 7));
}

// Needs a platform that lets an open file be removed or renamed; elsewhere it is skipped with a
// reason.
TEST(filesinker, FileDeletedOrRenamedByAnotherProgramIsRecreated) {
  if (!nolt_test::open_files_can_vanish) GTEST_SKIP() << nolt_test::no_vanishing_reason;
  struct vanish_case {
    const char* what;
    bool rename;
  };
  const vanish_case cases[] = {{"deleted", false}, {"renamed", true}};
  for (const vanish_case& c : cases) {
    SCOPED_TRACE(c.what);
    nolt_test::temp_dir dir;
    std::string log = dir.file("LOG");
    auto sink = sink_in(dir.str());
    sink->write("before");
    if (c.rename) {
      fs::rename(fs::path(log), fs::path(log + ".moved"));
    } else {
      fs::remove(fs::path(log));
    }
    // This line still reaches the old file; its size check notices the change.
    sink->write(nolt_test::checked_line("noticed"));
    sink->write("after");
    EXPECT_EQ("after\r\n", read_file(log));
    if (c.rename) {
      // Only the renamed file can still be read to prove where the line went; after a deletion it
      // is gone with the file.
      EXPECT_EQ("noticed", nolt_test::last_tag(log + ".moved"));
    }
    // The re-created file rolls over like the first.
    nolt_test::force_rollover(*sink, log, "r1");
    ASSERT_TRUE(nolt_test::pass_done(log));
    EXPECT_EQ("r1", nolt_test::last_tag(log + ".1"));
  }
}

TEST(filesinker, FileThatCannotBeReopenedIsRetriedAtABoundedRate) {
  if (!nolt_test::open_files_can_vanish) GTEST_SKIP() << nolt_test::no_vanishing_reason;
  nolt_test::temp_dir dir;
  std::string log = dir.file("LOG");
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 200;
  auto sink = sink_in(dir.str());
  fs::remove(fs::path(log));
  // A directory under the log's own name makes the reopen fail until it is removed.
  fs::create_directory(fs::path(log));
  testing::internal::CaptureStderr();
  sink->write(nolt_test::checked_line("lost"));
  sink->write("lost too");
  sink->write("lost as well");
  EXPECT_FALSE(sink->status().writing);
  // Three lines were written but two count as dropped: the first was still accepted by the removed
  // file, and its check is what found the file missing.
  EXPECT_EQ(2u, sink->status().dropped);
  fs::remove(fs::path(log));
  // The obstacle is gone, but the 200 ms interval has not passed, so no reopen is tried and this
  // becomes the third dropped line. The sleep of 250 ms then lets the next write try.
  sink->write("lost within the retry interval");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  sink->write("back");
  sink->write("again");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("nolt: " + log + ": cannot open: ")) << err;
  // One report for the failed open and one for the count of dropped lines, however many lines were
  // lost in between.
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find("nolt: " + log + ": 3 lines dropped since ")) << err;
  lines got = read_lines(log);
  ASSERT_EQ(3u, got.size());
  EXPECT_NE(std::string::npos, got[0].find("nolt: " + log + ": 3 lines dropped since ")) << got[0];
  EXPECT_EQ((lines{"back", "again"}), lines(got.begin() + 1, got.end()));
  EXPECT_TRUE(sink->status().writing);
  // Recovery clears the current count, while the total keeps the three for the life of the sink.
  EXPECT_EQ(0u, sink->status().dropped);
  EXPECT_EQ(3u, sink->status().dropped_total);
}

TEST(filesinker, FullDiskDropsLinesUntilSpaceIsBack) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  nolt_test::temp_dir dir;
  // Mounted over the temporary directory, so only this small file system fills up. The sink is
  // declared later and is therefore gone before the mount is.
  nolt_test::tmpfs_mount disk(dir.str(), 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
  nolt_test::hook_guard hooks;
  hooks->retry_ms = 100;
  std::string log = dir.file("LOG");
  auto sink = sink_in(dir.str());
  sink->write("before");
  {
    std::ofstream filler(dir.file("filler"), std::ios::binary);
    std::string block(4096, 'f');
    // Writes blocks until the stream reports failure, which here means that the 256 KB are used
    // up.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  testing::internal::CaptureStderr();
  // Each line takes 1007 bytes with its line end. A few may still fit into space the log already
  // holds, so the checks below allow for some of them in the file.
  for (int i = 0; i < 20; ++i) sink->write("full " + std::string(1000, 'x'));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("nolt: " + log + ": cannot write: ")) << err;
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;

  fs::remove(fs::path(dir.file("filler")));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  sink->write("after");
  sink->write("and on");
  lines got = read_lines(log);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ("before", got.front());
  // A line the full disk cut short stays alone on its line; the first line
  // written again says how many were dropped.
  EXPECT_NE(std::string::npos, got[got.size() - 3].find(" lines dropped since "))
      << got[got.size() - 3];
  EXPECT_EQ((lines{"after", "and on"}), lines(got.end() - 2, got.end()));
  // The first entry and the last three are checked above. Whatever lies between must start as one
  // of the long lines, even if the full disk cut it short.
  for (std::size_t i = 1; i + 3 < got.size(); ++i) EXPECT_EQ(0u, got[i].find("full ")) << i;
  sink.reset();
#endif
}

TEST(filesinker, EightThreadsAcrossRolloversLoseNoLine) {
  nolt_test::temp_dir dir;
  std::string log = dir.file("LOG");
  const int threads = 8;
  const int per_thread = 600;
  const std::size_t length = 7600;  // 8 * 600 * 7.6 KB is about 3.5 rollovers
  // Builds a line of exactly 7600 characters that is unique to its thread and number. The four
  // characters taken off the filler make room for " end", so a cut or mixed line matches none of
  // the expected texts.
  auto text = [&](int t, int i) {
    std::string head = "t" + std::to_string(t) + " n" + std::to_string(i) + " ";
    return head + std::string(length - head.size() - 4, static_cast<char>('a' + (t + i) % 26)) +
           " end";
  };
  {
    // The inner scope joins the writers first and then destroys the sink, so nothing is writing
    // while the files are read.
    auto sink = sink_in(dir.str());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      // The thread number is captured by value because the loop goes on changing it while the
      // threads run.
      pool.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) sink->write(text(t, i));
      });
    }
    for (std::thread& th : pool) th.join();
  }
  std::map<std::string, int> seen;
  int backups = 0;
  // Here -1 stands for the live log and 0 to 10 for the numbered files beside it.
  for (int n = -1; n <= 10; ++n) {
    std::string name = n < 0 ? log : log + "." + std::to_string(n);
    if (!exists(name)) continue;
    if (n >= 0) ++backups;  // FILE.0 too: a stop may come before its pass
    for (const std::string& line : read_lines(name)) ++seen[line];
  }
  // Lines written while a rollover copies the file follow in the next file,
  // so a burst this fast makes fewer, larger backups.
  EXPECT_GE(backups, 2);
  // Mismatches are counted and checked once, since 4800 separate failures would bury the result.
  std::size_t wrong = 0;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      auto it = seen.find(text(t, i));
      if (it == seen.end() || it->second != 1) ++wrong;
      // Found lines are taken out, so what remains in the map is text that no thread wrote, such
      // as a torn or merged line.
      if (it != seen.end()) seen.erase(it);
    }
  }
  EXPECT_EQ(0u, wrong);
  EXPECT_TRUE(seen.empty()) << seen.size() << " stray lines";
}

// The rollover copies the bulk of the file while other threads append: their
// lines land in the backup or in the emptied file, each exactly once.
TEST(filesinker, LinesWrittenDuringARolloverCopyAreKeptOnce) {
  nolt_test::temp_dir dir;
  std::string log = dir.file("LOG");
  auto sink = sink_in(dir.str());
  // The file is grown to the limit under the open sink, so the next line written triggers the
  // rollover while the writer thread keeps appending.
  nolt_test::resize_open_file(log, nolt::filesinker::rollover_size);
  std::atomic<bool> done(false);
  // A plain int is enough: only the writer thread changes it, and it is read here after the join.
  int issued = 0;
  std::thread writer([&] {
    while (!done.load()) sink->write("w" + std::to_string(issued++));
  });
  sink->write(nolt_test::checked_line("r1"));
  done = true;
  writer.join();
  ASSERT_TRUE(nolt_test::pass_done(log));
  sink.reset();

  std::vector<int> seen;
  // Counts down from the highest backup number to -1, the live log, which visits the files from
  // oldest to newest.
  for (int n = nolt::filesinker::backup_limit; n >= -1; --n) {
    const std::string name = n < 0 ? log : log + "." + std::to_string(n);
    for (std::string line : read_lines(name)) {
      // Growing the file left zero bytes in front of the first line. A line made of nothing else
      // becomes empty here and is passed over by the next check.
      line.erase(0, line.find_first_not_of('\0'));
      if (!line.empty() && line[0] == 'w') seen.push_back(std::stoi(line.substr(1)));
    }
  }
  // The writer numbers its lines from 0 without gaps, so the list read back must be exactly 0 to
  // issued - 1.
  std::vector<int> expected(static_cast<std::size_t>(issued));
  for (int i = 0; i < issued; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(expected, seen);  // oldest file first: none lost, doubled or reordered
  EXPECT_TRUE(exists(log + ".1"));
}

TEST(filesinker, FilesAreCloseOnExecWithTheUsualMode) {
  NOLT_SKIP_UNLESS_POSIX();
#if NOLT_TEST_POSIX
  nolt_test::temp_dir dir;
  std::string log = dir.file("LOG");
  // Fixes the mask so that the result does not depend on the environment: 0666 without the bits of
  // 027 is 0640.
  mode_t previous = ::umask(027);
  auto sink = sink_in(dir.str());
  nolt_test::force_rollover(*sink, log, "r1");
  ::umask(previous);
  ASSERT_TRUE(nolt_test::pass_done(log));
  for (const std::string& name : {log, log + ".1"}) {
    struct stat st;
    ASSERT_EQ(0, ::stat(name.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u) << name;
  }
  // The sink's descriptor is the one /proc shows pointing at the log file.
  int flags = -1;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path("/proc/self/fd"))) {
    // With an error code a descriptor that cannot be read as a link gives an empty path, which
    // does not match, instead of throwing.
    boost::system::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() == log) {
      flags = ::fcntl(std::stoi(e.path().filename().string()), F_GETFD);
    }
  }
  // Still -1 if no descriptor led to the log, so the flag check below cannot pass on a missing
  // match.
  ASSERT_NE(-1, flags);
  EXPECT_TRUE(flags & FD_CLOEXEC);
#endif
}

// Run by CTest also with LANG unset, LANG=C and LANG naming a missing locale.
TEST(filesinker_locale, NonAsciiDirectoryAddressesTheSameFiles) {
  nolt_test::temp_dir base;
  const std::wstring wide_sub = nolt_test::non_ascii_name();
  const std::string sub = nolt_test::expected_narrow(wide_sub, u8"журнал-ü");
  fs::create_directory(base.path() / sub);
  std::string log = base.str() + "/" + sub + "/LOG";
  {
    nolt::filesinker sink((wide(base.str()) + L"/" + wide_sub).c_str(), nullptr);
    sink.write("first");
    nolt_test::force_rollover(sink, log, "r1");
    // Waiting between the two forced rollovers keeps them apart, so that each makes its own
    // backup.
    ASSERT_TRUE(nolt_test::pass_done(log));
    nolt_test::force_rollover(sink, log, "r2");
    ASSERT_TRUE(nolt_test::pass_done(log));
    sink.write("last");
  }
  // A single entry shows that the sink used the directory made above and did not create a second
  // one under a differently converted name.
  EXPECT_EQ((std::vector<std::string>{sub}), entries(base.str()));
  EXPECT_EQ((std::vector<std::string>{"LOG", "LOG.1", "LOG.2"}), entries(base.str() + "/" + sub));
  EXPECT_EQ("last\r\n", read_file(log));
  // The second rollover moves the earlier backup from .1 to .2, so the newest tag is in .1 and the
  // oldest lines, starting with "first", are in .2.
  EXPECT_EQ("r2", nolt_test::last_tag(log + ".1"));
  EXPECT_EQ("r1", nolt_test::last_tag(log + ".2"));
  EXPECT_EQ(0u, read_file(log + ".2").find("first\r\n"));
}

}  // namespace
