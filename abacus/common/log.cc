// Plugging the XML-configured logger into mirel's log.
#include "abacus/common/log.h"

#include <memory>
#include <mutex>

#include "mirel/utils/log.h"
#include "osvik/utils/log/xml_log.h"

namespace abacus {
namespace {

int osvikLevel(mirel::LogLevel level) {
  switch (level) {
    case mirel::LogLevel::kTrace: return osvik::log::kTrace;
    case mirel::LogLevel::kDebug: return osvik::log::kDebug;
    case mirel::LogLevel::kInfo: return osvik::log::kInfo;
    case mirel::LogLevel::kWarn: return osvik::log::kWarning;
    case mirel::LogLevel::kError: return osvik::log::kError;
    case mirel::LogLevel::kCritical: return osvik::log::kCritical;
  }
  return osvik::log::kInfo;
}

std::mutex logMu;
std::shared_ptr<osvik::log::Logger> logger;  // guarded by logMu

}  // namespace

platform::Status InitLog(const std::string& path) {
  auto log = osvik::log::ReadXmlLogger(path);
  if (!log.ok()) return log.status();
  std::shared_ptr<osvik::log::Logger> l = *log;
  {
    std::lock_guard lock(logMu);
    logger = l;
  }
  mirel::SetLogOutput([l](mirel::LogLevel level, std::string_view text) {
    int lv = osvikLevel(level);
    if (l->Enabled(lv)) l->Deliver(lv, osvik::log::Where(), text);
  });
  return {};
}

void FlushLog() {
  std::shared_ptr<osvik::log::Logger> l;
  {
    std::lock_guard lock(logMu);
    l = logger;
  }
  if (l) l->Flush();
}

void LogTrace(std::string_view text) { mirel::Log(mirel::LogLevel::kTrace, text); }
void LogInfo(std::string_view text) { mirel::Log(mirel::LogLevel::kInfo, text); }
void LogWarn(std::string_view text) { mirel::Log(mirel::LogLevel::kWarn, text); }
void LogError(std::string_view text) { mirel::Log(mirel::LogLevel::kError, text); }
void LogCritical(std::string_view text) { mirel::Log(mirel::LogLevel::kCritical, text); }

}  // namespace abacus
