#include <nolt/filesinker.h>

#include <exception>

#include "platform/file_io.h"

namespace nolt {

void filesinker::wakeup_signal::post() {
  {
    boost::lock_guard<boost::mutex> lock(mutex);
    ++count;
  }
  posted.notify_one();
}

void filesinker::wakeup_signal::wait() {
  boost::unique_lock<boost::mutex> lock(mutex);
  while (count == 0) posted.wait(lock);
  --count;
  passing = true;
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
  worker = boost::thread(&filesinker::rotate, this);
  try {
    count_backups();
    // A FILE.0 of an earlier run holds the last rolled-over content: shift it
    // before a rollover could replace it.
    platform::file_status status;
    if (platform::status_of_path(backup_path, status) == 0) wakeup.post();
  } catch (...) {
    stop();
    throw;
  }
}

void filesinker::stop() {
  if (!worker.joinable()) return;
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

void filesinker::rotate() {
  for (;;) {
    try {
      wakeup.wait();
    } catch (const boost::thread_interrupted&) {
      return;
    }
    if (stopping) {
      wakeup.finished();
      return;
    }
    int top = backup_count;
    if (top >= backup_limit) {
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
