// The process-wide logger instance.
#include "notification/conf/log.h"

#include <memory>

namespace notification {

// Builds one logger on the first call and never deletes it, so destructors at exit can still log.
platform::log::Logger& ServiceLogger() {
  static platform::log::Logger* logger = [] {
    auto* l = new platform::log::Logger();
    l->Add(std::make_unique<platform::log::ConsoleOutput>());
    return l;
  }();
  return *logger;
}

}  // namespace notification
