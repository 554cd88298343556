// The XML-configured file logger as the output of the service log, for
// the programs that log to files of their operators' choosing (the
// statistics job, the data query service).
#pragma once

#include <string>

#include "platform/base/result.h"

namespace mirel {

// Reads the logger configuration at `path` (osvik/utils/log/xml_log.h) and
// makes it the output of Log (trace to critical). On failure the reason is
// returned and the output is left as it was. Thread-safe.
[[nodiscard]] platform::Status InitFileLog(const std::string& path);

// Waits until the configured logger has written every accepted line;
// nothing before InitFileLog succeeded.
void FlushFileLog();

}  // namespace mirel
