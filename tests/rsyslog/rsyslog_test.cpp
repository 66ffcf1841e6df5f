// The syslog sinker against a real rsyslogd, each test with daemons of its
// own (own sockets, work directories, pid files and loopback ports):
//  - local socket -> rsyslog -> file;
//  - TCP -> rsyslog -> file, the collector killed (SIGKILL) and restarted
//    while lines are logged;
//  - local socket -> edge rsyslog -> RELP with a disk-assisted queue ->
//    central rsyslog -> file, the central one killed and restarted (the
//    configurations of examples/rsyslog/).
// Each prints "delivered X of N lines, Y duplicated". Skipped where rsyslogd
// is not installed or cannot run.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nolt/lines.h"
#include "nolt/logger.h"
#include "nolt/syslogsinker.h"
#include "support/files.h"
#include "support/numbered_lines.h"
#include "support/rsyslogd.h"
#include "support/syslog_receivers.h"
#include "support/temp_dir.h"

namespace {

using nolt_test::line_id;

const int writers = 8;

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool is_socket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The level a line is logged at, so every severity is seen.
int level_of(int seq) { return seq % 5; }

// rsyslog writes its output file in blocks, so a daemon killed with SIGKILL
// can leave the file's last line cut; the restarted daemon's first line would
// then continue it. Ends such a line and says whether there was one: the cut
// line is the collector's own loss at the kill, and counts as one bad line.
bool end_line_cut_by_kill(const std::string& path) {
  const std::string text = nolt_test::read_file(path);
  if (text.empty() || text.back() == '\n') return false;
  FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  std::fputc('\n', file);
  std::fclose(file);
  return true;
}

// What arrived in an output file whose lines are "SEVERITY ... NOLT-LINE".
struct delivery {
  int expected = 0;
  std::map<line_id, int> count;
  std::vector<std::string> bad;    // torn lines, wrong severities
  std::vector<std::string> cut;    // lines the sinker cut to its message limit
  std::vector<std::string> other;  // whole lines that are not numbered
  int out_of_order = 0;            // a writer's line after a later one of it
  int delivered() const { return static_cast<int>(count.size()); }
  int duplicated() const {
    int extra = 0;
    for (const auto& c : count) extra += c.second - 1;
    return extra;
  }
  bool has(const line_id& id) const { return count.count(id) != 0; }

  void print(const char* what) const {
    std::printf("%s: delivered %d of %d lines, %d duplicated\n", what, delivered(), expected,
                duplicated());
    std::fflush(stdout);
    testing::Test::RecordProperty("delivered", delivered());
    testing::Test::RecordProperty("duplicated", duplicated());
  }
};

// Reads the file; "\n" ends each line (the daemon's template).
delivery scan(const std::string& path, int expected) {
  delivery d;
  d.expected = expected;
  std::map<int, int> last;  // writer -> highest seq seen, first copies only
  std::istringstream in(nolt_test::read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    const int severity = std::atoi(line.c_str());
    const std::size_t at = line.find('@');
    line_id id;
    std::size_t prefix = 0;
    if (line.find("[nolt: cut, the line has ") != std::string::npos) {
      d.cut.push_back(line);
      continue;
    }
    if (at == std::string::npos) {
      d.other.push_back(line);
      continue;
    }
    if (!nolt_test::parse_payload(line.substr(at), id, prefix)) {
      d.bad.push_back(line.substr(0, 160));
      continue;
    }
    if (severity != nolt::syslogsinker::severity(level_of(id.seq))) {
      d.bad.push_back("severity " + std::to_string(severity) + ": " + line.substr(0, 160));
    }
    if (++d.count[id] == 1) {
      auto seen = last.find(id.writer);
      if (seen != last.end() && seen->second > id.seq) ++d.out_of_order;
      if (seen == last.end() || seen->second < id.seq) last[id.writer] = id.seq;
    }
  }
  return d;
}

// Eight threads log `per_writer` numbered lines each through `log`, with a
// short pause every 20 lines so a run lasts long enough to disturb;
// `during(i)` runs on the calling thread once `i`/4 of the lines are logged,
// for i = 1, 2, 3. `logged_while` marks the lines logged while `flag` is set.
void log_lines(nolt::logger& log, int per_writer, int run, const std::function<void(int)>& during,
               const std::atomic<bool>* flag = nullptr, std::set<line_id>* logged_while = nullptr) {
  std::atomic<int> logged{0};
  std::mutex marks;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int seq = 0; seq < per_writer; ++seq) {
        const line_id id{run, w, seq};
        const bool marked = flag != nullptr && flag->load();
        const std::string payload =
            nolt_test::make_payload(id, nolt_test::payload_length(id, 10, 200));
        log(level_of(seq), nolt::nolt_add_featureinfo(level_of(seq), payload.c_str()));
        if (marked && flag->load()) {
          std::lock_guard<std::mutex> lock(marks);
          logged_while->insert(id);
        }
        ++logged;
        if (seq % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  const int total = writers * per_writer;
  for (int step = 1; step <= 3; ++step) {
    while (logged.load() < total * step / 4)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (during) during(step);
  }
  for (std::thread& t : threads) t.join();
}

// Waits, at most `seconds`, until the last line of every writer is in the
// file.
void wait_for_last_lines(const std::string& path, int run, int per_writer, int seconds) {
  nolt_test::eventually(
      [&] {
        const delivery d = scan(path, 0);
        for (int w = 0; w < writers; ++w) {
          if (!d.has(line_id{run, w, per_writer - 1})) return false;
        }
        return true;
      },
      seconds * 1000);
}

const char* const line_template =
    "template(name=\"nolt_test\" type=\"string\" "
    "string=\"%syslogseverity% %app-name% %procid% %msg:::drop-last-lf%\\n\")\n";

#define START_OR_SKIP(daemon, ready)                      \
  do {                                                    \
    std::string why;                                      \
    if (!(daemon).start(ready, why)) GTEST_SKIP() << why; \
  } while (0)

TEST(Rsyslog, LocalSocketLinesFromEightThreadsArriveOnceWholeInOrder) {
  nolt_test::temp_dir dir;
  const std::string socket_path = dir.file("log.sock"), out = dir.file("messages");
  nolt_test::rsyslog_daemon daemon(
      dir.str(), "local",
      std::string("global(workDirectory=\"") + dir.file("local-work") + "\")\n" +
          "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
          "input(type=\"imuxsock\" Socket=\"" +
          socket_path + "\" RateLimit.Interval=\"0\")\n" + line_template +
          "action(type=\"omfile\" file=\"" + out + "\" template=\"nolt_test\")\n");
  START_OR_SKIP(daemon, [&] { return is_socket(socket_path); });

  const int per_writer = 2500;
  {
    nolt::logger log;
    nolt::syslog_options o = nolt::syslogsinker::local(socket_path);
    o.identifier = "nolt-local-test";
    log.add_sinker(new nolt::syslogsinker(o));
    // Longer than a message may be: the sinker cuts it to what the daemon
    // keeps, and says so.
    log(2, std::string(20000, 'L'));
    log_lines(log, per_writer, 1, nullptr);
  }  // the sinker sends what it holds before it goes
  wait_for_last_lines(out, 1, per_writer, 20);
  daemon.stop();
  const delivery d = scan(out, writers * per_writer);
  d.print("local socket -> rsyslog -> file");
  EXPECT_EQ(writers * per_writer, d.delivered());
  EXPECT_EQ(0, d.duplicated());
  EXPECT_EQ(0, d.out_of_order);
  EXPECT_TRUE(d.bad.empty()) << d.bad.size() << " bad lines, first: " << d.bad.front();
  EXPECT_TRUE(d.other.empty());
  ASSERT_EQ(1u, d.cut.size());
  const std::string& cut = d.cut[0];
  EXPECT_NE(std::string::npos, cut.find("LLL [nolt: cut, the line has 20000 bytes]")) << cut;
  EXPECT_GT(cut.size(), 8000u);  // the daemon kept the whole message
  EXPECT_EQ("4 ", cut.substr(0, 2));
  const std::string first = nolt_test::read_file(out).substr(0, 200);
  EXPECT_NE(std::string::npos, first.find(" nolt-local-test " + std::to_string(::getpid()) + " "))
      << first;
}

TEST(Rsyslog, TcpCollectorKilledAndRestartedMidRun) {
  nolt_test::temp_dir dir;
  const std::string out = dir.file("messages");
  const int port = free_port();
  nolt_test::rsyslog_daemon daemon(
      dir.str(), "collector",
      std::string("global(workDirectory=\"") + dir.file("collector-work") + "\")\n" +
          "module(load=\"imtcp\")\n"
          "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
          std::to_string(port) + "\")\n" + line_template + "action(type=\"omfile\" file=\"" + out +
          "\" template=\"nolt_test\")\n");
  START_OR_SKIP(daemon, [&] { return accepts(port); });

  const int per_writer = 2500;
  std::atomic<bool> down{false};
  bool cut_by_kill = false;
  std::set<line_id> logged_while_down;
  testing::internal::CaptureStderr();
  {
    nolt::logger log;
    nolt::syslog_options o = nolt::syslogsinker::remote("127.0.0.1", port);
    o.retry_max_ms = 200;
    o.queue_lines = 100000;
    log.add_sinker(new nolt::syslogsinker(o));
    // Octet counting carries a line end inside a message (rsyslog shows it
    // as #012), and a long line arrives cut as the daemon keeps it.
    log(3, "two\nlines in one message");
    log(2, std::string(20000, 'L'));
    std::string restart_failure;
    log_lines(
        log, per_writer, 2,
        [&](int step) {
          if (step != 1) return;
          daemon.kill_hard();
          cut_by_kill = end_line_cut_by_kill(out);
          down = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          if (!daemon.start([&] { return accepts(port); }, restart_failure)) return;
          down = false;
        },
        &down, &logged_while_down);
    ASSERT_TRUE(restart_failure.empty()) << restart_failure;
  }
  wait_for_last_lines(out, 2, per_writer, 20);
  daemon.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  const delivery d = scan(out, writers * per_writer);
  d.print("TCP -> rsyslog -> file, collector killed and restarted");
  int lost_while_down = 0;
  for (const line_id& id : logged_while_down) lost_while_down += d.has(id) ? 0 : 1;
  std::printf("lost %d, of them %d of the %zu logged while the collector was down\n",
              writers * per_writer - d.delivered(), lost_while_down, logged_while_down.size());
  // What the daemon or the dead connection held at the kill may be lost;
  // what waited in the sinker's queue arrives.
  EXPECT_FALSE(logged_while_down.empty());
  EXPECT_EQ(0, lost_while_down);
  EXPECT_EQ(0, d.duplicated());
  EXPECT_EQ(0, d.out_of_order);
  EXPECT_LE(d.bad.size(), cut_by_kill ? 1u : 0u)
      << d.bad.size() << " bad lines, first: " << (d.bad.empty() ? "" : d.bad.front());
  EXPECT_GT(d.delivered(), writers * per_writer * 3 / 4);
  EXPECT_NE(std::string::npos, err.find("nolt: syslog tcp:127.0.0.1:")) << err;
  ASSERT_EQ(1u, d.other.size());
  EXPECT_EQ("two#012lines in one message", d.other[0].substr(d.other[0].size() - 27));
  EXPECT_EQ("3 ", d.other[0].substr(0, 2));
  ASSERT_EQ(1u, d.cut.size());
  EXPECT_NE(std::string::npos, d.cut[0].find("LLL [nolt: cut, the line has 20000 bytes]"));
}

// The configuration files of examples/rsyslog/, as the environment names
// their folder.
std::string example_config(const char* name) {
  const char* dir = std::getenv("NOLT_RSYSLOG_EXAMPLES");
  return dir == nullptr ? std::string() : nolt_test::read_file(std::string(dir) + "/" + name);
}

TEST(Rsyslog, EdgeRelayToCentralOverRelpLosesNothingWhenCentralRestarts) {
  const std::string edge_config = example_config("edge.conf");
  const std::string central_config = example_config("central.conf");
  if (edge_config.empty() || central_config.empty()) {
    GTEST_SKIP() << "NOLT_RSYSLOG_EXAMPLES does not name examples/rsyslog";
  }
  nolt_test::temp_dir dir;
  const std::string socket_path = dir.file("edge.sock"), out = dir.file("central.messages");
  const int port = free_port();
  nolt_test::rsyslog_daemon central(dir.str(), "central", central_config,
                                    {{"NOLT_CENTRAL_WORK_DIR", dir.file("central-work")},
                                     {"NOLT_CENTRAL_ADDRESS", "127.0.0.1"},
                                     {"NOLT_CENTRAL_PORT", std::to_string(port)},
                                     {"NOLT_CENTRAL_FILE", out}});
  nolt_test::rsyslog_daemon edge(dir.str(), "edge", edge_config,
                                 {{"NOLT_EDGE_WORK_DIR", dir.file("edge-work")},
                                  {"NOLT_EDGE_SOCKET", socket_path},
                                  {"NOLT_CENTRAL_HOST", "127.0.0.1"},
                                  {"NOLT_CENTRAL_PORT", std::to_string(port)}});
  START_OR_SKIP(central, [&] { return accepts(port); });
  START_OR_SKIP(edge, [&] { return is_socket(socket_path); });

  const int per_writer = 1500;
  bool cut_by_kill = false;
  std::string restart_failure;
  {
    nolt::logger log;
    nolt::syslog_options o = nolt::syslogsinker::local(socket_path);
    o.identifier = "nolt-chain-test";
    log.add_sinker(new nolt::syslogsinker(o));
    log_lines(log, per_writer, 3, [&](int step) {
      if (step != 1) return;
      central.kill_hard();
      cut_by_kill = end_line_cut_by_kill(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      central.start([&] { return accepts(port); }, restart_failure);
    });
  }
  ASSERT_TRUE(restart_failure.empty()) << restart_failure;
  wait_for_last_lines(out, 3, per_writer, 30);
  // The edge sends what it still holds; then the central one writes all out.
  edge.stop();
  central.stop();
  const delivery d = scan(out, writers * per_writer);
  d.print("local socket -> edge rsyslog -> RELP -> central rsyslog -> file, central restarted");
  EXPECT_EQ(writers * per_writer, d.delivered());
  EXPECT_LE(d.bad.size(), cut_by_kill ? 1u : 0u)
      << d.bad.size() << " bad lines, first: " << (d.bad.empty() ? "" : d.bad.front());
}

}  // namespace
