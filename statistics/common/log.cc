// The job's log helpers over mirel's log and its file logger.
#include "statistics/common/log.h"

#include "mirel/utils/file_log.h"
#include "mirel/utils/log.h"

namespace statistics {

// Forwards the job's logging to mirel: InitLog() and FlushLog() work on the file logger, while the
// Log functions hand their text on unchanged, each at one fixed level, so callers need not name a
// level.
platform::Status InitLog(const std::string& path) { return mirel::InitFileLog(path); }

void FlushLog() { mirel::FlushFileLog(); }

void LogTrace(std::string_view text) { mirel::Log(mirel::LogLevel::kTrace, text); }
void LogInfo(std::string_view text) { mirel::Log(mirel::LogLevel::kInfo, text); }
void LogWarn(std::string_view text) { mirel::Log(mirel::LogLevel::kWarn, text); }
void LogError(std::string_view text) { mirel::Log(mirel::LogLevel::kError, text); }
void LogCritical(std::string_view text) { mirel::Log(mirel::LogLevel::kCritical, text); }

}  // namespace statistics
