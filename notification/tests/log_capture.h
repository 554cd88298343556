// Captures the service logger's lines in tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "notification/conf/log.h"

namespace notification_test {

// Installed once on the service logger; Clear() at the start of a test.
class LogCapture {
 public:
  static LogCapture& Get() {
    static LogCapture* c = [] {
      auto* cap = new LogCapture();
      notification::ServiceLogger().Add(std::make_unique<Out>(cap));
      return cap;
    }();
    return *c;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    lines_.clear();
  }
  // "[E] text" per line.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  bool Has(const std::string& text) {
    for (const auto& l : Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string All() {
    std::string out;
    for (const auto& l : Lines()) out += l + "\n";
    return out;
  }

 private:
  struct Out : platform::log::Output {
    explicit Out(LogCapture* c) : cap(c) {}
    void Write(const platform::log::Entry& e) override {
      std::lock_guard<std::mutex> l(cap->mu_);
      cap->lines_.push_back(std::string("[") + platform::log::LevelTag(e.level) + "] " + std::string(e.text));
    }
    LogCapture* cap;
  };
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace notification_test
