#ifndef NOLT_CONSOLESINKER_H_
#define NOLT_CONSOLESINKER_H_

#include <cstdio>
#include <memory>
#include <string>

#include <nolt/export.h>
#include <nolt/logger.h>
#include <nolt/status.h>

namespace nolt {

// Which standard stream a consolesinker writes to.
enum class console_stream { standard_error, standard_output };

// When a consolesinker colours its lines by level:
//   automatic  when the stream is a terminal (that takes colour sequences)
//              and the environment variable NO_COLOR is unset or empty;
//   always     whatever the stream and NO_COLOR;
//   never      not at all.
enum class console_colours { automatic, always, never };

// Writes each line to standard error (the default), standard output or a C
// stream of the caller's, followed by LF, through the C stream (so it keeps
// its place among the program's own printf output) and flushed before
// write() returns. With colours, a line logged at level 0 (debug) is cyan, 1
// (info) green, 2 (warn) yellow, 3 (alarm) red and 4 (always) bold; the
// colour is an ANSI sequence around the whole line, and lines of other levels,
// and lines given to write(line) without a level, have none. The choice is
// made once, at construction.
//
// Not part of any logger by default: add it with logger::add_sinker.
//
// Thread safety: write(), write_with_level() and status() are thread-safe;
// lines from several threads are written one at a time, each whole.
// Errors: nothing throws but std::bad_alloc from the constructor. A line the
// stream does not take (a closed descriptor, a full disk behind a
// redirection) is counted as dropped; the first of a run of such lines is
// reported on standard error ("nolt: standard output: <reason>"), and the
// next line written ends the run. status() tells.
class NOLT_API consolesinker : public sinker {
 public:
  explicit consolesinker(console_stream which = console_stream::standard_error,
                         console_colours colours = console_colours::automatic);
  // Writes to `stream`, which the caller keeps open for the sink's life; the
  // sink never closes it. `destination` names it in status() and in reports.
  consolesinker(std::FILE* stream, const std::string& destination,
                console_colours colours = console_colours::automatic);
  ~consolesinker() override;

  // Writes `line` without colour.
  void write(const std::string& line) override;
  // Writes `line` in the colour of `level` when colours are on.
  void write_with_level(int level, const std::string& line) override;
  // Lines are flushed as they are written: nothing to do.
  void flush() override;
  sink_status status() const override;

  // Whether this sink colours its lines.
  bool colours() const;

 private:
  struct state;  // defined in src/sinks/consolesinker.cpp
  std::unique_ptr<state> state_;
};

}  // namespace nolt

#endif  // NOLT_CONSOLESINKER_H_
