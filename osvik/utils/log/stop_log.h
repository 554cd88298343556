// The lines of a service's orderly stop, written through the process's
// default logger.
#pragma once

#include "platform/base/orderly_stop.h"

namespace osvik::log {

// Steps at info level, failures at error level; flushes the default
// logger before an overrun ends the process.
platform::StopLog StopLog();

}  // namespace osvik::log
