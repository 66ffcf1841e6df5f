#ifndef NOLT_SINKS_ROTATION_H_
#define NOLT_SINKS_ROTATION_H_

// The numbered backups of a log file: FILE.0 is the newest rollover's copy,
// FILE.1 (newest) to FILE.<limit> (oldest) the kept backups.
//
// Thread safety: call with the file's exclusive lock held, so no other
// sink or process shifts the same backups. Nothing throws except
// std::bad_alloc.

#include <string>

namespace nolt {
namespace sinks {

std::string backup_name(const std::string& path, int number);

// Moves FILE.0 and the backups above it one number up, each by one rename,
// so every name always holds a whole backup. Normally every backup up to
// the highest one present moves, and a gap moves up with them; the oldest
// drops out at the limit. `completing` finishes a pass that a crash cut
// short: only the backups below the first missing number move, since those
// above it have moved already. Something that is not a backup at the limit
// (a directory) makes the backup below it drop out in its place. Returns 0,
// or the error of the step that failed; the backups not yet moved stay.
int shift_backups(const std::string& path, int limit, bool completing);

}  // namespace sinks
}  // namespace nolt

#endif  // NOLT_SINKS_ROTATION_H_
