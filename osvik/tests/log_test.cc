// The levelled logger and its stream output: line layout, level filter,
// lazy operands, output order and failure isolation, Fatal.
#include "osvik/utils/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "osvik/utils/log/log_mux.h"

namespace osvik::log {
namespace {

// Keeps each Write as one entry; can be told to fail.
class CaptureWriter : public Writer {
 public:
  platform::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes_.emplace_back(data);
    if (fail_) return {platform::Code::kIo, "disk full"};
    return {};
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool fail_ = false;

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// Counts how often it is formatted.
struct Counted {
  int* formatted;
};
void AppendLogValue(std::string* out, const Counted& c, const FormatSpec&) {
  ++*c.formatted;
  out->append("counted");
}

std::string localDateTimeNow() {
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// The line on standard error is "date time file:line: [LEVEL] text": a
// wrong field order, a full path instead of the base name, a UTC instead of
// a local time or the wrong line number would all show here.
TEST(OsvikLogTest, DefaultLoggerLineOnStandardError) {
  std::string before = localDateTimeNow();
  ::testing::internal::CaptureStderr();
  OSVIK_ERRORF("disk %s is %d%% full", "sda", 91);
  const int line = __LINE__ - 1;
  std::string got = ::testing::internal::GetCapturedStderr();
  std::string after = localDateTimeNow();

  std::string tail = " log_test.cc:" + std::to_string(line) + ": [ERROR] disk sda is 91% full\n";
  ASSERT_GT(got.size(), 20u) << got;
  std::string stamp = got.substr(0, 19);
  EXPECT_TRUE(stamp == before || stamp == after) << got;
  EXPECT_EQ(got.substr(19), tail);
  EXPECT_TRUE(std::regex_match(got, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^ /]+:\d+: \[ERROR\] .*\n)"))) << got;
}

// Each level macro of the default logger writes its own level name.
TEST(OsvikLogTest, LevelMacrosNameTheirLevel) {
  ::testing::internal::CaptureStderr();
  OSVIK_DEBUGF("a");
  OSVIK_INFOLN("b", 1);
  OSVIK_NOTICE("c");
  OSVIK_WARNINGF("d");
  OSVIK_ERRORLN("e");
  OSVIK_CRITICALF("f");
  OSVIK_ERR(kError, platform::Status(platform::Code::kIo, "g"));
  std::string got = ::testing::internal::GetCapturedStderr();
  for (const char* want : {"[DEBUG] a\n", "[INFO] b 1\n", "[NOTICE] c\n", "[WARNING] d\n", "[ERROR] e\n",
                           "[CRITICAL] f\n", "[ERROR] g\n"}) {
    EXPECT_NE(got.find(want), std::string::npos) << want << " in\n" << got;
  }
}

// Catches: a value with CR LF (a mail recipient "a@x.test\r\nBcc: ...")
// writing a second, forged record into the log, on every output that
// shares the line text.
TEST(OsvikLogTest, ControlCharactersOfAValueStayOnOneLine) {
  ::testing::internal::CaptureStderr();
  OSVIK_ERRORF("recipient %s refused\n", "a@x.test\r\nBcc: b@y.test\t\x01");
  std::string got = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
  EXPECT_NE(got.find("[ERROR] recipient a@x.test\\r\\nBcc: b@y.test\\t\\x01 refused\n"), std::string::npos) << got;
}

TEST(OsvikLogTest, LevelNames) {
  const std::pair<int, const char*> cases[] = {{0, "EMERG"},   {1, "ALERT"},  {2, "CRITICAL"}, {3, "ERROR"},
                                               {4, "WARNING"}, {5, "NOTICE"}, {6, "INFO"},     {7, "DEBUG"},
                                               {8, "LEVEL8"},  {9, "LEVEL9"}, {-1, "LEVEL-1"}};
  for (auto [level, name] : cases) EXPECT_EQ(LevelName(level), name);
}

// A line passes when its level is at or below the threshold; a reversed
// comparison or an off-by-one shows in the table.
TEST(OsvikLogTest, LevelFilter) {
  for (int threshold : {-1, 0, 3, 7, 9}) {
    auto w = std::make_shared<CaptureWriter>();
    Logger logger(threshold, {std::make_shared<LogMux>(w, "", 0)});
    for (int level = 0; level <= 9; ++level) OSVIK_LOGF(logger, level, "%d", level);
    std::vector<std::string> want;
    for (int level = 0; level <= std::min(threshold, 9); ++level) {
      want.push_back("[" + LevelName(level) + "] " + std::to_string(level) + "\n");
    }
    EXPECT_EQ(w->writes(), want) << "threshold " << threshold;
  }
}

// A filtered line costs nothing: the macros do not evaluate operands and the
// logger methods do not format them.
TEST(OsvikLogTest, FilteredOperandsAreNotFormatted) {
  auto w = std::make_shared<CaptureWriter>();
  Logger logger(kError, {std::make_shared<LogMux>(w, "", 0)});
  int evaluated = 0;
  int formatted = 0;
  OSVIK_LOGF(logger, kInfo, "%d", ++evaluated);
  OSVIK_LOGLN(logger, kDebug, ++evaluated);
  logger.Outputf(kInfo, Where::current(), "%v", Counted{&formatted});
  logger.Output(kDebug, Where::current(), Counted{&formatted});
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(w->writes().empty());
  logger.Outputf(kError, Where::current(), "%v", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
}

// Level 9 on a logger of level 9 prints LEVEL9; text ending in a newline
// gets no second one; Err writes a failure's text unchanged and nothing for
// ok or filtered; the prefix stands first with one blank.
TEST(OsvikLogTest, OutputForms) {
  auto w = std::make_shared<CaptureWriter>();
  Logger logger(9, {std::make_shared<LogMux>(w, "svc", kFlagShortFile)});
  logger.Output(9, Where::current(), "x", 1);
  const int line = __LINE__ - 1;
  logger.Outputln(kInfo, Where::current(), "a", "b");
  logger.Outputf(kInfo, Where::current(), "c\n");
  logger.Err(kError, Where::current(), platform::Status(platform::Code::kIo, "%d stays"));
  logger.Err(kError, Where::current(), platform::Status());
  logger.SetLevel(kWarning);
  logger.Err(kNotice, Where::current(), platform::Status(platform::Code::kIo, "filtered"));
  logger.Deliver(kInfo, Where(), "nowhere");

  std::vector<std::string> got = w->writes();
  ASSERT_EQ(got.size(), 5u);
  std::string pos = "svc log_test.cc:" + std::to_string(line) + ": ";
  EXPECT_EQ(got[0], pos + "[LEVEL9] x1\n");
  EXPECT_EQ(got[1].substr(got[1].find('[')), "[INFO] a b\n");
  EXPECT_EQ(got[2].substr(got[2].find('[')), "[INFO] c\n");
  EXPECT_EQ(got[3].substr(got[3].find('[')), "[ERROR] %d stays\n");
  EXPECT_EQ(got[4], "svc ???:0: [INFO] nowhere\n");
}

// Null outputs are skipped, the rest keep their order, and a failing output
// does not keep the next one from the message.
TEST(OsvikLogTest, OutputsInOrderAndIsolated) {
  auto first = std::make_shared<CaptureWriter>();
  auto second = std::make_shared<CaptureWriter>();
  first->fail_ = true;
  Logger logger(kDebug, {std::make_shared<LogMux>(first, "1", 0), nullptr, std::make_shared<LogMux>(second, "2", 0)});
  logger.AddMuxer(nullptr);
  OSVIK_LOGF(logger, kInfo, "m");
  EXPECT_EQ(first->writes(), std::vector<std::string>{"1 [INFO] m\n"});
  EXPECT_EQ(second->writes(), std::vector<std::string>{"2 [INFO] m\n"});
}

// Lines of different threads never interleave: every write is one whole line.
TEST(OsvikLogTest, ConcurrentLinesStayWhole) {
  auto w = std::make_shared<CaptureWriter>();
  Logger logger(kDebug, {std::make_shared<LogMux>(w, "", kStdFlags)});
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) OSVIK_LOGF(logger, kInfo, "thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> got = w->writes();
  ASSERT_EQ(got.size(), size_t{kThreads * kLines});
  std::vector<int> next(kThreads, 0);
  std::regex re(R"(.* \[INFO\] thread (\d+) line (\d+)\n)");
  for (const auto& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
  }
}

// Fatal writes at EMERG and ends the process with status 1.
TEST(OsvikLogDeathTest, FatalWritesAndExits) {
  EXPECT_EXIT({ OSVIK_FATALF("cannot start: %s", "no profile"); }, ::testing::ExitedWithCode(1),
              R"(\[EMERG\] cannot start: no profile)");
  EXPECT_EXIT({ OSVIK_FATALLN("bye", 2); }, ::testing::ExitedWithCode(1), R"(\[EMERG\] bye 2)");
}

}  // namespace
}  // namespace osvik::log
