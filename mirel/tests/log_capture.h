// Collects the lines of the mirel service log while in scope, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mirel/utils/log.h"

namespace mirel_test {

// Installs a callback as the log output and stores each line under a mutex, since lines may come
// from other threads. Keep one capture alive at a time: the destructor sets the output to null,
// not back to an earlier one.
class LogCapture {
 public:
  struct Line {
    mirel::LogLevel level;
    std::string text;
  };

  LogCapture() {
    mirel::SetLogOutput([this](mirel::LogLevel level, std::string_view text) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, std::string(text)});
    });
  }
  ~LogCapture() { mirel::SetLogOutput(nullptr); }
  // The callback holds this object's address, so the object must not be copied.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy, so Count and Has can walk the lines without holding the lock.
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  size_t Count(mirel::LogLevel level) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.level == level;
    return n;
  }
  // Whether any line contains `part`.
  bool Has(const std::string& part) const {
    for (const auto& l : Lines())
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace mirel_test
