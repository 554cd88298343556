// The error reporter of the mirel helpers: an error's text with the place
// of the check, and the stack of the calling thread, on the service log.
#pragma once

#include <source_location>
#include <string>

#include "platform/base/result.h"

namespace mirel {

// Modes of CheckErr.
inline constexpr int kCheckStop = 1;  // report, then the caller must stop
inline constexpr int kCheckLog = 2;   // report and go on

// Does nothing and returns false when `err` is ok. Otherwise builds
// "<message> -- <source path>:<line>" from the place that called CheckErr:
//  - kCheckStop and kCheckLog write that text and then StackTrace(false) at
//    critical level. With kCheckStop the caller is expected to return the
//    error at once (nothing is thrown: errors travel as values here).
//  - any other mode writes the text at info level only.
// Returns true when an error was reported. Thread-safe.
bool CheckErr(const platform::Status& err, int mode, std::source_location where = std::source_location::current());

// The call stack of the calling thread, one frame a line, innermost first,
// with C++ names demangled. The frame buffer grows until the whole stack
// fits, so a deep stack comes back complete and with no filler. Stacks of
// other threads cannot be collected in-process; `all` adds the number of
// other threads of the process as a last line.
std::string StackTrace(bool all);

}  // namespace mirel
