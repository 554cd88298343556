// The orderly stop's log lines on the default logger.
#include "osvik/utils/log/stop_log.h"

#include "osvik/utils/log/log.h"

namespace osvik::log {

platform::StopLog StopLog() {
  platform::StopLog log;
  log.info = [](const std::string& line) { OSVIK_INFOF("%s\n", line); };
  log.error = [](const std::string& line) { OSVIK_ERRORF("%s\n", line); };
  log.flush = [] { Std().Flush(); };
  return log;
}

}  // namespace osvik::log
