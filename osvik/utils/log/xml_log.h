// A logger configured by an XML file, for the programs that log to files of
// their operators' choosing (the zone's external scheduler, the statistics
// job, the data query service):
//
//   <logger level="info">                 level: 0-8 or a name (default debug)
//     <file path="/var/log/job.log"/>       appended to, created 0640; one or more
//     <stderr/>                             optional
//   </logger>
//
// Level names: EMERG, ALERT, CRITICAL, ERROR, WARNING (or WARN), NOTICE,
// INFO, DEBUG and TRACE, in any case. TRACE is level 8, below DEBUG: a
// logger at "debug" drops trace lines, one at "trace" writes them. Lines
// read "<date> <time> [<file>:<line>: ][LEVEL] text"; the position is left
// out for lines that carry none. With no output element the lines go to
// standard error.
#pragma once

#include <memory>
#include <string>

#include "osvik/utils/log/log.h"
#include "platform/base/result.h"

namespace osvik::log {

// The level below kDebug, written as "TRACE" by the XML logger's outputs.
inline constexpr int kTrace = 8;

// The configured logger. kNotFound / kInvalid / kIo for a file that is
// missing, is no such XML, or names an output that cannot be opened.
[[nodiscard]] platform::Result<std::shared_ptr<Logger>> ReadXmlLogger(const std::string& path);

// A logger at kDebug writing to standard error in the XML logger's line
// form: what a program logs to when its configuration cannot be read.
std::shared_ptr<Logger> StderrXmlLogger();

}  // namespace osvik::log
