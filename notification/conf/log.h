// The service's process-wide logger: the console output from the start,
// the file output once the settings file has been read.
#pragma once

#include <string_view>

#include "platform/log/log.h"

namespace notification {

using platform::log::Level;

// Built on first use with the console output. Thread-safe.
platform::log::Logger& ServiceLogger();
inline void Log(Level level, std::string_view text) { ServiceLogger().Log(level, text); }

}  // namespace notification
