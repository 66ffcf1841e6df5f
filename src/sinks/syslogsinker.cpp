#include "nolt/syslogsinker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "sinks/syslog_message.h"
#include "sinks/syslog_queue.h"

namespace nolt {

using clock_type = std::chrono::steady_clock;

namespace {

// Lines the sender takes from the queue at once, and for TCP sends in one
// system call.
const std::size_t batch_lines = 256;
// The longest one send or connect waits before the sender looks at its stop
// time again.
const int send_slice_ms = 100;
const int connect_wait_ms = 1000;
const int first_retry_ms = 50;
// How long, in sleeps of linger_us, the sender looks for new lines before it
// waits to be woken.
const int linger_rounds = 20;
const int linger_us = 500;

void report(const std::string& text) { std::fprintf(stderr, "nolt: %s\n", text.c_str()); }

}  // namespace

// The shared state of one sinker. `mutex` guards every field above the
// sender's own ones; the sender's fields are used by the sender thread only
// (and by the fork child's handler, when no sender runs). Lock order: the
// registry's mutex, then a state's mutex.
struct syslogsinker::state {
  explicit state(const syslog_options& o) : options(o), queue(o.queue_lines) {}

  // The live sinkers, for the fork handlers.
  static std::mutex registry_mutex;
  static std::set<state*>& registry();
  static void before_fork();
  static void after_fork_parent();
  static void after_fork_child();

  void start_sender();
  void stop();
  void run();
  void run_until_stopped();

  // Sender side.
  bool connect();
  // Sends batch[next..size); returns false when the connection failed.
  void send_batch();
  void fail(int error, const std::string& reason);
  void finish_lines(std::size_t own, std::size_t lines);
  void back_off();
  void take_batch();
  bool past_stop();

  const syslog_options options;
  sinks::message_header header;
  std::string destination;
  std::vector<platform::socket_address> addresses;

  mutable std::mutex mutex;
  std::condition_variable wake;     // the sender waits for lines or the stop
  std::condition_variable settled;  // flush() waits for lines to be sent
  sinks::line_queue queue;
  bool sender_running = false;
  bool sender_waiting = false;
  bool stopping = false;
  clock_type::time_point stop_deadline;
  std::uint64_t queued_count = 0;   // lines ever queued
  std::uint64_t settled_count = 0;  // of them, sent or given up
  bool failing = false;
  int error = 0;
  std::string reason;
  std::uint64_t dropped_since = 0;
  std::uint64_t dropped_total = 0;
  std::thread sender;
  alignas(std::thread) unsigned char orphan[sizeof(std::thread)];  // see after_fork_child

  // The sender's own.
  platform::socket socket;
  std::vector<sinks::queued_line> batch;
  std::size_t batch_size = 0;
  std::size_t batch_next = 0;
  std::string wire;               // TCP: the frames of batch[batch_next..)
  std::vector<std::size_t> ends;  // where each frame of `wire` ends
  std::size_t wire_sent = 0;
  std::size_t frames_done = 0;
  int retry_ms = first_retry_ms;
};

std::mutex syslogsinker::state::registry_mutex;

std::set<syslogsinker::state*>& syslogsinker::state::registry() {
  static std::set<state*>* live = new std::set<state*>();  // outlives static destruction
  return *live;
}

// Every sinker's mutex is held across fork(), so the child inherits each one
// free and each queue consistent.
void syslogsinker::state::before_fork() {
  registry_mutex.lock();
  for (state* s : registry()) s->mutex.lock();
}

void syslogsinker::state::after_fork_parent() {
  for (state* s : registry()) s->mutex.unlock();
  registry_mutex.unlock();
}

// The child has no sender thread: its queued lines are the parent's to send,
// and the connection is the parent's. It drops both (closing its copy of the
// socket leaves the parent's connection open) and starts afresh on its first
// line.
void syslogsinker::state::after_fork_child() {
  const auto pid = static_cast<unsigned long>(platform::process_id());
  for (state* s : registry()) {
    // The parent's sender does not exist here: its handle is set aside
    // (neither joined nor detached, which would look for the thread) and
    // never destroyed.
    if (s->sender.joinable()) new (s->orphan) std::thread(std::move(s->sender));
    // The condition variables may still count the parent's waiters, which
    // would take this process's wake-ups: they start afresh (the old ones
    // are abandoned, not destroyed).
    new (&s->wake) std::condition_variable();
    new (&s->settled) std::condition_variable();
    s->sender_running = false;
    s->sender_waiting = false;
    s->queue.clear();
    s->settled_count = s->queued_count;
    s->failing = false;
    s->dropped_since = 0;
    s->socket.close();
    s->batch_size = s->batch_next = 0;
    s->wire.clear();
    s->header.process_id = pid;
    s->mutex.unlock();
  }
  registry_mutex.unlock();
}

syslog_options syslogsinker::local(const std::string& socket_path) {
  syslog_options o;
  o.transport = syslog_options::local_socket;
  o.socket_path = socket_path;
  return o;
}

syslog_options syslogsinker::remote(const std::string& host, int port) {
  syslog_options o;
  o.transport = syslog_options::tcp;
  o.host = host;
  o.port = port;
  return o;
}

int syslogsinker::severity(int level) { return sinks::severity_of_level(level); }

syslogsinker::syslogsinker(const syslog_options& options) {
  const char* const who = "nolt::syslogsinker: ";
  if (options.facility < 0 || options.facility > 23) {
    throw std::invalid_argument(std::string(who) + "facility " + std::to_string(options.facility) +
                                " is outside 0..23");
  }
  if (options.queue_lines == 0) throw std::invalid_argument(std::string(who) + "queue of 0 lines");
  if (options.max_message_bytes < sinks::min_message_limit) {
    throw std::invalid_argument(std::string(who) + "message limit " +
                                std::to_string(options.max_message_bytes) + " is below " +
                                std::to_string(sinks::min_message_limit) + " bytes");
  }
  auto s = std::make_shared<state>(options);
  if (options.transport == syslog_options::local_socket) {
    const std::size_t limit = platform::local_path_limit();
    if (limit == 0) {
      throw std::invalid_argument(std::string(who) +
                                  "this platform has no local syslog socket; use TCP");
    }
    if (options.socket_path.empty()) {
      throw std::invalid_argument(std::string(who) + "empty socket path");
    }
    if (options.socket_path.find('\0') != std::string::npos) {
      throw std::invalid_argument(std::string(who) + "socket path with a zero byte");
    }
    if (options.socket_path.size() > limit) {
      throw std::invalid_argument(std::string(who) + "socket path '" + options.socket_path +
                                  "' is longer than the " + std::to_string(limit) +
                                  " bytes a socket address holds");
    }
    s->destination = "unix:" + options.socket_path;
  } else {
    if (options.port < 1 || options.port > 65535) {
      throw std::invalid_argument(std::string(who) + "port " + std::to_string(options.port) +
                                  " is outside 1..65535");
    }
    if (options.host.empty()) throw std::invalid_argument(std::string(who) + "empty host name");
    std::string why;
    if (platform::resolve_tcp(options.host, options.port, s->addresses, why) != 0 ||
        s->addresses.empty()) {
      throw std::runtime_error(std::string(who) + "cannot resolve host '" + options.host +
                               "': " + why);
    }
    s->destination = "tcp:" + options.host + ":" + std::to_string(options.port);
    s->header.host = sinks::printable_name(platform::host_name(), "-");
  }
  s->header.facility = options.facility;
  s->header.identifier = sinks::printable_name(
      options.identifier.empty() ? platform::program_name() : options.identifier, "nolt");
  s->header.process_id = platform::process_id();

  static std::once_flag fork_handlers;
  std::call_once(fork_handlers, [] {
    platform::add_fork_handlers(&state::before_fork, &state::after_fork_parent,
                                &state::after_fork_child);
  });
  std::lock_guard<std::mutex> registered(state::registry_mutex);
  state::registry().insert(s.get());
  try {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->start_sender();
  } catch (...) {
    state::registry().erase(s.get());
    throw;
  }
  state_ = std::move(s);
}

syslogsinker::~syslogsinker() { state_->stop(); }

void syslogsinker::write(const std::string& line) { write_with_level(1, line); }

void syslogsinker::write_with_level(int level, const std::string& line) {
  state& s = *state_;
  const auto now = std::chrono::system_clock::now();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.sender_running) {
    try {
      s.start_sender();
    } catch (const std::system_error&) {
      // Counted as dropped below, and reported by status().
    }
  }
  if (!s.sender_running || !s.queue.push(sinks::severity_of_level(level), now, line)) {
    ++s.dropped_since;
    ++s.dropped_total;
    return;
  }
  ++s.queued_count;
  if (s.sender_waiting) {
    s.sender_waiting = false;
    lock.unlock();
    s.wake.notify_one();
  }
}

void syslogsinker::flush() {
  state& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const std::uint64_t target = s.queued_count;
  s.settled.wait_for(lock, std::chrono::milliseconds(s.options.stop_wait_ms),
                     [&] { return s.settled_count >= target || !s.sender_running; });
}

sink_status syslogsinker::status() const {
  const state& s = *state_;
  sink_status st;
  st.destination = s.destination;
  std::lock_guard<std::mutex> lock(s.mutex);
  st.writing = !s.failing && s.dropped_since == 0 && s.sender_running;
  st.error = s.failing ? s.error : 0;
  if (s.failing) {
    st.reason = s.reason;
  } else if (!s.sender_running) {
    st.reason = "the sender thread cannot start";
  } else if (s.dropped_since > 0) {
    st.reason = "the queue of " + std::to_string(s.queue.capacity()) + " lines is full";
  }
  st.dropped = s.dropped_since;
  st.dropped_total = s.dropped_total;
  return st;
}

// With `mutex` held. Throws std::system_error when no thread can start.
void syslogsinker::state::start_sender() {
  stopping = false;
  sender = platform::start_library_thread([this] { run(); });
  sender_running = true;
}

void syslogsinker::state::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    stop_deadline = clock_type::now() + std::chrono::milliseconds(options.stop_wait_ms);
  }
  wake.notify_all();
  if (sender.joinable()) {
    // On Windows, while the process ends the sender is already gone.
    if (platform::other_threads_ended()) {
      sender.detach();
    } else {
      sender.join();
    }
  }
  {
    std::lock_guard<std::mutex> registered(registry_mutex);
    registry().erase(this);
  }
  std::size_t left = queue.size();
  for (std::size_t i = batch_next; i < batch_size; ++i) left += batch[i].own ? 0 : 1;
  if (left > 0) {
    report("syslog " + destination + ": " + std::to_string(left) + " lines not sent within " +
           std::to_string(options.stop_wait_ms) + " ms of the sinker's end");
  }
  // Drops that no resumed sending has reported yet.
  if (dropped_since > 0) {
    report("syslog " + destination + ": " + std::to_string(dropped_since) +
           " lines dropped: the queue of " + std::to_string(queue.capacity()) + " lines was full");
  }
}

bool syslogsinker::state::past_stop() {
  std::lock_guard<std::mutex> lock(mutex);
  return stopping && clock_type::now() >= stop_deadline;
}

void syslogsinker::state::fail(int failure, const std::string& why) {
  socket.close();
  wire.clear();
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = !failing;
    failing = true;
    error = failure;
    reason = why;
  }
  if (first) {
    report("syslog " + destination + ": " + why + "; lines are queued (up to " +
           std::to_string(options.queue_lines) + ") and sent when it is back");
  }
}

bool syslogsinker::state::connect() {
  int rc = 0;
  std::string tried;
  if (options.transport == syslog_options::local_socket) {
    rc = platform::connect_local_datagram(options.socket_path, socket);
  } else {
    for (const platform::socket_address& a : addresses) {
      rc = platform::connect_tcp(a, connect_wait_ms, socket);
      if (rc == 0) break;
      tried = a.text.empty() ? tried : " to " + a.text;
    }
  }
  if (rc != 0) {
    fail(rc, "cannot connect" + tried + ": " + platform::socket_error_text(rc));
    return false;
  }
  retry_ms = first_retry_ms;
  bool resumed;
  {
    std::lock_guard<std::mutex> lock(mutex);
    resumed = failing;
    failing = false;
    error = 0;
    reason.clear();
  }
  if (resumed) report("syslog " + destination + ": connected again");
  return true;
}

// Settles lines that left the sinker (sent, or given up at the stop).
void syslogsinker::state::finish_lines(std::size_t own, std::size_t lines) {
  if (lines == own) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    settled_count += lines - own;
  }
  settled.notify_all();
}

// Sends what it can of batch[batch_next..batch_size) within one send slice;
// a failed connection is closed, and the line under way goes again, whole,
// on the next one.
void syslogsinker::state::send_batch() {
  const std::size_t limit = options.max_message_bytes;
  if (options.transport == syslog_options::local_socket) {
    std::string& message = wire;
    while (batch_next < batch_size) {
      const sinks::queued_line& line = batch[batch_next];
      sinks::format_local(header, line.severity, line.time, line.text, limit, message);
      std::size_t sent = 0;
      const int rc =
          platform::send_bytes(socket, message.data(), message.size(), send_slice_ms, sent);
      if (rc == EAGAIN) return;
      // A datagram the socket can never take is dropped, not retried.
      const bool too_big = rc == EMSGSIZE;
      if (rc != 0 && !too_big) {
        fail(rc, "cannot send: " + platform::socket_error_text(rc));
        return;
      }
      if (too_big) {
        std::lock_guard<std::mutex> lock(mutex);
        ++dropped_since;
        ++dropped_total;
      }
      ++batch_next;
      finish_lines(line.own ? 1 : 0, 1);
    }
    wire.clear();
    return;
  }

  if (wire.empty()) {
    // A collector never writes to us: a readable socket is a closed one.
    if (platform::stream_peer_closed(socket)) {
      fail(ECONNRESET, "the collector closed the connection");
      return;
    }
    ends.clear();
    for (std::size_t i = batch_next; i < batch_size; ++i) {
      sinks::append_remote(header, batch[i].severity, batch[i].time, batch[i].text, limit, wire);
      ends.push_back(wire.size());
    }
    wire_sent = 0;
    frames_done = 0;
  }
  std::size_t sent = 0;
  const int rc = platform::send_bytes(socket, wire.data() + wire_sent, wire.size() - wire_sent,
                                      send_slice_ms, sent);
  wire_sent += sent;
  std::size_t own = 0, lines = 0;
  while (frames_done < ends.size() && ends[frames_done] <= wire_sent) {
    own += batch[batch_next].own ? 1 : 0;
    ++lines;
    ++frames_done;
    ++batch_next;
  }
  finish_lines(own, lines);
  if (rc == 0) {
    wire.clear();
  } else if (rc != EAGAIN) {
    fail(rc, "cannot send: " + platform::socket_error_text(rc));
  }
}

// Waits for the next connection attempt, cut short by the stop time.
void syslogsinker::state::back_off() {
  std::unique_lock<std::mutex> lock(mutex);
  auto until = clock_type::now() + std::chrono::milliseconds(retry_ms);
  if (stopping) until = std::min(until, stop_deadline);
  wake.wait_until(lock, until, [&] { return stopping && clock_type::now() >= stop_deadline; });
  retry_ms = std::min(retry_ms * 2, std::max(options.retry_max_ms, first_retry_ms));
}

// Runs the sender; a failure that is not the socket's (memory) loses the
// batch under way, counted, and the sender goes on.
void syslogsinker::state::run() {
  for (;;) {
    try {
      run_until_stopped();
      return;
    } catch (const std::exception& e) {
      std::size_t lost = 0;
      for (std::size_t i = batch_next; i < batch_size; ++i) lost += batch[i].own ? 0 : 1;
      batch_next = batch_size = 0;
      wire.clear();
      {
        std::lock_guard<std::mutex> lock(mutex);
        dropped_total += lost;
        settled_count += lost;
      }
      settled.notify_all();
      report("syslog " + destination + ": " + std::to_string(lost) + " lines lost: " + e.what());
    }
  }
}

// Lines leave the queue only once there is a connection, so while the
// destination is down the queue holds exactly queue_lines.
void syslogsinker::state::run_until_stopped() {
  for (;;) {
    if (batch_next >= batch_size) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        // While lines keep coming the sender looks again after a short
        // sleep instead of asking to be woken, so a logging call rarely pays
        // for a wake-up; after a quiet spell it waits until woken.
        for (int idle = 0; queue.empty() && dropped_since == 0 && !stopping; ++idle) {
          if (idle < linger_rounds) {
            wake.wait_for(lock, std::chrono::microseconds(linger_us));
            continue;
          }
          sender_waiting = true;
          wake.wait(lock);
        }
        sender_waiting = false;
        if (stopping && (queue.empty() || clock_type::now() >= stop_deadline)) return;
      }
      if (!socket.is_open() && !connect()) {
        back_off();
        continue;
      }
      take_batch();
    }
    if (past_stop()) return;
    if (!socket.is_open() && !connect()) {
      back_off();
      continue;
    }
    send_batch();
  }
}

// Fills the batch from the queue, behind a report of the lines dropped since
// the last one.
void syslogsinker::state::take_batch() {
  std::unique_lock<std::mutex> lock(mutex);
  std::size_t start = 0;
  if (dropped_since > 0) {
    if (batch.empty()) batch.emplace_back();
    sinks::queued_line& note = batch[0];
    note.own = true;
    note.severity = 4;
    note.time = std::chrono::system_clock::now();
    note.text = "nolt: " + std::to_string(dropped_since) + " lines dropped: the queue of " +
                std::to_string(queue.capacity()) + " lines was full";
    dropped_since = 0;
    start = 1;
    lock.unlock();
    report("syslog " + destination + ": " + note.text.substr(6));
    lock.lock();
  }
  batch_size = start + queue.take(batch, start, batch_lines);
  batch_next = 0;
  wire.clear();
}

}  // namespace nolt
