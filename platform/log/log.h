// A levelled logger with an ordered list of outputs: the console, which
// shows every line, and a file that is rotated by day, line count or size
// and keeps its rotated files for a number of days.
//
//   platform::log::Logger logger;
//   logger.Add(std::make_unique<platform::log::ConsoleOutput>());
//   auto file = platform::log::FileOutput::Open({.path = "/var/log/x.log"});
//   if (file.ok()) logger.Add(std::move(*file));
//   logger.Log(platform::log::Level::kError, "something failed");
//
// Levels are syslog's: a lower number is more severe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"

namespace platform::log {

enum class Level : int {
  kEmergency = 0,
  kAlert = 1,
  kCritical = 2,
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

// "M", "A", "C", "E", "W", "N", "I", "D".
const char* LevelTag(Level level);
// 0-7 to a level; anything else to kDebug.
Level LevelFromInt(int level);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One line as the outputs receive it. `text` is valid during Write only.
struct Entry {
  Level level;
  std::chrono::system_clock::time_point time;
  std::string_view text;
};

// "2026/12/16 08:00:00.123 [E] text" in local time, without a line end.
std::string FormatLine(const Entry& entry);

// Where lines go. Write is called under the logger's lock, one line at a
// time, so an output needs no lock of its own.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(const Entry& entry) = 0;
};

// Standard error, every level.
class ConsoleOutput final : public Output {
 public:
  void Write(const Entry& entry) override;
};

struct FileOptions {
  std::string path;             // the current file; rotated files lie beside it
  Level level = Level::kDebug;  // lines at or below it are written
  bool daily = true;            // a new file when the local date changes
  int max_days = 7;             // rotated files older than this are removed (0: kept)
  int64_t max_lines = 0;        // a new file after this many lines (0: no limit)
  int64_t max_size = 0;         // a new file before passing this many bytes (0: no limit)
};

// A log file, appended to; the date, line count and size of each line's
// entry decide rotation (a line never goes into a file of another day). A
// rotated file is renamed to
// "<stem>.<YYYY-MM-DD>.<NNN><ext>" beside it (the date the file was
// started, NNN counting from 001), e.g. "svc.2026-12-16.001.log" for
// "svc.log". A write or rotation failure is reported once on standard
// error and the line is dropped; the next line tries again.
class FileOutput final : public Output {
 public:
  // Opens the file, creating it; its directory must exist. kIo when it
  // cannot be opened, kInvalid for an empty path.
  static Result<std::unique_ptr<FileOutput>> Open(FileOptions options);
  ~FileOutput() override;
  void Write(const Entry& entry) override;

 private:
  explicit FileOutput(FileOptions options);
  Status open();
  // Renames the current file aside and starts a new one dated t.
  void rotate(std::chrono::system_clock::time_point t);
  // Removes rotated files last written max_days before t.
  void removeOld(std::chrono::system_clock::time_point t);

  FileOptions options_;
  int fd_ = -1;
  int64_t lines_ = 0;
  int64_t size_ = 0;
  std::string day_;  // local date the current file was started, YYYY-MM-DD
  bool reported_ = false;
};

// Thread-safe: any thread may Log; outputs are added before logging starts
// (REQUIRES).
class Logger {
 public:
  explicit Logger(Clock clock = {}) : clock_(std::move(clock)) {}
  void Add(std::unique_ptr<Output> output);
  void Log(Level level, std::string_view text);

 private:
  Clock clock_;
  platform::Mutex mu_;
  std::vector<std::unique_ptr<Output>> outputs_ GUARDED_BY(mu_);  // while logging
};

}  // namespace platform::log
