// The header both outputs put before a message: an optional prefix, the
// local date and time, and the base name and line of the logging statement.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace osvik::log {

// Header flag bits.
inline constexpr int kFlagDate = 1;        // 2026/03/05 + blank
inline constexpr int kFlagTime = 2;        // 07:04:09 + blank
inline constexpr int kFlagShortFile = 16;  // log.cc:88: + blank
inline constexpr int kStdFlags = kFlagDate | kFlagTime | kFlagShortFile;

// Appends prefix, then the parts `flags` asks for. Date and time are the
// local time now; an unknown position prints "???:0: ".
void AppendLineHeader(std::string* out, std::string_view prefix, int flags, const std::source_location& where);

// Appends text with its control characters escaped (platform::LogSafe), so
// that one record is one line, then a newline. The one newline text may
// end with is the line's end, not escaped.
void AppendLineText(std::string* out, std::string_view text);

// Writes "<date> <time> text" as one line on standard error: the plain
// line logger, without level or position.
void WritePlainLine(std::string_view text);

}  // namespace osvik::log
