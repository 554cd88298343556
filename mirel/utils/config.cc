// Config over the platform INI reader.
#include "mirel/utils/config.h"

#include <mutex>

#include "mirel/utils/files.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace mirel {
namespace {

platform::Mutex& configMu() {
  static platform::Mutex mu;
  return mu;
}
std::shared_ptr<const Config>& defaultConfig() REQUIRES(configMu()) {
  static std::shared_ptr<const Config> c;
  return c;
}

}  // namespace

platform::Result<platform::ini::Document> Config::Load() const {
  if (!FileIsExist(profile_)) {
    return platform::Status(platform::Code::kNotFound, "文件不存在: " + profile_);
  }
  // Optional source: a file that vanished since the check reads as empty.
  return platform::ini::Load({platform::ini::Source{profile_, false}});
}

void MakeDefaultConfig(std::shared_ptr<const Config> config) {
  if (!config) return;
  platform::MutexLock lock(configMu());
  defaultConfig() = std::move(config);
}

std::shared_ptr<const Config> DefaultConfig() {
  platform::MutexLock lock(configMu());
  return defaultConfig();
}

}  // namespace mirel
