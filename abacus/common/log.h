// Short helpers for the levels of the service log (mirel's log, written
// to the XML-configured file logger once mirel::InitFileLog has run).
#pragma once

#include <string_view>

namespace abacus {

void LogTrace(std::string_view text);
void LogInfo(std::string_view text);
void LogWarn(std::string_view text);
void LogError(std::string_view text);
void LogCritical(std::string_view text);

}  // namespace abacus
