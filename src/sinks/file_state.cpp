#include "sinks/file_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/fork_handlers.h"
#include "core/line_lease.h"
#include "format/prefix.h"
#include "platform/platform.h"
#include "sinks/fault_hooks.h"
#include "sinks/rotation_worker.h"

namespace nolt {
namespace sinks {
namespace {

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct registry {
  std::mutex mutex;
  std::vector<file_state*> states;
};

// Never destroyed: a sink may outlive the static objects.
registry& all_states() {
  static registry* const states = new registry();
  return *states;
}

bool same_file(const platform::file_status& a, const platform::file_status& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool is_absent(int error) { return error == ENOENT || error == ENOTDIR; }

// The bytes of one append: a line end first when the file ends inside a
// line, then the line with every LF that no CR precedes written as CR LF,
// then CR LF. Files end lines with CR LF on every platform, and a bare LF
// would let a message's text start a line of its own.
void compose(const char* data, std::size_t size, bool lead, std::string& out) {
  out.clear();
  if (lead) out.append("\r\n", 2);
  std::size_t done = 0;
  while (const void* found = std::memchr(data + done, '\n', size - done)) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    out.append(data + done, at - done);
    if (at == 0 || data[at - 1] != '\r') out.push_back('\r');
    out.push_back('\n');
    done = at + 1;
  }
  out.append(data + done, size - done);
  out.append("\r\n", 2);
}

// "YYYY-MM-DD HH:MM:SS" of a wall-clock time, in local time.
std::string local_time_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  char text[32] = "";
  std::tm fields;
#ifdef _WIN32
  if (::localtime_s(&fields, &t) == 0)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
#else
  if (::localtime_r(&t, &fields) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
#endif
  return text;
}

}  // namespace

// A file that cannot be read counts as ending a line.
bool file_state::ends_with_line_end(const platform::file& f, std::uint64_t size) {
  if (size == 0) return true;
  char last = '\n';
  std::size_t got = 0;
  f.read_at(size - 1, &last, 1, got);
  return got != 1 || last == '\n';
}

std::shared_ptr<file_state> file_state::attach(const std::string& path,
                                               const file_options& options) {
  if (options.rollover_size == 0 || options.backup_limit < 1 || options.backup_limit > 999)
    throw std::invalid_argument("nolt::filesinker: rollover size or backup limit out of range");
  core::install_fork_handlers();
  registry& states = all_states();
  std::lock_guard<std::mutex> hold(states.mutex);
  int error = 0;
  platform::file probe = platform::file::open(path, platform::open_kind::append, error);
  platform::file_status here;
  const bool opened = error == 0 && probe.status(here) == 0;
  for (file_state* s : states.states) {
    std::shared_ptr<file_state> existing = s->weak_from_this().lock();
    if (!existing) continue;
    if (s->path == path) return existing;
    shared_gate held(s->gate);
    if (opened && s->log.is_open() && same_file(s->identity, here)) return existing;
  }
  // At process exit on Windows (platform::other_threads_ended) the threads
  // the system ended may have held the state's locks or waited on its
  // condition variables, and destroying those can wait for good: the last
  // owner then leaves the state, like its files, to the system.
  std::shared_ptr<file_state> state(new file_state(private_tag(), path, options),
                                    [](file_state* s) {
                                      if (!platform::other_threads_ended()) delete s;
                                    });
  probe.close();
  {
    std::lock_guard<std::mutex> sharing_held(state->sharing);
    std::unique_lock<platform::rw_lock> gate_held(state->gate);
    error = state->open_log();
    if (error != 0) state->stopped_writing(error, "cannot open");
  }
  if (state->log.is_open()) state->recover();
  state->start_worker();
  states.states.push_back(state.get());
  return state;
}

file_state::file_state(private_tag, const std::string& file_path, const file_options& settings)
    : path(file_path), options(settings) {}

file_state::~file_state() {
  {
    registry& states = all_states();
    std::lock_guard<std::mutex> hold(states.mutex);
    states.states.erase(std::remove(states.states.begin(), states.states.end(), this),
                        states.states.end());
  }
  // A rollover that is due is done before the worker goes, so the file
  // is left within its size.
  settle();
  std::unique_ptr<rotation_worker> stopping;
  {
    std::lock_guard<std::mutex> hold(control);
    stopping = std::move(worker);
  }
  stopping.reset();  // a rollover under way finishes first
}

void file_state::start_worker() {
  std::lock_guard<std::mutex> hold(control);
  if (worker) return;
  worker.reset(new rotation_worker([this](bool asked) { return turn(asked); }));
}

int file_state::open_log() {
  int error = 0;
  platform::file opened = platform::file::open(path, platform::open_kind::append, error);
  // The old file goes, and its locks with it.
  log = std::move(opened);
  holds_exclusive = false;
  if (error != 0) return error;
  platform::file_status status;
  error = log.status(status);
  if (error != 0) {
    log.close();
    return error;
  }
  identity = status;
  known_size = status.size;
  unchecked = 0;
  if (platform::file::locks_supported() &&
      log.lock(platform::lock_range::presence, platform::lock_kind::shared, true) == 0) {
    bool others = true;
    const bool nobody = log.probe_presence(others) == 0 && !others;
    if (nobody) log.lock(platform::lock_range::data, platform::lock_kind::shared, true);
    alone = nobody;
  } else {
    alone = true;
  }
  // A file that ends inside a line (a writer was killed mid-line) gets a
  // line end before the next line, so that line is not glued onto it. With
  // other processes appending, the end may be a line they are writing.
  if (alone.load() && !torn.load()) torn = !ends_with_line_end(log, status.size);
  return 0;
}

template <typename Change>
void file_state::exclusively(shared_gate& held, bool sharing_held, Change change) {
  held.unlock();
  {
    std::unique_lock<std::mutex> sharing_lock(sharing, std::defer_lock);
    if (!sharing_held) sharing_lock.lock();
    std::unique_lock<platform::rw_lock> gate_lock(gate);
    change();
  }
  held.lock();
}

void file_state::reopen_in_child() {
  {
    std::lock_guard<std::mutex> sharing_held(sharing);
    std::unique_lock<platform::rw_lock> gate_held(gate);
    if (!forked.load()) return;
    side.close();
    diverted = false;
    diverting = false;
    rollover_asked = false;
    forked = false;
    const int error = open_log();
    if (error != 0) stopped_writing(error, "cannot open");
  }
  try {
    start_worker();
  } catch (const std::system_error& e) {
    report(path, "cannot start the rollover worker", e.code().value(), true);
  }
}

void file_state::wait_for_rollover(then_wait what) {
  // Only when the rate of lines outruns the worker (a burst on a loaded
  // machine): the backup then holds at most slack() past the size, and the
  // next file starts with at most half a file. Bounded: a rollover stuck on
  // a lock or a slow disk lets the writers go after a second.
  if (what == then_wait::nothing) return;
  std::unique_lock<std::mutex> hold(merge_mutex);
  merge_done.wait_for(hold, std::chrono::seconds(1), [&] {
    return what == then_wait::merge ? !diverting.load()
                                    : diverting.load() || !rollover_asked.load();
  });
}

void file_state::wake_writers() {
  { std::lock_guard<std::mutex> hold(merge_mutex); }
  merge_done.notify_all();
}

void file_state::write_composed(const char* data, std::size_t size) {
  // The first line of a child of fork(): files and locks of its own.
  if (forked.load(std::memory_order_relaxed)) reopen_in_child();
  // A signal handler that interrupted this thread's own append.
  const core::append_mark mark;
  if (mark.refused()) {
    core::append_mark::drop();
    return;
  }
  core::line_lease lease(platform::joined_line_slot);
  std::string& text = lease.text();
  const bool lead = torn.load(std::memory_order_relaxed);
  compose(data, size, lead, text);
  then_wait next = then_wait::nothing;
  bool done = false;
  if (alone.load(std::memory_order_acquire)) {
    shared_gate held(gate);
    if (alone.load(std::memory_order_relaxed)) {
      next = append(text.data(), text.size(), lead, held, false);
      done = true;
    }
  }
  if (!done) next = append_locked(text, lead);
  if (next != then_wait::nothing) wait_for_rollover(next);
}

file_state::then_wait file_state::append_locked(const std::string& text, bool lead) {
  // The data lock belongs to the open file all threads share: one thread at
  // a time takes and drops it. Shared, it keeps a rollover out; where an
  // append is no single step (Windows), it keeps other processes' appends
  // out as well.
  std::lock_guard<std::mutex> sharing_held(sharing);
  const bool lock = !alone.load() && !holds_exclusive && log.is_open() && !forked.load();
  const platform::lock_kind kind = platform::file::appends_atomically()
                                       ? platform::lock_kind::shared
                                       : platform::lock_kind::exclusive;
  const bool locked = lock && log.lock(platform::lock_range::data, kind, true) == 0;
  then_wait next;
  {
    shared_gate held(gate);
    next = append(text.data(), text.size(), lead, held, true);
  }
  if (locked && log.is_open())
    log.lock(platform::lock_range::data, platform::lock_kind::unlock, false);
  return next;
}

file_state::then_wait file_state::appended(std::uint64_t since, shared_gate& held,
                                           bool sharing_held) {
  if (diverted) return since > options.rollover_size / 2 ? then_wait::merge : then_wait::nothing;
  if (known_size.load(std::memory_order_relaxed) + since > options.rollover_size + slack() &&
      rollover_asked.load(std::memory_order_relaxed))
    return then_wait::divert;
  if (known_size.load(std::memory_order_relaxed) + since > options.rollover_size ||
      since >= size_check_bytes)
    check_size(held, sharing_held);
  return then_wait::nothing;
}

void file_state::append_unwritable(const char* data, std::size_t size, shared_gate& held,
                                   bool sharing_held) {
  // One thread retries, at most once per retry interval; the others drop
  // their lines without a system call.
  const std::int64_t now = steady_ms();
  std::int64_t due = retry_at.load();
  if (now < due || !retry_at.compare_exchange_strong(due, now + hooks().retry_ms.load())) {
    lost_line();
    return;
  }
  int error = 0;
  if (!log.is_open()) {
    exclusively(held, sharing_held, [&] {
      if (!log.is_open()) error = open_log();
    });
    if (error != 0) {
      stopped_writing(error, "cannot open");
      lost_line();
      return;
    }
  }
  const std::uint64_t lost = dropped.exchange(0);
  std::int64_t since = 0;
  {
    std::lock_guard<std::mutex> hold(report_mutex);
    since = dropped_since;
  }
  char prefix[max_prefix_length];
  std::string notice(prefix, write_prefix(3, prefix));
  const std::string said = "nolt: " + path + ": " + std::to_string(lost) + " lines dropped since " +
                           local_time_text(since);
  notice += said + "\r\n";
  // The notice goes after the line end that ends a torn line, if any.
  const bool led = size >= 2 && data[0] == '\r' && data[1] == '\n' && torn.load();
  if (torn.load()) notice.insert(0, "\r\n");
  notice.append(data + (led ? 2 : 0), size - (led ? 2 : 0));
  const platform::file& target = diverted ? side : log;
  std::size_t written = 0;
  error = target.write(notice.data(), notice.size(), written);
  if (error != 0) {
    dropped.fetch_add(lost);
    failed_write(error, written);
    return;
  }
  torn = false;
  unchecked.fetch_add(written);
  {
    std::lock_guard<std::mutex> hold(report_mutex);
    write_cause.clear();
  }
  writing = true;
  rollover_retry_at = 0;  // the fault that held a rollover back may be gone too
  std::fprintf(stderr, "%s; writing again\n", said.c_str());
}

void file_state::failed_write(int error, std::size_t written) {
  if (written > 0) torn = true;
  stopped_writing(error, "cannot write");
  lost_line();
}

void file_state::stopped_writing(int error, const char* what) {
  if (writing.exchange(false)) {
    std::lock_guard<std::mutex> hold(report_mutex);
    dropped_since = static_cast<std::int64_t>(std::time(nullptr));
  }
  retry_at = steady_ms() + hooks().retry_ms.load();
  report(path, what, error, false);
}

void file_state::lost_line() {
  dropped.fetch_add(1, std::memory_order_relaxed);
  dropped_total.fetch_add(1, std::memory_order_relaxed);
}

void file_state::check_size(shared_gate& held, bool sharing_held) {
  // A rollover under way reads the size itself; one thread checks at a time.
  if (rollover_asked.load() || checking.exchange(true)) return;
  platform::file_status status;
  if (log.status(status) == 0) {
    known_size = status.size;
    unchecked = 0;
  }
  // Another program may have deleted, renamed or replaced the file: start a
  // new one at the path. A path without identities (Windows, where an open
  // log cannot be deleted) counts as the same file.
  platform::file_status at_path;
  const int error = platform::status_of_path(path, at_path);
  const bool has_ids = at_path.device != 0 || at_path.inode != 0;
  if ((error == 0 && has_ids && !same_file(at_path, identity)) || is_absent(error)) {
    exclusively(held, sharing_held, [&] {
      platform::file_status again;
      const int now = platform::status_of_path(path, again);
      if ((now == 0 && !same_file(again, identity)) || is_absent(now)) {
        const int reopened = open_log();
        if (reopened != 0) stopped_writing(reopened, "cannot open");
      }
    });
  }
  checking = false;
  if (known_size.load() > options.rollover_size) ask_rollover();
}

void file_state::ask_rollover() {
  if (rollover_asked.exchange(true)) return;
  std::lock_guard<std::mutex> hold(control);
  if (worker) worker->request_rollover();
}

void file_state::settle() {
  {
    shared_gate held(gate);
    if (writing.load() && log.is_open() && !forked.load()) check_size(held, false);
  }
  rotation_worker* running = nullptr;
  {
    std::lock_guard<std::mutex> hold(control);
    running = worker.get();
  }
  if (running != nullptr) running->wait_idle(std::chrono::seconds(10));
}

sink_status file_state::status() const {
  sink_status s;
  s.destination = path;
  s.writing = writing.load();
  s.dropped = dropped.load();
  s.dropped_total = dropped_total.load();
  std::lock_guard<std::mutex> hold(report_mutex);
  s.error = last_error;
  s.reason = last_reason;
  return s;
}

void file_state::report(const std::string& file, const char* what, int error, bool rollover) {
  const std::string reason = std::string(what) + ": " + platform::error_text(error);
  const std::string cause = file + ": " + reason;
  {
    std::lock_guard<std::mutex> hold(report_mutex);
    last_error = error == platform::not_a_regular_file ? EINVAL : error;
    last_reason = reason;
    std::string& last = rollover ? rollover_cause : write_cause;
    if (last == cause) return;
    last = cause;
  }
  std::fprintf(stderr, "nolt: %s\n", cause.c_str());
}

void file_state::before_fork() {
  registry& states = all_states();
  states.mutex.lock();
  for (file_state* s : states.states) {
    s->sharing.lock();
    s->gate.lock();
    s->control.lock();
    s->report_mutex.lock();
    s->merge_mutex.lock();
  }
}

void file_state::after_fork_in_parent() {
  registry& states = all_states();
  for (file_state* s : states.states) {
    s->merge_mutex.unlock();
    s->report_mutex.unlock();
    s->control.unlock();
    s->gate.unlock();
    s->sharing.unlock();
  }
  states.mutex.unlock();
}

void file_state::after_fork_in_child() {
  // The child has only this thread: the parent's worker is not there, and
  // its files share their open file descriptions (and so their locks) with
  // the parent's. The first line reopens them.
  // A writer of the parent that waited for a rollover at the fork is still
  // counted by merge_done, and destroying a condition variable waits for its
  // waiters: the child starts a fresh one and abandons the old, undestroyed.
  registry& states = all_states();
  for (file_state* s : states.states) {
    new (&s->merge_done) std::condition_variable();
    s->merge_mutex.unlock();
    s->report_mutex.unlock();
    (void)s->worker.release();
    s->control.unlock();
    s->forked = true;
    s->gate.reset_in_child();
    s->sharing.unlock();
  }
  states.mutex.unlock();
}

}  // namespace sinks
}  // namespace nolt
