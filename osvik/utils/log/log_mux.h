// The stream output of the logger: each message becomes one line
// "<prefix><date> <time> <file>:<line>: [LEVEL] text" written in one call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "osvik/utils/log/line.h"
#include "osvik/utils/log/log.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace osvik::log {

// Where a LogMux writes. Write gets one whole line and writes all of it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual platform::Status Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own, retrying short writes.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  platform::Status Write(std::string_view data) override;

 private:
  int fd_;
};

class LogMux : public Muxer {
 public:
  // A non-empty prefix gets one blank appended. flags: the kFlag* bits.
  // REQUIRES: writer is not null.
  LogMux(std::shared_ptr<Writer> writer, std::string_view prefix, int flags);

  // Writes "[" LevelName "] " and the text after the header; returns the
  // writer's error.
  platform::Status Output(int level, const Where& where, std::string_view text) override;

 private:
  std::shared_ptr<Writer> writer_;
  std::string prefix_;
  int flags_;
  platform::Mutex mu_;               // one line at a time, also when shared by loggers
  std::string buf_ GUARDED_BY(mu_);  // reused line buffer
};

// NewLogMux as the services call it.
inline std::shared_ptr<LogMux> NewLogMux(std::shared_ptr<Writer> writer, std::string_view prefix, int flags) {
  return std::make_shared<LogMux>(std::move(writer), prefix, flags);
}

// A writer on standard error.
std::shared_ptr<Writer> StderrWriter();

}  // namespace osvik::log
