#include "platform/log/log.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/temp_dir.h"

namespace platform::log {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;
using testing_util::TempDir;

// A clock the test moves.
struct FakeClock {
  system_clock::time_point t = system_clock::now();
  Clock fn() {
    return [this] { return t; };
  }
};

std::set<std::string> files(const TempDir& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.insert(e.path().filename().string());
  return out;
}

int countLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string day(system_clock::time_point t) {
  time_t s = system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Catches: a logged value with CR LF writing a second, forged line into
// the log file (a mail recipient "a@x.test\r\nBcc: b@y.test").
TEST(FormatLine, ControlCharactersStayOnOneLine) {
  std::string line = FormatLine({Level::kError, system_clock::now(), "rcpt a@x.test\r\nBcc: b@y.test\x07\n"});
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_NE(line.find("[E] rcpt a@x.test\\r\\nBcc: b@y.test\\x07"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "\\x07") << line;
}

// Catches: lines above the file's level written, or the level tag wrong.
TEST(FileOutput, WritesLinesAtOrBelowItsLevel) {
  TempDir dir;
  Logger logger;
  auto f = FileOutput::Open({.path = dir.File("svc.log"), .level = Level::kError});
  ASSERT_TRUE(f.ok()) << f.status().ToString();
  logger.Add(std::move(*f));
  logger.Log(Level::kCritical, "critical one");
  logger.Log(Level::kError, "error one");
  logger.Log(Level::kWarning, "warning one");
  logger.Log(Level::kDebug, "debug one");
  std::string text = TempDir::Read(dir.File("svc.log"));
  EXPECT_EQ(countLines(text), 2) << text;
  EXPECT_NE(text.find("[C] critical one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[E] error one\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}

TEST(FormatLine, DateTimeMillisecondsAndTag) {
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = 8;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto t = system_clock::from_time_t(mktime(&tm)) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatLine({Level::kNotice, t, "hello"}), "2026/12/16 08:05:09.007 [N] hello");
}

// Catches: a line limit that lets the file grow past it, or rotated files
// that overwrite each other.
TEST(FileOutput, RotatesAfterMaxLines) {
  TempDir dir;
  FakeClock clock;
  Logger logger(clock.fn());
  auto f = FileOutput::Open({.path = dir.File("svc.log"), .daily = false, .max_lines = 3});
  ASSERT_TRUE(f.ok());
  logger.Add(std::move(*f));
  for (int i = 0; i < 7; ++i) logger.Log(Level::kInfo, "line " + std::to_string(i));
  const std::string d = day(clock.t);
  EXPECT_EQ(files(dir), (std::set<std::string>{"svc.log", "svc." + d + ".001.log", "svc." + d + ".002.log"}));
  EXPECT_EQ(countLines(TempDir::Read(dir.File("svc." + d + ".001.log"))), 3);
  EXPECT_EQ(countLines(TempDir::Read(dir.File("svc." + d + ".002.log"))), 3);
  std::string cur = TempDir::Read(dir.File("svc.log"));
  EXPECT_EQ(countLines(cur), 1);
  EXPECT_NE(cur.find("line 6"), std::string::npos);
}

// Catches: a size limit passed by the line that crosses it.
TEST(FileOutput, RotatesBeforePassingMaxSize) {
  TempDir dir;
  Logger logger;
  auto f = FileOutput::Open({.path = dir.File("svc.log"), .daily = false, .max_size = 100});
  ASSERT_TRUE(f.ok());
  logger.Add(std::move(*f));
  const std::string text(40, 'x');  // 28 bytes of head + 40 + newline = 69 per line
  for (int i = 0; i < 3; ++i) logger.Log(Level::kInfo, text);
  for (const auto& name : files(dir)) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
    EXPECT_LE(st.st_size, 100) << name;
  }
  EXPECT_EQ(files(dir).size(), 3u);
}

// Catches: a new day's lines written into the old day's file, and rotated
// files kept past their days.
TEST(FileOutput, RotatesDailyAndRemovesOldFiles) {
  TempDir dir;
  FakeClock clock;
  Logger logger(clock.fn());
  auto f = FileOutput::Open({.path = dir.File("svc.log"), .max_days = 2});
  ASSERT_TRUE(f.ok());
  logger.Add(std::move(*f));
  const auto day0 = clock.t;
  logger.Log(Level::kInfo, "day 0");
  clock.t += hours(24);
  logger.Log(Level::kInfo, "day 1");
  const std::string first = "svc." + day(day0) + ".001.log";
  EXPECT_EQ(files(dir), (std::set<std::string>{"svc.log", first}));
  EXPECT_NE(TempDir::Read(dir.File(first)).find("day 0"), std::string::npos);
  // Make the first rotated file look three days old; an unrelated file of
  // the same stem stays.
  dir.Write("svc.notes", "keep");
  struct utimbuf old {};
  old.actime = old.modtime = system_clock::to_time_t(clock.t - hours(72));
  ASSERT_EQ(::utime(dir.File(first).c_str(), &old), 0);
  ASSERT_EQ(::utime(dir.File("svc.notes").c_str(), &old), 0);
  clock.t += hours(24);
  logger.Log(Level::kInfo, "day 2");
  EXPECT_EQ(files(dir), (std::set<std::string>{"svc.log", "svc." + day(day0 + hours(24)) + ".001.log", "svc.notes"}));
  std::string cur = TempDir::Read(dir.File("svc.log"));
  EXPECT_EQ(countLines(cur), 1);
  EXPECT_NE(cur.find("day 2"), std::string::npos);
}

TEST(FileOutput, RefusesAFileThatCannotBeOpened) {
  TempDir dir;
  EXPECT_EQ(FileOutput::Open({.path = dir.File("no/such/dir/svc.log")}).status().code(), Code::kIo);
  EXPECT_EQ(FileOutput::Open({.path = ""}).status().code(), Code::kInvalid);
}

}  // namespace
}  // namespace platform::log
