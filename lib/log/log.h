// The structured logger of the administration back ends: a message plus
// named fields, every line carrying "source" = base name:line of the code
// that logged. All loggers of a process share one output on standard error,
// one level and one set of hooks.
//
// Line layout: time="2026-12-14 16:59:16" level=info msg=x source="c.cc:42"
// user=7 -- time, level and message first, then the fields by key, values
// quoted (with escapes) when they hold anything but letters, digits and
// -._/@^+. On a terminal the level is coloured instead:
// "INFO[2026-12-14 16:59:16] x   source=c.cc:42". Times are local.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "osvik/utils/log/format.h"
#include "platform/base/result.h"

namespace lib::log {

// Most severe first; a line is written when its level is <= the level set.
enum class Level : int { kPanic = 0, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

// The level of a fresh process: debug.
inline constexpr Level kDefaultLogLevel = Level::kDebug;

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
const char* LevelName(Level level);
// Case-insensitive; "warn" and "warning" both name kWarn. kInvalid for any
// other name ("not a valid log level: \"verbose\"").
[[nodiscard]] platform::Result<Level> ParseLevel(std::string_view name);

// Field values rendered as text (%v), by key.
using Fields = std::map<std::string, std::string>;

// One line as hooks see it; `fields` includes "source".
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  Fields fields;
};

// Runs for every line of the levels it names, from whichever Logger, before
// the line is written, on the logging thread. A failure is reported on
// standard error ("Failed to fire hook: ...") and the line is still written.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  [[nodiscard]] virtual platform::Status Fire(const Entry& entry) = 0;
};

// The first operand of a logging call; it also records the caller's place.
// Refers to the caller's object for the duration of the call.
class Operand {
 public:
  template <class T>
  Operand(const T& value, std::source_location where = std::source_location::current())  // NOLINT
      : arg_(osvik::log::fmt_internal::MakeArg(value)), where_(where) {}
  const osvik::log::fmt_internal::Arg& arg() const { return arg_; }
  const std::source_location& where() const { return where_; }

 private:
  osvik::log::fmt_internal::Arg arg_;
  std::source_location where_;
};

// The format text of a ...f call, with the caller's place.
class Format {
 public:
  Format(const char* text, std::source_location where = std::source_location::current())  // NOLINT
      : text_(text), where_(where) {}
  Format(std::string_view text, std::source_location where = std::source_location::current())  // NOLINT
      : text_(text), where_(where) {}
  Format(const std::string& text, std::source_location where = std::source_location::current())  // NOLINT
      : text_(text), where_(where) {}
  std::string_view text() const { return text_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string_view text_;
  std::source_location where_;
};

// A set of fields over the process's output. A cheap value; copies share
// the fields, which never change. Thread-safe.
//
// Foo(operands...) joins the operands' default forms with a blank between
// two operands when neither is text; Fooln puts a blank between every two;
// Foof formats with printf verbs (osvik/utils/log/format.h). Operands of a
// line whose level is filtered out are not formatted. Fatal* write their
// line and end the process with status 1.
class Logger {
 public:
  Logger();  // no fields

  // A new logger with this one's fields plus key = value (%v); a later
  // value replaces an earlier one of the same key. *this is unchanged.
  template <class T>
  [[nodiscard]] Logger With(std::string key, const T& value) const {
    std::string text;
    osvik::log::Appendf(&text, "%v", value);
    return withField(std::move(key), std::move(text));
  }
  const Fields& fields() const { return *fields_; }

  // Adds a hook to the process's output (every Logger uses it).
  void AddHook(std::shared_ptr<Hook> hook) const;
  // Sets the process-wide level by name; a bad name changes nothing.
  [[nodiscard]] platform::Status SetLevel(std::string_view name) const;
  // Accepted for compatibility; does nothing.
  [[nodiscard]] platform::Status SetFormat(std::string_view name) const;

#define LIB_LOG_LEVEL_METHODS(Name, lvl)                                                      \
  template <class... A>                                                                       \
  void Name(const Operand& first, const A&... rest) const {                                   \
    if (Enabled(lvl)) print(lvl, false, first, {osvik::log::fmt_internal::MakeArg(rest)...}); \
  }                                                                                           \
  void Name(std::source_location where = std::source_location::current()) const {             \
    if (Enabled(lvl)) write(lvl, std::string(), where);                                       \
  }                                                                                           \
  template <class... A>                                                                       \
  void Name##ln(const Operand& first, const A&... rest) const {                               \
    if (Enabled(lvl)) print(lvl, true, first, {osvik::log::fmt_internal::MakeArg(rest)...});  \
  }                                                                                           \
  void Name##ln(std::source_location where = std::source_location::current()) const {         \
    if (Enabled(lvl)) write(lvl, std::string(), where);                                       \
  }                                                                                           \
  template <class... A>                                                                       \
  void Name##f(const Format& format, const A&... args) const {                                \
    if (!Enabled(lvl)) return;                                                                \
    std::string msg;                                                                          \
    osvik::log::Appendf(&msg, format.text(), args...);                                        \
    write(lvl, std::move(msg), format.where());                                               \
  }

  LIB_LOG_LEVEL_METHODS(Debug, Level::kDebug)
  LIB_LOG_LEVEL_METHODS(Info, Level::kInfo)
  LIB_LOG_LEVEL_METHODS(Warn, Level::kWarn)
  LIB_LOG_LEVEL_METHODS(Error, Level::kError)
  LIB_LOG_LEVEL_METHODS(Fatal, Level::kFatal)
#undef LIB_LOG_LEVEL_METHODS

  // Whether a line of `level` would be written now.
  static bool Enabled(Level level);

 private:
  explicit Logger(std::shared_ptr<const Fields> fields) : fields_(std::move(fields)) {}
  Logger withField(std::string key, std::string value) const;
  void print(Level level, bool ln, const Operand& first,
             std::initializer_list<osvik::log::fmt_internal::Arg> rest) const;
  // Adds "source", runs the hooks, writes the line; exits after kFatal.
  void write(Level level, std::string message, const std::source_location& where) const;

  std::shared_ptr<const Fields> fields_;
};

// The logger with no fields that the package functions use.
const Logger& Base();

// Errorln on Base(); "source" names the caller of this function.
template <class... A>
void Errorln(const Operand& first, const A&... rest) {
  Base().Errorln(first, rest...);
}

// Sets the process-wide level (see Logger::SetLevel).
[[nodiscard]] platform::Status SetLevel(std::string_view name);

}  // namespace lib::log
