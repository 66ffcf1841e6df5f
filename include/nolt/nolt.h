#ifndef NOLT_NOLT_H_
#define NOLT_NOLT_H_

// The whole public interface of nolt. Two ways in:
//  - the process-wide logger: nolt::nolt_init and nolt::nolt_status
//    (global_logger.h), the line builders nolt_string and
//    nolt_add_featureinfo (lines.h), and the call operator of
//    boost::detail::thread::singleton<nolt::logger>::instance();
//  - CLog, a logger with a log file of its own and one method per level
//    (clog.h), and CLogAble, a base class that holds a shared CLog
//    (clogable.h).
// Either takes further sinkers with add_sinker(), such as syslogsinker
// (syslogsinker.h), which sends each line to a syslog daemon or collector.
#include <nolt/clog.h>
#include <nolt/clogable.h>
#include <nolt/consolesinker.h>
#include <nolt/export.h>
#include <nolt/filesinker.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>
#include <nolt/logger.h>
#include <nolt/property.h>
#include <nolt/status.h>
#include <nolt/syslogsinker.h>
#include <nolt/version.h>

#endif  // NOLT_NOLT_H_
