// The logger: stamps each line and hands it to every output in order.
#include "platform/log/log.h"

namespace platform::log {

const char* LevelTag(Level level) {
  static const char* const kTags[] = {"M", "A", "C", "E", "W", "N", "I", "D"};
  int i = static_cast<int>(level);
  return i >= 0 && i <= 7 ? kTags[i] : "D";
}

Level LevelFromInt(int level) { return level >= 0 && level <= 7 ? static_cast<Level>(level) : Level::kDebug; }

void Logger::Add(std::unique_ptr<Output> output) {
  platform::MutexLock lock(mu_);
  outputs_.push_back(std::move(output));
}

void Logger::Log(Level level, std::string_view text) {
  Entry e{level, clock_ ? clock_() : std::chrono::system_clock::now(), text};
  platform::MutexLock lock(mu_);
  for (auto& o : outputs_) o->Write(e);
}

}  // namespace platform::log
