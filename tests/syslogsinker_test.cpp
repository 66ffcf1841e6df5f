// The syslog sinker against stand-in receivers: message forms, severities,
// construction errors, a collector that goes away and comes back, a full
// queue, the bounded stop and fork. The tests against a real rsyslogd are in
// tests/rsyslog/.

#include "nolt/syslogsinker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nolt/global_logger.h"
#include "nolt/logger.h"
#include "platform/socket.h"
#include "sinks/syslog_message.h"
#include "support/posix.h"
#include "support/syslog_receivers.h"
#include "support/temp_dir.h"

// The sanitizers the fork tests adapt to. The child of a fork() starts a
// sender thread, which ThreadSanitizer does not support in the child of a
// multi-threaded process.
#if defined(__SANITIZE_THREAD__)
#  define NOLT_TEST_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
// Clang tells about its sanitizers through __has_feature, GCC through the __SANITIZE_ macros. The
// test stays nested because a preprocessor without __has_feature could not parse a call to it in
// the same condition.
#    define NOLT_TEST_TSAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Read in ForkChildSendsItsOwnLinesOnly, which then empties the queue before it forks.
#  define NOLT_TEST_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define NOLT_TEST_ASAN 1
#  endif
#endif
#ifdef NOLT_TEST_TSAN
// GTEST_SKIP returns from the function it stands in, so this belongs directly in the body of a
// TEST, ahead of any thread or fork.
#  define SKIP_UNDER_THREAD_SANITIZER() \
    GTEST_SKIP() << "ThreadSanitizer cannot start a thread in the child of a multi-threaded fork"
#else
#  define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

namespace {

using nolt_test::eventually;

// Fixed fields, so that whole messages can be compared as text. Facility 16 gives a PRI of 16 * 8
// + severity: 134 for severity 6, 131 for severity 3.
nolt::sinks::message_header test_header() {
  nolt::sinks::message_header h;
  h.facility = 16;
  h.identifier = "app";
  h.host = "box";
  h.process_id = 42;
  return h;
}

// 2026-03-01 12:34:56.000789 UTC.
std::chrono::system_clock::time_point test_time() {
  return std::chrono::system_clock::from_time_t(1772368496) + std::chrono::microseconds(789);
}

// One framed message for `line`: the byte count, a space, then the message. `limit` bounds the
// message without that count.
std::string remote(const std::string& line, std::size_t limit = 8192, int severity = 6) {
  std::string out;
  nolt::sinks::append_remote(test_header(), severity, test_time(), line, limit, out);
  return out;
}

// The same header and time in the local form, which carries no byte count in front.
std::string local(const std::string& line, std::size_t limit = 8192, int severity = 6) {
  std::string out;
  nolt::sinks::format_local(test_header(), severity, test_time(), line, limit, out);
  return out;
}

// The mapping does not rise with the level: 2 gives 4 and 3 gives 3, but 4 gives 5. Values outside
// the range are accepted too: -5 is treated as 0, and 9 as 4.
TEST(SyslogMessage, SeverityOfEachLevel) {
  const int levels[][2] = {{-5, 7}, {0, 7}, {1, 6}, {2, 4}, {3, 3}, {4, 5}, {9, 5}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(c[1], nolt::syslogsinker::severity(c[0]));
  }
}

TEST(SyslogMessage, RemoteFormIsFramedRfc5424AndKeepsEveryByte) {
  // The length is passed because the text holds a zero byte, where a plain literal would end: 3 +
  // 1 + 5 + 1 + 4 + 1 + 1 + 1 + 3 = 20 bytes.
  const std::string line("two\nlines\0zero \xff end", 20);
  const std::string message = "<134>1 2026-03-01T12:34:56.000789Z box app 42 - - " + line;
  // Only the line ending at the very end is taken off; the newline inside the text stays. The
  // count covers the message alone, neither itself nor the space after it.
  EXPECT_EQ(std::to_string(message.size()) + " " + message, remote(line + "\r\n"));
  // Frames append, so a batch is one buffer.
  std::string two;
  nolt::sinks::append_remote(test_header(), 3, test_time(), "a", 8192, two);
  nolt::sinks::append_remote(test_header(), 7, test_time(), "b", 8192, two);
  // The header up to the second "- " takes 50 bytes, and one byte of text makes 51. Nothing
  // separates the frames, so a reader finds the second one only by counting.
  EXPECT_EQ(
      "51 <131>1 2026-03-01T12:34:56.000789Z box app 42 - - a"
      "51 <135>1 2026-03-01T12:34:56.000789Z box app 42 - - b",
      two);
}

TEST(SyslogMessage, LocalFormIsTheOneSyslog3Writes) {
  const std::string out = local("I2026-03-01 text\r\n", 8192, 4);
  // <PRI>Mmm dd hh:mm:ss, in local time: only the layout is fixed here.
  ASSERT_GT(out.size(), 21u);
  // The PRI takes offsets 0 to 4 and the 15-character time 5 to 19, so the identifier starts at
  // 20. PRI is 16 * 8 + 4 = 132. The size check above keeps the fixed offsets and substr(20)
  // within the string.
  EXPECT_EQ("<132>", out.substr(0, 5));
  EXPECT_EQ(' ', out[8]);
  EXPECT_EQ(':', out[14]);
  EXPECT_EQ(':', out[17]);
  EXPECT_EQ(" app[42]: I2026-03-01 text", out.substr(20));
  // A zero byte would end the message for some daemons.
  EXPECT_EQ(" app[42]: a#000b", local(std::string("a\0b", 3)).substr(20));
}

TEST(SyslogMessage, LongLinesAreCutBetweenCharactersAndSaySo) {
  // 600 + 2 + 600 = 1202 bytes, the size the cut mark must name: it gives the length of the whole
  // line, not of the part kept.
  const std::string line = std::string(600, 'x') + "\xc3\xa9" + std::string(600, 'y');
  for (std::size_t limit : {480u, 620u, 621u, 622u, 1000u}) {
    SCOPED_TRACE(limit);
    const std::string l = local(line, limit);
    // The limit includes the header and the mark. In the remote form these take 50 and 37 bytes,
    // so a limit of 480 leaves at most 393 bytes of the line.
    EXPECT_LE(l.size(), limit);
    EXPECT_NE(std::string::npos, l.find(" [nolt: cut, the line has 1202 bytes]"));
    const std::string r = remote(line, limit);
    // Takes the frame's count off first, since the limit does not cover it. The count must then
    // equal the size after the cut; a count of the uncut message would make a receiver swallow the
    // frames that follow.
    const std::string message = r.substr(r.find(' ') + 1);
    EXPECT_LE(message.size(), limit);
    EXPECT_EQ(std::to_string(message.size()), r.substr(0, r.find(' ')));
    // Never half of the two-byte character.
    const std::size_t cut = message.find(" [nolt: cut");
    ASSERT_NE(std::string::npos, cut);
    EXPECT_NE('\xc3', message[cut - 1]);
  }
  EXPECT_EQ(std::string::npos, remote(std::string(100, 'z')).find("[nolt: cut"));
}

// Each byte that is not allowed becomes one underscore, so the two-byte character gives two.
// Spaces would shift the fields of the remote form, and brackets would blur the "[pid]" of the
// local one. Names stop at 48 bytes, and an empty name gives the fallback.
TEST(SyslogMessage, IdentifierIsMadePrintable) {
  EXPECT_EQ("my_app_x_", nolt::sinks::printable_name("my app[x]", "f"));
  EXPECT_EQ(std::string(48, 'n'), nolt::sinks::printable_name(std::string(60, 'n'), "f"));
  EXPECT_EQ("f", nolt::sinks::printable_name("", "f"));
  EXPECT_EQ("__", nolt::sinks::printable_name("\xc3\xa9", "f"));
}

// Values that are wrong in themselves throw std::invalid_argument, while a host that does not
// resolve throws std::runtime_error, as that depends on the surroundings. Neither type derives
// from the other, so the order of the two handlers below does not matter.
TEST(SyslogSinker, BadOptionsFailAtConstruction) {
  struct bad_case {
    const char* what;
    nolt::syslog_options options;
    bool runtime;  // std::runtime_error rather than std::invalid_argument
  };
  // Takes the options by value, so each case changes one field of its own copy and `tcp` stays
  // valid for the next.
  auto with = [](nolt::syslog_options o, void (*change)(nolt::syslog_options&)) {
    change(o);
    return o;
  };
  const nolt::syslog_options tcp = nolt::syslogsinker::remote("127.0.0.1", 514);
  std::vector<bad_case> cases = {
      {"port 0", nolt::syslogsinker::remote("127.0.0.1", 0), false},
      {"port 65536", nolt::syslogsinker::remote("127.0.0.1", 65536), false},
      {"empty host", nolt::syslogsinker::remote("", 514), false},
      {"unresolvable host", nolt::syslogsinker::remote("no-such-host.invalid", 514), true},
      {"facility 24", with(tcp, [](nolt::syslog_options& o) { o.facility = 24; }), false},
      {"facility -1", with(tcp, [](nolt::syslog_options& o) { o.facility = -1; }), false},
      {"queue of 0", with(tcp, [](nolt::syslog_options& o) { o.queue_lines = 0; }), false},
      {"limit 479", with(tcp, [](nolt::syslog_options& o) { o.max_message_bytes = 479; }), false},
      {"empty path", nolt::syslogsinker::local(""), false},
      {"path too long", nolt::syslogsinker::local("/tmp/" + std::string(200, 'p')), false},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      nolt::syslogsinker s(c.options);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.runtime) << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find("nolt::syslogsinker: "));
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.runtime) << e.what();
      EXPECT_NE(std::string::npos, std::string(e.what()).find("no-such-host.invalid"));
    }
  }
  // A limit of 0 means that the platform has no local socket paths, and then even an ordinary path
  // must be refused.
  if (nolt::platform::local_path_limit() == 0) {
    EXPECT_THROW(nolt::syslogsinker s(nolt::syslogsinker::local("/dev/log")),
                 std::invalid_argument);
  }
}

// The line of a remote message: what follows "<PRI>1 TIME HOST IDENT PID - - ".
std::string remote_line(const std::string& message, int* severity = nullptr) {
  std::size_t at = 0;
  // Steps past seven spaces, one after each header field; "<134>1" counts as a single field. For
  // the fixed test header this ends at offset 50. Spaces inside the line itself are not reached,
  // and a message with fewer than seven gives an empty string.
  for (int field = 0; field < 7 && at != std::string::npos; ++field) {
    at = message.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  // atoi starts after the '<' and stops at the '>'. The severity is the low part of PRI: 134 % 8 =
  // 6.
  if (severity != nullptr) *severity = std::atoi(message.c_str() + 1) % 8;
  return at == std::string::npos ? std::string() : message.substr(at);
}

TEST(SyslogSinker, TcpLinesFromManyThreadsArriveOnceInOrderWithTheirSeverity) {
  nolt_test::tcp_collector collector;
  ASSERT_TRUE(collector.start());
  nolt::syslog_options o = nolt::syslogsinker::remote("127.0.0.1", collector.port());
  o.identifier = "unit";
  nolt::logger log;
  // The raw pointer is kept so that flush() and status() can still be called once the logger has
  // the sinker.
  auto* sink = new nolt::syslogsinker(o);
  log.add_sinker(sink);
  const int threads = 8, per_thread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < per_thread; ++i) {
        // The level follows from the number, so the severity can be worked out again from the text
        // that arrives. The newline inside would split the message if the receiver went by lines
        // instead of byte counts.
        log(i % 5, "w" + std::to_string(t) + " " + std::to_string(i) + " x\ny");
      }
    });
  }
  for (std::thread& w : writers) w.join();
  sink->flush();
  // The collector reads on a thread of its own, so its list can still be growing after flush()
  // returns.
  ASSERT_TRUE(eventually([&] { return collector.messages().size() >= threads * per_thread; }));
  // The next number expected from each writer, starting at 0. Writers may interleave freely, but a
  // lost, repeated or swapped line within one writer breaks its sequence.
  std::map<int, int> next;
  for (const std::string& m : collector.messages()) {
    int severity = 0, t = 0, i = 0;
    const std::string line = remote_line(m, &severity);
    ASSERT_EQ(2, std::sscanf(line.c_str(), "w%d %d", &t, &i)) << m;
    EXPECT_EQ(next[t], i) << "thread " << t;
    next[t] = i + 1;
    EXPECT_EQ(nolt::syslogsinker::severity(i % 5), severity);
    EXPECT_EQ(" x\ny", line.substr(line.size() - 4));
    EXPECT_NE(std::string::npos, m.find(" unit "));
  }
  EXPECT_EQ(threads * per_thread, static_cast<int>(collector.messages().size()));
  EXPECT_TRUE(collector.garbage().empty());
  const nolt::sink_status st = sink->status();
  EXPECT_TRUE(st.writing);
  EXPECT_EQ("tcp:127.0.0.1:" + std::to_string(collector.port()), st.destination);
  EXPECT_EQ(0u, st.dropped_total);
}

TEST(SyslogSinker, CollectorDownQueuesThenDropsNewestAndReportsTheCount) {
  nolt_test::tcp_collector probe;
  ASSERT_TRUE(probe.start());
  // The probe is there to obtain a port that was free a moment ago; the same number is used again
  // below, when a collector comes up on it.
  const int port = probe.port();
  probe.stop();  // nothing listens on the port now

  nolt::syslog_options o = nolt::syslogsinker::remote("127.0.0.1", port);
  o.queue_lines = 50;
  o.retry_max_ms = 100;
  nolt::syslogsinker sink(o);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 80; ++i) sink.write("line " + std::to_string(i));
  // The sender connects on its own thread, so the error shows up some time after the writes.
  ASSERT_TRUE(eventually([&] { return sink.status().error != 0; }));
  nolt::sink_status st = sink.status();
  EXPECT_FALSE(st.writing);
  // 50 wait in the queue (the sender takes none while it cannot connect).
  EXPECT_EQ(30u, st.dropped);
  EXPECT_EQ(30u, st.dropped_total);

  nolt_test::tcp_collector collector;
  ASSERT_TRUE(collector.start(port));
  // 50 queued lines and one report of the loss. The report comes ahead of the lines that had been
  // waiting.
  ASSERT_TRUE(eventually([&] { return collector.messages().size() >= 51; }));
  const std::vector<std::string> got = collector.messages();
  EXPECT_EQ("nolt: 30 lines dropped: the queue of 50 lines was full", remote_line(got[0]));
  for (int i = 0; i < 50; ++i) EXPECT_EQ("line " + std::to_string(i), remote_line(got[1 + i]));
  // The collector can have the messages before the sinker's status has caught up, hence a wait of
  // its own. Afterwards `dropped` is back at 0, as that loss has been reported, while
  // `dropped_total` keeps counting.
  ASSERT_TRUE(eventually([&] { return sink.status().writing; }));
  st = sink.status();
  EXPECT_EQ(0u, st.dropped);
  EXPECT_EQ(30u, st.dropped_total);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("nolt: syslog tcp:127.0.0.1:" + std::to_string(port) +
                     ": cannot connect to 127.0.0.1:" + std::to_string(port) + ": "))
      << err;
  EXPECT_NE(std::string::npos, err.find("30 lines dropped")) << err;
}

TEST(SyslogSinker, LinesQueuedWhileTheCollectorRestartsArriveAfterIt) {
  nolt_test::tcp_collector first;
  ASSERT_TRUE(first.start());
  const int port = first.port();
  nolt::syslog_options o = nolt::syslogsinker::remote("127.0.0.1", port);
  o.retry_max_ms = 100;
  nolt::syslogsinker sink(o);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) sink.write("before " + std::to_string(i));
  // All 100 must have arrived before the collector stops; otherwise "before" lines could reach the
  // second one and upset the numbering below.
  ASSERT_TRUE(eventually([&] { return first.messages().size() == 100; }));
  first.stop();
  for (int i = 0; i < 100; ++i) sink.write("during " + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  nolt_test::tcp_collector second;
  ASSERT_TRUE(second.start(port));
  ASSERT_TRUE(eventually([&] {
    const auto got = second.messages();
    return !got.empty() && remote_line(got.back()) == "during 99";
  }));
  // The first lines after the restart may have gone into the dead
  // connection: TCP does not say. What the second collector got is in order.
  const std::vector<std::string> got = second.messages();
  // Whatever arrived must be an unbroken run that ends at 99. With 97 messages, the first has to
  // be "during 3".
  int expected = 100 - static_cast<int>(got.size());
  EXPECT_GE(expected, 0);
  for (const std::string& m : got) {
    EXPECT_EQ("during " + std::to_string(expected), remote_line(m));
    ++expected;
  }
  testing::internal::GetCapturedStderr();
  // Lines lost in the dead connection do not count as dropped; the count is for lines refused by a
  // full queue.
  EXPECT_EQ(0u, sink.status().dropped_total);
}

TEST(SyslogSinker, DestructionStopsWithinItsWaitAndCountsWhatItCouldNotSend) {
  nolt_test::tcp_collector probe;
  ASSERT_TRUE(probe.start());
  const int port = probe.port();
  probe.stop();
  nolt::syslog_options o = nolt::syslogsinker::remote("127.0.0.1", port);
  o.stop_wait_ms = 300;
  o.queue_lines = 20;
  testing::internal::CaptureStderr();
  // The clock covers construction, the writes and the destructor, which runs at the end of the
  // inner block. The 1500 ms on top of the wait of 300 are slack for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  {
    nolt::syslogsinker sink(o);
    // 20 lines fit and 5 are dropped. Both counts must be on standard error, because no status can
    // be asked for once the sinker is gone.
    for (int i = 0; i < 25; ++i) sink.write("never sent");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::milliseconds(300 + 1500));
  EXPECT_NE(std::string::npos, err.find("20 lines not sent within 300 ms")) << err;
  EXPECT_NE(std::string::npos, err.find("5 lines dropped: the queue of 20 lines was full")) << err;
}

#if NOLT_TEST_POSIX
TEST(SyslogSinker, LocalSocketGetsOneDatagramPerLine) {
  nolt_test::temp_dir dir;
  nolt_test::datagram_receiver daemon(dir.file("log"));
  ASSERT_TRUE(daemon.bound());
  nolt::syslog_options o = nolt::syslogsinker::local(dir.file("log"));
  // Gives PRI 3 * 8 + 3 = 27 for level 3, and 3 * 8 + 7 = 31 for level 0.
  o.facility = 3;
  nolt::syslogsinker sink(o);
  sink.write_with_level(3, "first\n");
  sink.write_with_level(0, std::string("with\0zero", 9));
  sink.flush();
  ASSERT_TRUE(eventually([&] { return daemon.messages().size() == 2; }));
  const std::vector<std::string> got = daemon.messages();
  const std::string tag = " " + nolt::platform::program_name() + "[" +
                          std::to_string(nolt::platform::process_id()) + "]: ";
  EXPECT_EQ("<27>", got[0].substr(0, 4));
  // With a four-byte PRI the time fills offsets 4 to 18. Searching from 12 passes the spaces
  // inside the date and finds the one at 19, where the tag starts.
  EXPECT_EQ(tag + "first", got[0].substr(got[0].find(' ', 12)));
  EXPECT_EQ("<31>", got[1].substr(0, 4));
  EXPECT_EQ(tag + "with#000zero", got[1].substr(got[1].find(' ', 12)));
  EXPECT_EQ("unix:" + dir.file("log"), sink.status().destination);
}

TEST(SyslogSinker, NoDaemonAtTheSocketIsReportedAndLinesWaitForIt) {
  nolt_test::temp_dir dir;
  nolt::syslog_options o = nolt::syslogsinker::local(dir.file("log"));
  o.retry_max_ms = 50;
  nolt::syslogsinker sink(o);
  testing::internal::CaptureStderr();
  sink.write("waits");
  // Construction succeeds without a daemon; the failure appears only when the sender tries to
  // connect. ENOENT follows because nothing has created the socket's path yet.
  ASSERT_TRUE(eventually([&] { return !sink.status().writing; }));
  EXPECT_EQ(ENOENT, sink.status().error);
  nolt_test::datagram_receiver daemon(dir.file("log"));
  ASSERT_TRUE(eventually([&] { return daemon.messages().size() == 1; }));
  EXPECT_NE(std::string::npos, daemon.messages()[0].find("]: waits"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("nolt: syslog unix:" + dir.file("log") + ": cannot connect"))
      << err;
}

// Waits for a forked child; true when it exited with status 0.
bool exited_cleanly(pid_t child) {
  // A failed fork gives -1, which must not reach waitpid, where it would mean any child. A child
  // ended by a signal fails WIFEXITED and counts as not clean.
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The child's sinker sends its own lines with its own process id; the lines
// the parent had queued are sent once, by the parent.
TEST(SyslogSinker, ForkChildSendsItsOwnLinesOnly) {
  SKIP_UNDER_THREAD_SANITIZER();
  nolt_test::tcp_collector collector;
  ASSERT_TRUE(collector.start());
  nolt::syslogsinker sink(nolt::syslogsinker::remote("127.0.0.1", collector.port()));
  for (int i = 0; i < 200; ++i) sink.write("parent " + std::to_string(i));
#  ifdef NOLT_TEST_ASAN
  // AddressSanitizer's allocator (clang 14) is not fork-safe: a child can
  // hang in malloc when another thread allocated at the fork. The sender is
  // let go idle first.
  sink.flush();
#  endif
  // The child gets a copy of the sinker's memory, including lines not yet sent, but not the sender
  // thread. It has to leave those lines to the parent and open a connection of its own.
  const pid_t child = ::fork();
  if (child == 0) {
    sink.write("child line");
    sink.flush();
    // _Exit runs no destructors or exit handlers, so the child neither tears down the parent's
    // objects nor goes on with the test program. The exit status carries its result back.
    std::_Exit(sink.status().writing ? 0 : 1);
  }
  EXPECT_TRUE(exited_cleanly(child));
  sink.flush();
  ASSERT_TRUE(eventually([&] { return collector.messages().size() >= 201; }));
  // Leaves time for a line sent twice to turn up before the counting starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int parent_lines = 0, child_lines = 0;
  for (const std::string& m : collector.messages()) {
    const std::string line = remote_line(m);
    if (line == "child line") {
      ++child_lines;
      EXPECT_NE(std::string::npos, m.find(" " + std::to_string(child) + " - - "));
    } else {
      ++parent_lines;
    }
  }
  EXPECT_EQ(200, parent_lines);
  EXPECT_EQ(1, child_lines);
  // One connection from the parent and one from the child: a shared one could mix the bytes of
  // their frames.
  EXPECT_EQ(2, collector.connections());
}

// A sinker of the process-wide logger is destroyed by exit(): what it still
// holds is sent first.
TEST(SyslogSinker, ExitSendsWhatIsQueued) {
  SKIP_UNDER_THREAD_SANITIZER();
  nolt_test::tcp_collector probe;
  ASSERT_TRUE(probe.start());
  const int port = probe.port();
  probe.stop();  // no thread of the test runs across the fork
  const pid_t child = ::fork();
  if (child == 0) {
    // The child logs through the process-wide logger because exit() destroys static objects but
    // not the locals of this function.
    nolt::logger& log = boost::detail::thread::singleton<nolt::logger>::instance();
    log.add_sinker(new nolt::syslogsinker(nolt::syslogsinker::remote("127.0.0.1", port)));
    for (int i = 0; i < 5000; ++i) log(1, "at exit " + std::to_string(i));
    std::exit(0);
  }
  // Started only after the fork, so the child may write before anything listens; its lines then
  // have to wait in the queue.
  nolt_test::tcp_collector collector;
  ASSERT_TRUE(collector.start(port));
  EXPECT_TRUE(exited_cleanly(child));
  ASSERT_TRUE(eventually([&] { return collector.messages().size() >= 5000; }));
  // Being last in arrival order, the final line shows that the queue was emptied from the front.
  EXPECT_EQ("at exit 4999", remote_line(collector.messages().back()));
}
#else
// Windows has no Unix-domain datagram socket and no fork().
TEST(SyslogSinker, LocalSocketGetsOneDatagramPerLine) { NOLT_SKIP_UNLESS_POSIX(); }
TEST(SyslogSinker, NoDaemonAtTheSocketIsReportedAndLinesWaitForIt) { NOLT_SKIP_UNLESS_POSIX(); }
TEST(SyslogSinker, ForkChildSendsItsOwnLinesOnly) { NOLT_SKIP_UNLESS_POSIX(); }
TEST(SyslogSinker, ExitSendsWhatIsQueued) { NOLT_SKIP_UNLESS_POSIX(); }
#endif

}  // namespace
