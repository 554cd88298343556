// The service log that the mirel helpers write to. A program plugs its own
// configured file logger in with SetLogOutput; until then lines go to
// standard error.
#pragma once

#include <functional>
#include <string_view>

namespace mirel {

// Severity, least severe first.
enum class LogLevel { kTrace = 0, kDebug, kInfo, kWarn, kError, kCritical };

// "trace", "debug", "info", "warn", "error", "critical".
const char* LogLevelName(LogLevel level);

// Receives every line, level and text without a line end. Called from any
// thread; the output must be safe for concurrent calls.
using LogOutput = std::function<void(LogLevel level, std::string_view text)>;

// Replaces the process's output. An empty function restores the default,
// which writes "YYYY-MM-DD HH:MM:SS [level] text" lines to standard error.
// Thread-safe; lines logged during the swap go to one of the two outputs.
void SetLogOutput(LogOutput output);

// Writes one line through the current output.
void Log(LogLevel level, std::string_view text);

}  // namespace mirel
