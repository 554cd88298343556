// Logger: level filter, ordered outputs under one mutex, the default logger.
#include "osvik/utils/log/log.h"

#include <charconv>
#include <cstdlib>

#include "osvik/utils/log/log_mux.h"

namespace osvik::log {
namespace {

// Names levels and passes formatted messages to a logger's outputs. Err filters by level itself,
// while Deliver expects its caller to have done so. The output list is shared between threads:
// adding, delivering and flushing all take mu_, so the list cannot change during a walk. The table
// is indexed by level, so its order must match the constants 0 to 7.
constexpr std::string_view kLevelNames[] = {"EMERG",   "ALERT",  "CRITICAL", "ERROR",
                                            "WARNING", "NOTICE", "INFO",     "DEBUG"};

}  // namespace

void AppendLevelName(std::string* out, int level) {
  if (level >= 0 && level <= kDebug) {
    out->append(kLevelNames[level]);
    return;
  }
  char num[16];
  auto end = std::to_chars(num, num + sizeof num, level).ptr;
  out->append("LEVEL").append(num, end);
}

std::string LevelName(int level) {
  std::string s;
  AppendLevelName(&s, level);
  return s;
}

Logger::Logger(int level, std::vector<std::shared_ptr<Muxer>> muxers) : level_(level) {
  for (auto& m : muxers) {
    // Dropping nulls here and in AddMuxer lets Deliver and Flush dereference every entry untested.
    if (m) muxers_.push_back(std::move(m));
  }
}

void Logger::AddMuxer(std::shared_ptr<Muxer> muxer) {
  if (!muxer) return;
  platform::MutexLock lock(mu_);
  muxers_.push_back(std::move(muxer));
}

void Logger::Err(int level, const Where& where, const platform::Status& err) {
  if (err.ok() || !Enabled(level)) return;
  Deliver(level, where, err.message());
}

void Logger::Deliver(int level, const Where& where, std::string_view text) {
  platform::MutexLock lock(mu_);
  for (const auto& m : muxers_) {
    (void)m->Output(level, where, text);  // one failing output must not stop the others
  }
}

void Logger::Flush() {
  platform::MutexLock lock(mu_);
  for (const auto& m : muxers_) m->Flush();
}

void Logger::Exit() {
  // Must come before _Exit, which runs no destructors that could still write queued lines.
  Flush();
  std::_Exit(1);
}

Logger& Std() {
  static Logger* const std_logger = new Logger(kDebug, {std::make_shared<LogMux>(StderrWriter(), "", kStdFlags)});
  return *std_logger;
}

}  // namespace osvik::log
