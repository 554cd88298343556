// Level helpers over mirel's log.
#include "abacus/common/log.h"

#include "mirel/utils/log.h"

namespace abacus {

// Each helper passes its text unchanged to mirel::Log at one fixed level, so callers in the
// service need not name mirel's levels themselves.
void LogTrace(std::string_view text) { mirel::Log(mirel::LogLevel::kTrace, text); }
void LogInfo(std::string_view text) { mirel::Log(mirel::LogLevel::kInfo, text); }
void LogWarn(std::string_view text) { mirel::Log(mirel::LogLevel::kWarn, text); }
void LogError(std::string_view text) { mirel::Log(mirel::LogLevel::kError, text); }
void LogCritical(std::string_view text) { mirel::Log(mirel::LogLevel::kCritical, text); }

}  // namespace abacus
