/*
 * Checks who owns the CLog that a CLogAble holds, and when that CLog is destroyed. A log enters
 * through CreateLogger, through setLogger with a raw pointer, through setLoggerEx with a
 * boost::shared_ptr, or through the loggerProperty slots. The tests then replace, clear, share or
 * copy it. Destruction is seen indirectly: a CLog takes its sinkers with it, so a recording sinker
 * added to the log raises a count in a record that the test keeps.
 */
#include <nolt/clogable.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "platform/platform.h"
#include "support/files.h"
#include "support/recording_sinker.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace {

using nolt_test::read_lines;
using nolt_test::record;
using nolt_test::recording_sinker;
using nolt_test::temp_dir;

using nolt_test::wide;

class owner : public CLogAble {};

// A CLog that writes nowhere, with a sinker that records its destruction:
// `destroyed` counts how often the CLog itself went away.
struct watched {
  // Shared with the sinker, so the count can still be read after the CLog and its sinker are gone.
  std::shared_ptr<record> seen = std::make_shared<record>();
  // Returns an owning raw pointer. The caller must hand it to a CLogAble or a shared_ptr, or the
  // log leaks and the count stays 0.
  CLog* make() {
    CLog* log = new CLog(L"");
    log->add_sinker(new recording_sinker(seen));
    return log;
  }
  int destroyed() const { return seen->destroyed; }
};

// Runs a function when destroyed, to look at the owner at that moment.
struct on_destroy_sinker : nolt::sinker {
  // Runs inside the destructor, so whatever the function captures by reference must outlive the
  // sinker.
  std::function<void()> run;
  explicit on_destroy_sinker(std::function<void()> f) : run(std::move(f)) {}
  ~on_destroy_sinker() override { run(); }
  void write(const std::string&) override {}
  void flush() override {}
};

TEST(CLogAble, NewObjectHoldsNoLogger) {
  owner o;
  EXPECT_EQ(nullptr, o.getLogger());
  EXPECT_EQ(nullptr, o.loggerProperty.getter());
  EXPECT_TRUE(o.loggerProperty.spare.empty());
}

TEST(CLogAble, CreateLoggerWritesItsFileUntilTheOwnerGoes) {
  temp_dir dir;
  std::shared_ptr<record> seen = std::make_shared<record>();
  {
    owner o;
    o.CreateLogger(wide(dir.file("app.log")));
    ASSERT_NE(nullptr, o.getLogger());
    o.getLogger()->add_sinker(new recording_sinker(seen));
    o.getLogger()->warn(std::wstring(L"held"));
    EXPECT_EQ(0, seen->destroyed);
  }
  EXPECT_EQ(1, seen->destroyed);
  // The finished-text form adds no prefix, so the line in the file is exactly the text.
  EXPECT_EQ(std::vector<std::string>{"held"}, read_lines(dir.file("app.log")));
}

TEST(CLogAble, SecondCreateLoggerIsInPlaceBeforeTheFirstGoes) {
  temp_dir dir;
  owner o;
  o.CreateLogger(wide(dir.str()));
  CLog* first = o.getLogger();
  first->info(std::wstring(L"first"));
  // Starts as the old logger, so the EXPECT_NE below also fails if the sinker's function never
  // ran.
  CLog* held_while_first_dies = first;
  first->add_sinker(new on_destroy_sinker([&] { held_while_first_dies = o.getLogger(); }));

  o.CreateLogger(wide(dir.str()));
  CLog* second = o.getLogger();
  EXPECT_NE(first, held_while_first_dies);
  EXPECT_EQ(second, held_while_first_dies);
  second->info(std::wstring(L"second"));
  // Both loggers use the same LOG, so the second must add to the file and not truncate it.
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), read_lines(dir.file("LOG")));
}

TEST(CLogAble, FailedCreateLoggerKeepsThePreviousLogger) {
  temp_dir dir;
  owner o;
  o.CreateLogger(wide(dir.str()));
  CLog* previous = o.getLogger();
  // A name component longer than file systems allow fails the status query.
  EXPECT_THROW(o.CreateLogger(wide(dir.file(std::string(300, 'n')))),
               boost::filesystem::filesystem_error);
  // The exception must leave the owner untouched, which means the old logger may only be released
  // once the new one exists.
  EXPECT_EQ(previous, o.getLogger());
  o.getLogger()->info(std::wstring(L"still writes"));
  EXPECT_EQ(std::vector<std::string>{"still writes"}, read_lines(dir.file("LOG")));
}

TEST(CLogAble, EmptyReplacementDestroysASoleLogger) {
  const std::function<void(owner&)> empties[] = {
      [](owner& o) { o.setLogger(nullptr); },
      [](owner& o) {
        boost::shared_ptr<CLog> none;
        o.setLoggerEx(none);
      },
  };
  for (const auto& empty : empties) {
    watched w;
    owner o;
    o.setLogger(w.make());
    empty(o);
    // The owner is still in scope here, so the count of 1 comes from the empty replacement and not
    // from the owner's destructor.
    EXPECT_EQ(1, w.destroyed());
    EXPECT_EQ(nullptr, o.getLogger());
  }
}

TEST(CLogAble, SharedLoggerLivesUntilItsLastOwner) {
  watched w;
  boost::shared_ptr<CLog> caller(w.make());
  {
    owner a, b;
    a.setLoggerEx(caller);
    b.setLoggerEx(caller);
    EXPECT_EQ(caller.get(), a.getLogger());
    EXPECT_EQ(caller.get(), b.getLogger());
    // One share each for caller, a and b.
    EXPECT_EQ(3, caller.use_count());
  }
  EXPECT_EQ(0, w.destroyed());
  caller.reset();
  EXPECT_EQ(1, w.destroyed());
}

TEST(CLogAble, CallerLetsGoFirstOwnerKeepsTheLogger) {
  watched w;
  owner o;
  {
    boost::shared_ptr<CLog> caller(w.make());
    o.setLoggerEx(caller);
  }
  EXPECT_EQ(0, w.destroyed());
  ASSERT_NE(nullptr, o.getLogger());
  o.setLogger(nullptr);
  EXPECT_EQ(1, w.destroyed());
}

TEST(CLogAble, HandingOverTheHeldLoggerChangesNothing) {
  watched w;
  boost::shared_ptr<CLog> caller(w.make());
  owner o;
  o.setLoggerEx(caller);
  o.setLoggerEx(caller);
  // One share for caller and one for o: handing over the same logger again must not add a third.
  EXPECT_EQ(2, caller.use_count());
  // A raw pointer to the held log has to join the existing count. A second, separate count would
  // delete the log twice.
  o.setLogger(caller.get());
  EXPECT_EQ(2, caller.use_count());
  EXPECT_EQ(caller.get(), o.getLogger());

  watched sole;
  owner p;
  p.setLogger(sole.make());
  // The only share is replaced by itself. Releasing the old one before taking the new one would
  // destroy the log in between.
  p.setLogger(p.getLogger());
  EXPECT_EQ(0, sole.destroyed());
  ASSERT_NE(nullptr, p.getLogger());
  p.setLogger(nullptr);
  EXPECT_EQ(1, sole.destroyed());
}

// setLogger with a CLog that a CLogAble holds or was handed shares that
// ownership: the CLog is destroyed once, by its last owner.
TEST(CLogAble, SetLoggerSharesAnAlreadyOwnedLogger) {
  watched w;
  // Watches the log without owning it, so the use counts checked below are not affected.
  boost::weak_ptr<CLog> alive;
  {
    boost::shared_ptr<CLog> caller(w.make());
    alive = caller;
    owner first, o;
    boost::shared_ptr<CLog> none;
    first.setLoggerEx(caller);
    first.setLoggerEx(none);
    // No CLogAble holds the log at this point, only caller does. The raw pointer must still find
    // caller's count, giving 2: caller and o.
    o.setLogger(caller.get());
    EXPECT_EQ(2, caller.use_count());
  }
  EXPECT_TRUE(alive.expired());
  EXPECT_EQ(1, w.destroyed());

  {
    owner made, o;
    made.CreateLogger(L"");
    o.setLogger(made.getLogger());
    // From here o is the only owner, so the info call below would use a deleted log if setLogger
    // had not taken a real share.
    made.setLogger(nullptr);
    ASSERT_NE(nullptr, o.getLogger());
    o.getLogger()->info(std::wstring(L"still alive"));
  }

  watched twice;
  {
    owner a, b;
    CLog* log = twice.make();
    a.setLogger(log);
    // The second owner gets the same raw pointer. After a lets go the count is still 0, and it
    // becomes 1 when b leaves the scope.
    b.setLogger(log);
    EXPECT_EQ(log, b.getLogger());
    a.setLogger(nullptr);
    EXPECT_EQ(0, twice.destroyed());
  }
  EXPECT_EQ(1, twice.destroyed());
}

// A class of the application that derives from CLog and from
// enable_shared_from_this of its own: shared_from_this() works, and a
// CLogAble recognises the object once a share of it was handed over.
struct app_log : CLog, boost::enable_shared_from_this<app_log> {
  app_log() : CLog(L"") {}
};

TEST(CLogAble, ApplicationLogWithItsOwnSharedFromThis) {
  watched w;
  boost::shared_ptr<app_log> log(new app_log);
  log->add_sinker(new recording_sinker(w.seen));
  boost::shared_ptr<app_log> again = log->shared_from_this();
  EXPECT_EQ(log, again);
  // Dropped so that it does not add to the use count checked below.
  again.reset();

  {
    owner first, second;
    boost::shared_ptr<CLog> as_clog(log);
    first.setLoggerEx(as_clog);
    second.setLogger(log.get());
    EXPECT_EQ(log.get(), second.getLogger());
    // The four shares are log, as_clog, first and second. The one in second came from a raw
    // pointer and still counts with the others.
    EXPECT_EQ(4, log.use_count());
  }
  EXPECT_EQ(1, log.use_count());
  // The object's own shared_from_this must survive its time inside the CLogAble objects.
  EXPECT_EQ(log, log->shared_from_this());
  log.reset();
  EXPECT_EQ(1, w.destroyed());
}

TEST(CLogAble, SlotsActLikeTheMethods) {
  watched first, second;
  owner o;
  o.loggerProperty.setter(first.make());
  EXPECT_EQ(o.getLogger(), o.loggerProperty.getter());
  ASSERT_NE(nullptr, o.getLogger());

  CLog* next = second.make();
  o.loggerProperty.setter(next);
  // The setter takes ownership as setLogger does, so replacing the sole share destroys the first
  // log at once.
  EXPECT_EQ(1, first.destroyed());
  EXPECT_EQ(next, o.loggerProperty.getter());
}

TEST(CLogAble, CopiesShareTheLoggerAndOwnTheirSlots) {
  watched w, other;
  boost::shared_ptr<CLog> caller(w.make());
  owner original;
  original.setLoggerEx(caller);

  owner copy(original);
  EXPECT_EQ(caller.get(), copy.loggerProperty.getter());
  // The copy's slots must act on the copy. If they were still bound to the original, this call
  // would clear the original's logger.
  copy.loggerProperty.setter(nullptr);
  EXPECT_EQ(nullptr, copy.getLogger());
  EXPECT_EQ(caller.get(), original.getLogger());

  owner assigned;
  assigned.setLogger(other.make());
  assigned = original;
  // Assignment releases the log that the target held alone.
  EXPECT_EQ(1, other.destroyed());
  EXPECT_EQ(caller.get(), assigned.loggerProperty.getter());
  assigned.loggerProperty.setter(nullptr);
  EXPECT_EQ(caller.get(), original.loggerProperty.getter());

  caller.reset();
  // The copy and the assigned object were emptied through their setters, so original now holds the
  // last share.
  EXPECT_EQ(0, w.destroyed());
  original.setLogger(nullptr);
  EXPECT_EQ(1, w.destroyed());
}

}  // namespace
