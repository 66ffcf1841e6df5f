#ifndef NOLT_NOLT_H_
#define NOLT_NOLT_H_

// The whole public interface of nolt.
#include <nolt/clog.h>
#include <nolt/clogable.h>
#include <nolt/export.h>
#include <nolt/filesinker.h>
#include <nolt/global_logger.h>
#include <nolt/lines.h>
#include <nolt/logger.h>
#include <nolt/property.h>

#endif  // NOLT_NOLT_H_
