// nolt against spdlog and two floors, synchronous file logging with every
// line handed to the operating system before the call returns. Each run is a
// forked child with a fresh directory, so every contender starts from the
// same state (the process-wide logger included). Rounds interleave the
// contenders; the tables show medians and ratios from this one run.

#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/version.h>

#include "bench.h"

namespace nolt_bench {
namespace {

namespace fs = std::filesystem;

const std::int64_t mib = 1048576;
// Turns a size in MiB into a number of lines. In the floors' format a line with a two-digit
// percentage and a six-digit id has 30 bytes of prefix, 23 of message and 2 of CR LF, 55 in all.
const std::int64_t line_bytes = 55;  // a nolt line of this benchmark with its CR LF

// The initial values are the default mode. parse() overwrites them, and replaces an empty disk_dir
// with the temp directory.
struct options {
  std::string mode = "default";
  int rounds = 3;
  std::vector<int> threads{1, 4, 8};
  std::int64_t plain_lines = 150000;
  std::int64_t rotation_mib = 48;
  std::int64_t threshold_calls = 20000000;
  std::string disk_dir;
  std::string tmpfs_dir = "/dev/shm";
  bool use_disk = true;
  bool use_tmpfs = true;
  std::vector<scenario> scenarios{scenario::plain, scenario::rotation, scenario::threshold};
  std::vector<contender> only;  // empty: all
};

// Row title in the tables. The scenario matters only for spdlog, which uses a different sink for
// rotation.
const char* label(contender c, scenario s) {
  switch (c) {
    case contender::clog:
      return "nolt CLog::info";
    case contender::global:
      return "nolt nolt_string + logger()";
    case contender::spdlog:
      return s == scenario::rotation ? "spdlog rotating_file_sink_mt" : "spdlog basic_file_sink_mt";
    case contender::snprintf_write:
      return "floor: snprintf + write(2)";
    case contender::write_only:
      return "floor: write(2) of a preformatted line";
    case contender::comparison:
      return "floor: bare comparison";
  }
  return "?";
}

// These names are also what --contenders accepts, so changing one changes the command line as well
// as the notes.
const char* key_name(contender c) {
  switch (c) {
    case contender::clog:
      return "clog";
    case contender::global:
      return "global";
    case contender::spdlog:
      return "spdlog";
    case contender::snprintf_write:
      return "snprintf";
    case contender::write_only:
      return "write";
    case contender::comparison:
      return "compare";
  }
  return "?";
}

// Used in progress output and notes. parse() spells out the accepted scenario names itself, so the
// two have to be kept in step.
const char* key_name(scenario s) {
  switch (s) {
    case scenario::plain:
      return "plain";
    case scenario::rotation:
      return "rotation";
    case scenario::threshold:
      return "threshold";
  }
  return "?";
}

// The order of each list is both the order of the runs within a round and the order of the table
// rows. The write floors are missing from rotation because they append to a single file and do not
// roll over.
std::vector<contender> contenders_of(scenario s, const options& o) {
  std::vector<contender> all;
  switch (s) {
    case scenario::plain:
      all = {contender::clog, contender::global, contender::spdlog, contender::snprintf_write,
             contender::write_only};
      break;
    case scenario::rotation:
      all = {contender::clog, contender::global, contender::spdlog};
      break;
    case scenario::threshold:
      all = {contender::clog, contender::global, contender::spdlog, contender::comparison};
      break;
  }
  if (o.only.empty()) return all;
  // Walks the scenario's list rather than the user's, so the order given on the command line has
  // no effect and a contender foreign to the scenario is dropped. The result can be empty, in
  // which case the table printers skip their table.
  std::vector<contender> kept;
  for (contender c : all) {
    if (std::find(o.only.begin(), o.only.end(), c) != o.only.end()) kept.push_back(c);
  }
  return kept;
}

// A null message prints the help text alone. Exits with status 2 either way, so callers need no
// code for the case that it returns.
[[noreturn]] void usage(const char* message) {
  if (message) std::fprintf(stderr, "nolt_bench: %s\n\n", message);
  std::fprintf(stderr,
               "usage: nolt_bench [--quick | --full] [options]\n"
               "  --quick             3 rounds, smaller runs (about 1.5 minutes)\n"
               "  --full              5 rounds, larger runs (about 8 minutes)\n"
               "                      (default: 3 rounds, about 3 minutes)\n"
               "  --rounds N          rounds per configuration (at least 3 for medians)\n"
               "  --threads 1,4,8     thread counts\n"
               "  --plain-lines N     lines per plain-file run (kept below 10 MiB)\n"
               "  --rotation-mib N    MiB written per rotation run\n"
               "  --threshold-calls N calls per below-threshold run\n"
               "  --disk-dir DIR      disk-backed directory (default: the temp directory)\n"
               "  --tmpfs-dir DIR     tmpfs directory (default: /dev/shm)\n"
               "  --no-disk, --no-tmpfs\n"
               "  --scenarios plain,rotation,threshold\n"
               "  --contenders clog,global,spdlog,snprintf,write,compare\n");
  std::exit(2);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "1,8" start goes 0, 2, 4 and the loop ends because 4 is past the size of 3. Empty pieces
  // are skipped, so "1,,8" also gives two parts.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::int64_t positive(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // A leftover character rejects text such as "12k". Empty text converts to 0 and is caught by the
  // range test together with zero and negative numbers.
  if (!end || *end || value <= 0) usage("expected a positive number");
  return value;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments apply from left to right and a mode sets several fields at once: "--quick --rounds
    // 7" runs 7 rounds, while "--rounds 7 --quick" runs 3.
    if (arg == "--quick") {
      o.mode = "quick";
      o.rounds = 3;
      o.plain_lines = 50000;
      o.rotation_mib = 24;
      o.threshold_calls = 5000000;
    } else if (arg == "--full") {
      o.mode = "full";
      o.rounds = 5;
      o.plain_lines = 150000;
      o.rotation_mib = 80;
      o.threshold_calls = 50000000;
    } else if (arg == "--no-disk") {
      o.use_disk = false;
    } else if (arg == "--no-tmpfs") {
      o.use_tmpfs = false;
    } else if (arg == "--help" || arg == "-h") {
      usage(nullptr);
    } else {
      // Everything that is not a plain switch takes a value, so the next argument is consumed
      // before the option name is checked.
      if (i + 1 >= argc) usage("missing value");
      const char* value = argv[++i];
      if (arg == "--rounds") {
        o.rounds = static_cast<int>(positive(value));
      } else if (arg == "--threads") {
        // A given list replaces the default instead of adding to it; its order becomes the order
        // of the table columns.
        o.threads.clear();
        for (const std::string& t : split(value))
          o.threads.push_back(static_cast<int>(positive(t.c_str())));
      } else if (arg == "--plain-lines") {
        o.plain_lines = positive(value);
      } else if (arg == "--rotation-mib") {
        o.rotation_mib = positive(value);
      } else if (arg == "--threshold-calls") {
        o.threshold_calls = positive(value);
      } else if (arg == "--disk-dir") {
        o.disk_dir = value;
      } else if (arg == "--tmpfs-dir") {
        o.tmpfs_dir = value;
      } else if (arg == "--scenarios") {
        o.scenarios.clear();
        for (const std::string& s : split(value)) {
          if (s == "plain") {
            o.scenarios.push_back(scenario::plain);
          } else if (s == "rotation") {
            o.scenarios.push_back(scenario::rotation);
          } else if (s == "threshold") {
            o.scenarios.push_back(scenario::threshold);
          } else {
            usage("unknown scenario");
          }
        }
      } else if (arg == "--contenders") {
        o.only.clear();
        const contender all[] = {contender::clog,       contender::global,
                                 contender::spdlog,     contender::snprintf_write,
                                 contender::write_only, contender::comparison};
        for (const std::string& name : split(value)) {
          bool known = false;
          for (contender c : all) {
            // Compares against key_name(), so there is no second list of names to maintain. The
            // table above it still needs an entry for each contender that can be selected.
            if (name == key_name(c)) {
              o.only.push_back(c);
              known = true;
            }
          }
          if (!known) usage("unknown contender");
        }
      } else {
        usage("unknown option");
      }
    }
  }
  // The plain file must stay below the rollover size for every contender.
  const std::int64_t plain_limit = 10 * mib / (line_bytes + 8);
  // The limit allows 8 bytes per line on top of line_bytes: 10485760 / 63 = 166440 lines. A larger
  // request is lowered with a message rather than refused, since a rollover would turn the plain
  // run into a different scenario.
  if (o.plain_lines > plain_limit) {
    std::fprintf(stderr, "nolt_bench: --plain-lines capped at %lld to stay below 10 MiB\n",
                 static_cast<long long>(plain_limit));
    o.plain_lines = plain_limit;
  }
  if (o.rounds < 3) std::fprintf(stderr, "nolt_bench: fewer than 3 rounds make weak medians\n");
  // temp_directory_path() throws if there is no usable directory; main() then prints the error and
  // ends with status 1.
  if (o.disk_dir.empty()) o.disk_dir = fs::temp_directory_path().string();
  return o;
}

// The name goes into the report headings, and run() compares it with "tmpfs" to warn about a
// directory of the wrong kind.
std::string filesystem_type(const std::string& dir) {
  struct statfs info {};
  if (statfs(dir.c_str(), &info) != 0) return "unknown";
  // The cast gives the case labels and the hex output one unsigned type, whatever integer type
  // f_type has on the platform.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "fs 0x%lx", static_cast<unsigned long>(info.f_type));
      return text;
    }
  }
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Shorter lines simply compare unequal. The first match is returned, so the name is that of
    // the first processor listed.
    if (line.compare(0, 10, "model name") == 0) {
      const std::size_t colon = line.find(':');
      // Skips the colon and the space after it.
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown CPU";
}

// The 1, 5 and 15 minute load averages: other work on the machine skews the
// figures.
std::string load_average() {
  double load[3] = {0, 0, 0};
  // getloadavg may deliver fewer samples than asked for; anything but three counts as unknown.
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Lines in all files of `dir`: the count of LF bytes.
std::int64_t count_lines(const std::string& dir) {
  std::int64_t lines = 0;
  std::vector<char> buffer(1 << 20);
  // Reads every regular file, so rolled-over backups are counted together with the current LOG.
  // For spdlog a rotation run has to fit into the current file and ten backups, about 110 MiB,
  // because older files are deleted and their lines would be missing here.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::FILE* f = std::fopen(entry.path().c_str(), "rb");
    if (!f) continue;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
      lines += std::count(buffer.data(), buffer.data() + n, '\n');
    }
    std::fclose(f);
  }
  return lines;
}

// A write may take only part of the data, so the loop goes on with the rest. An error or a zero
// result ends it with false.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Collects partial reads until the full size has arrived. End of file before that returns false,
// which is how the parent notices a child that died without sending its result.
bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Runs `plan` in a forked child inside a fresh directory under `base`, checks
// that every line reached the files and removes the directory. Returns false
// when the child failed.
bool run_once(const run_plan& plan, const std::string& base, run_result& result,
              std::vector<std::string>& notes) {
  std::string dir_template = base + "/nolt-bench-XXXXXX";
  // mkdtemp replaces the X characters in place and so needs a writable string; afterwards
  // dir_template holds the real path.
  if (!mkdtemp(&dir_template[0])) {
    std::perror(dir_template.c_str());
    return false;
  }
  const std::string dir = dir_template;
  int channel[2];
  if (pipe(channel) != 0) {
    std::perror("pipe");
    return false;
  }
  // The child inherits the stdio buffers. Text still in them would be printed a second time when
  // the child calls exit().
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return false;
  }
  if (pid == 0) {
    ::close(channel[0]);
    alarm(900);  // a hung contender ends its run, not the benchmark
    try {
      const run_result r = execute(plan, dir);
      // Sending the raw bytes works because parent and child are the same program image and
      // run_result holds no pointers. The result goes out before the static destructors run, so
      // their time is not in the figures.
      if (!write_all(channel[1], &r, sizeof r)) _exit(3);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nolt_bench: %s: %s\n", key_name(plan.who), e.what());
      _exit(1);
    }
    ::close(channel[1]);
    std::exit(0);  // runs static destructors: the process-wide logger stops its sink
  }
  ::close(channel[1]);
  // The parent has closed its own copy of the write end by now. With it open, a child that died
  // early would never produce end of file and this read would block.
  const bool got = read_all(channel[0], &result, sizeof result);
  ::close(channel[0]);
  int status = 0;
  // Waiting for the child's end also means that whatever its destructors wrote is in the files
  // before the lines are counted.
  waitpid(pid, &status, 0);
  // Needs a complete result, a normal exit and status 0. A child killed by the alarm fails the
  // WIFEXITED test, and one whose contender threw fails on status 1.
  bool ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    char note[160];
    std::snprintf(note, sizeof note, "%s %s %d threads: run failed (status %d)", key_name(plan.who),
                  key_name(plan.what), plan.threads, status);
    notes.push_back(note);
  } else {
    // Calls below the threshold must leave nothing behind, so there a single line in the directory
    // is already a mismatch.
    const std::int64_t expected = plan.what == scenario::threshold ? 0 : result.lines;
    const std::int64_t found = count_lines(dir);
    // A wrong count is noted but leaves `ok` alone: the measurement stays in the tables, while the
    // note makes the whole program end with status 1.
    if (found != expected) {
      char note[160];
      std::snprintf(note, sizeof note, "%s %s %d threads: %lld lines expected, %lld found",
                    key_name(plan.who), key_name(plan.what), plan.threads,
                    static_cast<long long>(expected), static_cast<long long>(found));
      notes.push_back(note);
    }
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a directory that cannot be removed does not stop
  // the remaining runs.
  fs::remove_all(dir, ignored);
  return ok;
}

// Identifies one table cell. Lookups build it with braces in the order place, what, threads, who,
// so reordering the fields would break them.
struct key {
  int place;  // 0 disk, 1 tmpfs
  scenario what;
  int threads;
  contender who;
  bool operator<(const key& other) const {
    // Compares all four fields; leaving one out would merge the rounds of different configurations
    // into one map entry.
    return std::tie(place, what, threads, who) <
           std::tie(other.place, other.what, other.threads, other.who);
  }
};

using result_map = std::map<key, std::vector<run_result>>;

// Takes a copy because it sorts. Three values give the one at index 1, four give the mean of those
// at 1 and 2, and none gives NaN, which the text helpers print as "n/a".
double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Computes a rate per run and then takes the median, so one slow round does not pull the figure
// down. Failed runs are not stored, so the median can rest on fewer values than there were rounds.
double median_rate(const result_map& results, const key& k) {
  std::vector<double> rates;
  auto it = results.find(k);
  if (it == results.end()) return std::nan("");
  for (const run_result& r : it->second) rates.push_back(static_cast<double>(r.lines) / r.seconds);
  return median(rates);
}

std::string rate_text(double rate) {
  if (std::isnan(rate)) return "n/a";
  char text[32];
  // Shown in thousands without decimals: 1234567 lines per second become "1235 k".
  std::snprintf(text, sizeof text, "%.0f k", rate / 1000);
  return text;
}

// Above 1 means that the first contender wrote more lines per second. NaN marks a configuration
// with no results and passes through as "n/a".
std::string ratio_text(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b == 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// Prints the Markdown header and its alignment row: one column for the label and one right-aligned
// column per thread count. Data rows have to print the same number of cells.
void print_header_row(const options& o) {
  std::printf("| |");
  for (int t : o.threads) std::printf(" %d thread%s |", t, t == 1 ? "" : "s");
  std::printf("\n|---|");
  for (std::size_t i = 0; i < o.threads.size(); ++i) std::printf("---:|");
  std::printf("\n");
}

void print_rate_table(const options& o, const result_map& results, int place,
                      const std::string& where, scenario what) {
  // The same filtered list that the measuring loop uses, so the rows match what was run.
  const std::vector<contender> who = contenders_of(what, o);
  if (who.empty()) return;
  std::printf("\n### %s: %s, lines per second (median of %d rounds)\n\n", where.c_str(),
              what == scenario::plain ? "plain file" : "rotation at 10 MiB, ten backups", o.rounds);
  print_header_row(o);
  for (contender c : who) {
    std::printf("| %s |", label(c, what));
    for (int t : o.threads)
      std::printf(" %s |", rate_text(median_rate(results, {place, what, t, c})).c_str());
    std::printf("\n");
  }
  struct ratio_row {
    contender a, b;
    const char* text;
  };
  const ratio_row ratios[] = {
      {contender::clog, contender::spdlog, "CLog::info / spdlog"},
      {contender::global, contender::spdlog, "nolt_string + logger() / spdlog"},
      {contender::clog, contender::snprintf_write, "CLog::info / snprintf floor"},
      {contender::global, contender::snprintf_write, "nolt_string + logger() / snprintf floor"},
      {contender::clog, contender::write_only, "CLog::info / write(2) floor"},
      {contender::global, contender::write_only, "nolt_string + logger() / write(2) floor"},
  };
  // A ratio is left out if either side was not selected or does not belong to the scenario. In
  // rotation only the two rows against spdlog can remain, since the floors do not run there.
  for (const ratio_row& row : ratios) {
    if (std::find(who.begin(), who.end(), row.a) == who.end() ||
        std::find(who.begin(), who.end(), row.b) == who.end())
      continue;
    std::printf("| %s |", row.text);
    for (int t : o.threads) {
      std::printf(" %s |", ratio_text(median_rate(results, {place, what, t, row.a}),
                                      median_rate(results, {place, what, t, row.b}))
                               .c_str());
    }
    std::printf("\n");
  }
  // Single calls are timed only in rotation runs; elsewhere longest_call_ns is 0.
  if (what != scenario::rotation) return;
  for (contender c : who) {
    std::printf("| longest call (ms), %s |", label(c, what));
    for (int t : o.threads) {
      auto it = results.find({place, what, t, c});
      // Takes the maximum over all rounds instead of a median, because one long stall at a
      // rollover is what this row is meant to show.
      std::int64_t longest = 0;
      if (it != results.end()) {
        for (const run_result& r : it->second) longest = std::max(longest, r.longest_call_ns);
      }
      std::printf(" %.2f |", static_cast<double>(longest) / 1e6);
    }
    std::printf("\n");
  }
}

void print_threshold_table(const options& o, const result_map& results) {
  const std::vector<contender> who = contenders_of(scenario::threshold, o);
  if (who.empty()) return;
  std::printf("\n### Below the threshold, 1 thread (median of %d rounds)\n\n", o.rounds);
  std::printf("| | ns per call | allocations per call |\n|---|---:|---:|\n");
  for (contender c : who) {
    // run() stores threshold results under place 0 and one thread, even if the directory used was
    // the tmpfs one. This key has to match that call.
    auto it = results.find({0, scenario::threshold, 1, c});
    if (it == results.end() || it->second.empty()) {
      std::printf("| %s | n/a | n/a |\n", label(c, scenario::threshold));
      continue;
    }
    std::vector<double> ns;
    std::uint64_t allocations = 0;
    std::int64_t calls = 0;
    for (const run_result& r : it->second) {
      // With a single thread, elapsed time over calls is the cost of one call: 0.02 s for 20000000
      // calls is 1 ns. Loop overhead is included for each contender, and the bare comparison shows
      // how large it is.
      ns.push_back(r.seconds * 1e9 / static_cast<double>(r.lines));
      allocations += r.allocations;
      calls += r.lines;
    }
    // The time is a median of rounds, but the allocations are pooled: total allocations over total
    // calls.
    std::printf("| %s | %.2f | %.3f |\n", label(c, scenario::threshold), median(ns),
                static_cast<double>(allocations) / static_cast<double>(calls));
  }
}

void print_resource_table(const options& o, const result_map& results) {
  // Threshold runs write no lines and have their own table, so they do not count as data for this
  // one.
  const bool any = std::any_of(results.begin(), results.end(), [](const auto& entry) {
    return entry.first.what != scenario::threshold && !entry.second.empty();
  });
  if (!any) return;
  std::printf(
      "\n### Heap allocations per line and memory (all runs)\n\n"
      "| | allocations per line, plain | allocations per line, rotation | peak RSS (MiB) | "
      "largest RSS growth during a run (KiB) |\n|---|---:|---:|---:|---:|\n");
  const contender all[] = {contender::clog, contender::global, contender::spdlog,
                           contender::snprintf_write, contender::write_only};
  for (contender c : all) {
    // Index 0 collects plain runs and index 1 rotation runs, each pooled over both places, all
    // thread counts and all rounds.
    std::uint64_t allocations[2] = {0, 0};
    std::int64_t lines[2] = {0, 0};
    std::int64_t peak = 0;
    std::int64_t growth = 0;
    bool seen = false;
    for (const auto& entry : results) {
      if (entry.first.who != c || entry.first.what == scenario::threshold) continue;
      const int column = entry.first.what == scenario::plain ? 0 : 1;
      for (const run_result& r : entry.second) {
        seen = true;
        allocations[column] += r.allocations;
        lines[column] += r.lines;
        // Memory is reported as the worst case of any run, not as an average.
        peak = std::max(peak, r.peak_rss_kib);
        growth = std::max(growth, r.rss_growth_kib);
      }
    }
    if (!seen) continue;
    std::printf("| %s |",
                c == contender::spdlog ? "spdlog (both sinks)" : label(c, scenario::plain));
    for (int column = 0; column < 2; ++column) {
      // Guards the division when a scenario was not selected or all its runs failed.
      if (lines[column] == 0) {
        std::printf(" n/a |");
      } else {
        std::printf(" %.3f |",
                    static_cast<double>(allocations[column]) / static_cast<double>(lines[column]));
      }
    }
    std::printf(" %.1f | %lld |\n", static_cast<double>(peak) / 1024,
                static_cast<long long>(growth));
  }
  (void)o;
}

// Works in a fixed order: parse, print the machine and settings, measure everything, then print
// the tables and notes. The report goes to stdout and progress and warnings go to stderr, so
// redirected output holds only the Markdown.
int run(int argc, char** argv) {
  const options o = parse(argc, argv);
  std::string command = "nolt_bench";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
  struct place {
    int index;
    std::string dir;
  };
  std::vector<place> places;
  // The index names the kind of place and not its position in the vector, so tmpfs keeps 1 even if
  // the disk is left out.
  if (o.use_disk) places.push_back({0, o.disk_dir});
  if (o.use_tmpfs) places.push_back({1, o.tmpfs_dir});
  if (places.empty()) usage("nothing to run");

  std::printf("# nolt benchmark\n\n");
  utsname host{};
  uname(&host);
  std::printf("- machine: %s, %ld cores, %s %s\n", cpu_model().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), host.sysname, host.release);
  std::printf("- build: compiler %s, spdlog %d.%d.%d%s\n", __VERSION__, SPDLOG_VER_MAJOR,
              SPDLOG_VER_MINOR, SPDLOG_VER_PATCH,
#ifdef NDEBUG
              ""
#else
              ", assertions on (not a release build)"
#endif
  );
  std::printf("- command: %s\n", command.c_str());
  std::printf("- load average at the start: %s\n", load_average().c_str());
  // Converts the requested volume into lines: 48 MiB are 50331648 bytes, and divided by 55 that is
  // 915120 lines.
  const std::int64_t rotation_lines = o.rotation_mib * mib / line_bytes;
  std::printf("- mode: %s; %d rounds; threads", o.mode.c_str(), o.rounds);
  for (int t : o.threads) std::printf(" %d", t);
  std::printf(
      "; plain %lld lines; rotation %lld lines (about %lld MiB); below threshold %lld calls\n",
      static_cast<long long>(o.plain_lines), static_cast<long long>(rotation_lines),
      static_cast<long long>(o.rotation_mib), static_cast<long long>(o.threshold_calls));
  for (const place& p : places) {
    const std::string type = filesystem_type(p.dir);
    std::printf("- %s: %s (%s)\n", p.index == 0 ? "disk" : "tmpfs", p.dir.c_str(), type.c_str());
    // True if the disk directory is on tmpfs or the tmpfs directory is not. It only warns; the run
    // goes ahead.
    if ((p.index == 0) == (type == "tmpfs")) {
      std::fprintf(stderr, "nolt_bench: warning: %s is %s\n", p.dir.c_str(), type.c_str());
    }
  }
  std::fflush(stdout);

  const auto started = std::chrono::steady_clock::now();
  result_map results;
  std::vector<std::string> notes;
  auto measure = [&](int place_index, const std::string& dir, scenario what, int threads,
                     std::int64_t lines) {
    const std::vector<contender> who = contenders_of(what, o);
    for (int round = 0; round < o.rounds; ++round) {
      for (contender c : who) {
        run_result r{};
        // A failed run adds no result, only a note, and the loop carries on with the next
        // contender. The map entry is created by the first success.
        if (run_once({c, what, threads, lines}, dir, r, notes)) {
          results[{place_index, what, threads, c}].push_back(r);
        }
        std::fputc('.', stderr);
      }
    }
  };
  for (const place& p : places) {
    for (scenario what : o.scenarios) {
      // Threshold calls write nothing, so repeating them for each place and thread count would add
      // no information. They are measured once, further down.
      if (what == scenario::threshold) continue;
      std::fprintf(stderr, "%s %s ", p.index == 0 ? "disk" : "tmpfs", key_name(what));
      for (int t : o.threads) {
        measure(p.index, p.dir, what, t, what == scenario::plain ? o.plain_lines : rotation_lines);
      }
      std::fputc('\n', stderr);
    }
  }
  if (std::find(o.scenarios.begin(), o.scenarios.end(), scenario::threshold) != o.scenarios.end()) {
    std::fprintf(stderr, "threshold ");
    // places is not empty here because run() has already called usage() in that case. The
    // directory only serves for setting up the loggers.
    measure(0, places.front().dir, scenario::threshold, 1, o.threshold_calls);
    std::fputc('\n', stderr);
  }

  for (const place& p : places) {
    const std::string where = (p.index == 0 ? "Disk (" : "tmpfs (") + filesystem_type(p.dir) + ")";
    for (scenario what : o.scenarios) {
      if (what != scenario::threshold) print_rate_table(o, results, p.index, where, what);
    }
  }
  if (std::find(o.scenarios.begin(), o.scenarios.end(), scenario::threshold) != o.scenarios.end()) {
    print_threshold_table(o, results);
  }
  print_resource_table(o, results);
  const double minutes =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
  std::printf("\nTotal time %.1f minutes; load average at the end: %s.\n", minutes,
              load_average().c_str());
  for (const std::string& note : notes) std::printf("\nnote: %s", note.c_str());
  if (!notes.empty()) std::printf("\n");
  // A failed run or a wrong line count leaves a note, so scripts can tell from the status that the
  // tables are not fully backed.
  return notes.empty() ? 0 : 1;
}

}  // namespace
}  // namespace nolt_bench

int main(int argc, char** argv) {
  try {
    return nolt_bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nolt_bench: %s\n", e.what());
    return 1;
  }
}
