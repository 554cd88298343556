// Plugging the XML-configured logger into the service log.
#include "mirel/utils/file_log.h"

#include <memory>
#include <mutex>

#include "mirel/utils/log.h"
#include "osvik/utils/log/xml_log.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace mirel {
namespace {

// Loads a logger from its XML configuration and routes the service log into it, translating levels
// on the way. InitFileLog keeps one reference in `logger` for FlushFileLog and another inside the
// output callback, so logging a line does not need logMu.
int osvikLevel(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return osvik::log::kTrace;
    case LogLevel::kDebug: return osvik::log::kDebug;
    case LogLevel::kInfo: return osvik::log::kInfo;
    case LogLevel::kWarn: return osvik::log::kWarning;
    case LogLevel::kError: return osvik::log::kError;
    case LogLevel::kCritical: return osvik::log::kCritical;
  }
  return osvik::log::kInfo;
}

platform::Mutex logMu;
std::shared_ptr<osvik::log::Logger> logger GUARDED_BY(logMu);

}  // namespace

platform::Status InitFileLog(const std::string& path) {
  // Reading comes first, so a bad configuration leaves the current logger and output in place.
  auto log = osvik::log::ReadXmlLogger(path);
  if (!log.ok()) return log.status();
  std::shared_ptr<osvik::log::Logger> l = *log;
  {
    platform::MutexLock lock(logMu);
    logger = l;
  }
  SetLogOutput([l](LogLevel level, std::string_view text) {
    int lv = osvikLevel(level);
    if (l->Enabled(lv)) l->Deliver(lv, osvik::log::Where(), text);
  });
  return {};
}

void FlushFileLog() {
  std::shared_ptr<osvik::log::Logger> l;
  {
    platform::MutexLock lock(logMu);
    // Copied under the lock and flushed outside it, so a slow flush does not block InitFileLog.
    l = logger;
  }
  if (l) l->Flush();
}

}  // namespace mirel
