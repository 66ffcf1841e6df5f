#include <nolt/filesinker.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace nolt {
namespace {

// Whether the two files have the same content.
bool same_content(const std::string& a, const std::string& b) {
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::istreambuf_iterator<char> end;
  return std::equal(std::istreambuf_iterator<char>(in_a), end, std::istreambuf_iterator<char>(in_b),
                    end);
}

// Whether a rename failed because a directory stands at the target.
bool directory_in_the_way(int error) {
  return error == EISDIR || error == ENOTEMPTY || error == EEXIST;
}

}  // namespace

void filesinker::wakeup_signal::post() {
  {
    boost::lock_guard<boost::mutex> lock(mutex);
    ++count;
  }
  posted.notify_one();
}

void filesinker::wakeup_signal::request_stage() {
  {
    boost::lock_guard<boost::mutex> lock(mutex);
    if (stage_wanted) return;
    stage_wanted = true;
  }
  posted.notify_one();
}

bool filesinker::wakeup_signal::wait() {
  boost::unique_lock<boost::mutex> lock(mutex);
  while (count == 0 && !stage_wanted) posted.wait(lock);
  if (count == 0) {
    stage_wanted = false;
    return false;
  }
  --count;
  passing = true;
  return true;
}

void filesinker::wakeup_signal::finished() {
  {
    boost::lock_guard<boost::mutex> lock(mutex);
    passing = false;
  }
  idle.notify_all();
}

void filesinker::wakeup_signal::wait_idle() {
  boost::this_thread::disable_interruption keep_going;
  boost::unique_lock<boost::mutex> lock(mutex);
  while (count != 0 || passing) idle.wait(lock);
}

void filesinker::start_worker() {
  // A FILE.0 of an earlier run holds the last rolled-over content: shift it
  // before a rollover could replace it. It is looked for before the worker
  // starts, so that a rollover's new FILE.0 is never taken for it.
  platform::file_status status;
  const bool leftover = platform::status_of_path(backup_path, status) == 0;
  worker = boost::thread(&filesinker::rotate, this, leftover);
  try {
    count_backups();
    if (leftover) {
      // A crash between the rollover's copy and the emptying of the file
      // leaves the content twice: FILE.0 keeps it.
      platform::file_status current;
      if (platform::status_of(file, current) == 0 && current.size == status.size &&
          current.size > 0 && same_content(file_path, backup_path) &&
          platform::truncate_file(file) == 0) {
        known_size = 0;
        unchecked = 0;
      }
      wakeup.post();
    }
  } catch (...) {
    stop();
    throw;
  }
}

void filesinker::stop() {
  if (!worker.joinable()) return;
  // At the end of the process on Windows the system has already ended the
  // worker, possibly inside wakeup's lock: neither signal nor wait.
  if (platform::other_threads_ended()) {
    worker.detach();
    return;
  }
  stopping = true;
  wakeup.post();
  worker.interrupt();
  // The worker ends at its next step between file operations, well within
  // stop_wait_ms unless the file system stalls; it is never left running.
  try {
    worker.join();
  } catch (const std::exception&) {
  }
}

void filesinker::rotate(bool completing) {
  // A FILE.0 found at start means the previous run stopped before or inside
  // a pass. Its first pass completes that one: it shifts only the backups
  // below the lowest missing number, which an interrupted pass has already
  // moved up.
  for (;;) {
    bool pass;
    try {
      pass = wakeup.wait();
    } catch (const boost::thread_interrupted&) {
      return;
    }
    if (stopping) {
      if (pass) wakeup.finished();
      return;
    }
    if (!pass) {
      stage();
      continue;
    }
    int top = backup_count;
    if (completing) {
      completing = false;
      platform::file_status status;
      top = 0;
      while (top + 1 < backup_limit && platform::status_of_path(backup_name(top + 1), status) == 0)
        ++top;
      if (backup_count < top + 1) backup_count = top + 1;
    } else if (top >= backup_limit) {
      top = backup_limit - 1;
    } else {
      backup_count = top + 1;
    }
    try {
      shift_backups(top);
    } catch (const std::exception&) {
      // A failed pass leaves the remaining backups where they are.
    }
    wakeup.finished();
  }
}

void filesinker::shift_backups(int top) {
  // Each step is one rename, so every name always holds a whole backup, and
  // a stop between steps leaves none half moved.
  for (int number = top; number >= 0; --number) {
    if (stopping) return;
    const std::string source = backup_name(number);
    const std::string target = backup_name(number + 1);
    platform::file_status status;
    int error = platform::status_of_path(source, status) == 0
                    ? platform::rename_file(source, target)
                    : platform::remove_file(target);
    // Something that is not a backup holds the last number: the backup below
    // it becomes the oldest and drops out in its place, so that the newer
    // ones keep shifting.
    if (error != 0 && number + 1 == backup_limit && directory_in_the_way(error))
      error = platform::remove_file(source);
    if (error != 0) return;
  }
}

void filesinker::count_backups() {
  // A number whose existence test fails for any reason counts as absent.
  platform::file_status status;
  for (backup_count = backup_limit; backup_count > 0; --backup_count) {
    if (platform::status_of_path(backup_name(backup_count), status) == 0) return;
  }
}

std::string filesinker::backup_name(int number) const {
  return file_path + "." + std::to_string(number);
}

}  // namespace nolt
