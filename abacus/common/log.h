// The service's log: mirel's log, written to the XML-configured file logger
// once InitLog has run, and short helpers for its levels.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace abacus {

// Reads the logger configuration at `path` and makes it the output of
// mirel's log (trace to critical). On failure the reason is returned and
// the output is left as it was (standard error).
[[nodiscard]] platform::Status InitLog(const std::string& path);

// Waits until the configured logger has written every accepted line.
void FlushLog();

void LogTrace(std::string_view text);
void LogInfo(std::string_view text);
void LogWarn(std::string_view text);
void LogError(std::string_view text);
void LogCritical(std::string_view text);

}  // namespace abacus
