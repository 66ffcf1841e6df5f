#ifndef NOLT_CORE_FORK_HANDLERS_H_
#define NOLT_CORE_FORK_HANDLERS_H_

// Everything the library does around fork(), in one place: the prepare
// handler takes the file sinks' locks, so no thread the child will not have
// holds one; the child's handler frees them, drops the thread id and thread
// tag cached for the forking thread (the child's one thread has ids of its
// own), and marks the file sinks to reopen their files and start a worker
// of their own when next used. Windows has no fork(): nothing is done.
//
// Thread-safe; registers the handlers once however often it is called.
// Never throws.

namespace nolt {
namespace core {

void install_fork_handlers() noexcept;

}  // namespace core
}  // namespace nolt

#endif  // NOLT_CORE_FORK_HANDLERS_H_
