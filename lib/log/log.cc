// The process's one output of the structured logger: level, hooks, the
// text layout and the serialised write to standard error.
#include "lib/log/log.h"
#include "platform/base/log_text.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace lib::log {
namespace {

// Turns a logging call that passed the level test into one line on standard error. The operands
// become a message, the logger's fields are copied and given the source, the hooks that name the
// level see that entry, and only then is the line laid out and written. Level, hooks and the
// terminal test sit in one object shared by the process; the level is atomic so filtering takes no
// lock, while the mutex covers the hook list and the writes.
struct Output {
  std::atomic<int> level{static_cast<int>(kDefaultLogLevel)};
  platform::Mutex mu;
  std::vector<std::shared_ptr<Hook>> hooks GUARDED_BY(mu);
  bool colour = isatty(STDERR_FILENO) == 1;
};

Output& output() {
  static Output* out = new Output();  // never destroyed: logging works during exit
  return *out;
}

bool needsQuoting(std::string_view text) {
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  // Empty text needs no quotes, so an empty message prints as a bare msg= part.
  return false;
}

void appendValue(std::string* out, std::string_view text) {
  if (needsQuoting(text)) {
    osvik::log::AppendQuoted(out, text, false);
  } else {
    out->append(text);
  }
}

std::string timestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

const char* colourOf(Level level) {
  switch (level) {
    case Level::kDebug:
    case Level::kTrace: return "\x1b[37m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kInfo: return "\x1b[36m";
    default: return "\x1b[31m";
  }
}

std::string formatLine(const Entry& e, bool colour) {
  std::string line;
  line.reserve(96 + e.message.size());
  std::string stamp = timestamp(e.time);
  if (colour) {
    std::string upper = LevelName(e.level);
    // Level names are all lower-case letters, which this arithmetic relies on; "warning" becomes
    // "WARNING" and is then cut to "WARN".
    for (auto& c : upper) c = static_cast<char>(c - 'a' + 'A');
    line.append(colourOf(e.level)).append(upper.substr(0, 4)).append("\x1b[0m[");
    line.append(stamp).append("] ");
    platform::AppendLogSafe(&line, e.message);  // one record, one line
    // Pads short messages so the fields line up: a message of 4 bytes gets 40 blanks, one of 44 or
    // more none.
    if (e.message.size() < 44) line.append(44 - e.message.size(), ' ');
    for (const auto& [k, v] : e.fields) {
      line.append(" ").append(colourOf(e.level)).append(k).append("\x1b[0m=");
      appendValue(&line, v);
    }
  } else {
    line.append("time=");
    appendValue(&line, stamp);
    line.append(" level=").append(LevelName(e.level)).append(" msg=");
    appendValue(&line, e.message);
    for (const auto& [k, v] : e.fields) {
      line.append(" ").append(k).append("=");
      appendValue(&line, v);
    }
  }
  line.push_back('\n');
  return line;
}

// Loops because write may take only part of the data. An interrupted call is retried; any other
// error drops the rest.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string sourceOf(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (file.empty()) return "<\?\?\?>:1";
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return std::string(file) + ":" + std::to_string(where.line());
}

}  // namespace

const char* LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarn: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

platform::Result<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const std::pair<const char*, Level> kNames[] = {
      {"panic", Level::kPanic},  {"fatal", Level::kFatal}, {"error", Level::kError}, {"warn", Level::kWarn},
      {"warning", Level::kWarn}, {"info", Level::kInfo},   {"debug", Level::kDebug}, {"trace", Level::kTrace}};
  for (const auto& [n, l] : kNames) {
    if (lower == n) return l;
  }
  std::string msg = "not a valid log level: ";
  osvik::log::AppendQuoted(&msg, name, false);
  return platform::Status(platform::Code::kInvalid, msg);
}

// Starts with an empty map rather than null, as fields_ is dereferenced without a check.
Logger::Logger() : fields_(std::make_shared<const Fields>()) {}

Logger Logger::withField(std::string key, std::string value) const {
  // Copies the map before changing it, because other loggers may share the old one and read it
  // without a lock.
  auto next = std::make_shared<Fields>(*fields_);
  (*next)[std::move(key)] = std::move(value);
  return Logger(std::move(next));
}

void Logger::AddHook(std::shared_ptr<Hook> hook) const {
  // write calls the listed hooks without a null check, so null is kept out here.
  if (!hook) return;
  Output& out = output();
  platform::MutexLock lock(out.mu);
  out.hooks.push_back(std::move(hook));
}

platform::Status Logger::SetLevel(std::string_view name) const { return log::SetLevel(name); }

platform::Status Logger::SetFormat(std::string_view) const { return platform::Status::Ok(); }

// Lower numbers are more severe: with the level at info (4), a warning (3) passes and debug (5)
// does not.
bool Logger::Enabled(Level level) { return static_cast<int>(level) <= output().level.load(std::memory_order_relaxed); }

void Logger::print(Level level, bool ln, const Operand& first,
                   std::initializer_list<osvik::log::fmt_internal::Arg> rest) const {
  std::vector<osvik::log::fmt_internal::Arg> args;
  args.reserve(rest.size() + 1);
  args.push_back(first.arg());
  args.insert(args.end(), rest.begin(), rest.end());
  std::string msg;
  osvik::log::fmt_internal::VPrint(&msg, args, ln);
  // formatLine ends the line itself, so one newline at the end of the message is dropped.
  if (ln && !msg.empty() && msg.back() == '\n') msg.pop_back();
  write(level, std::move(msg), first.where());
}

void Logger::write(Level level, std::string message, const std::source_location& where) const {
  Entry e;
  e.time = std::chrono::system_clock::now();
  e.level = level;
  e.message = std::move(message);
  e.fields = *fields_;
  // Set after the copy, so it replaces a field of the same key given through With.
  e.fields["source"] = sourceOf(where);

  Output& out = output();
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    platform::MutexLock lock(out.mu);
    // The copy lets hooks run without the mutex, so a hook may itself log or add a hook without
    // blocking on it; the shared pointers keep each hook alive meanwhile.
    hooks = out.hooks;
  }
  for (const auto& h : hooks) {
    bool wants = false;
    for (Level l : h->Levels()) wants = wants || l == level;
    if (!wants) continue;
    platform::Status st = h->Fire(e);
    if (!st.ok()) {
      platform::MutexLock lock(out.mu);
      writeAll(STDERR_FILENO, "Failed to fire hook: " + st.message() + "\n");
    }
  }
  std::string line = formatLine(e, out.colour);
  {
    platform::MutexLock lock(out.mu);
    writeAll(STDERR_FILENO, line);
  }
  // Covers panic (0) and fatal (1). _Exit runs no exit handlers or static destructors; the line
  // went through write, not stdio, so it needs no flush.
  if (level <= Level::kFatal) std::_Exit(1);
}

const Logger& Base() {
  // Never destroyed, so code running during exit can still log through it.
  static const Logger* base = new Logger();
  return *base;
}

platform::Status SetLevel(std::string_view name) {
  auto level = ParseLevel(name);
  if (!level.ok()) return level.status();
  output().level.store(static_cast<int>(*level), std::memory_order_relaxed);
  return platform::Status::Ok();
}

}  // namespace lib::log
