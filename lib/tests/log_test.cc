/*
 * Checks the logger by what reaches standard error. A test opens a StderrCapture, logs, then
 * splits the captured text into lines and compares them, so the capture must exist before the
 * first logging call. Expected source fields are built from __LINE__, which ties some statements
 * to their exact place in the file. The level is shared by the whole process, and the fixture
 * therefore sets it back to debug after each test.
 */
#include "lib/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/tests/stderr_capture.h"

namespace lib::log {
namespace {

using lib_test::StderrCapture;

// Restores the process-wide level after each test.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(SetLevel("debug").ok()); }
};

// Returns only lines ended by a newline, without it: "a\n\nb" gives "a" and "", and the unfinished
// "b" is dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    out.push_back(text.substr(from, nl - from));
  return out;
}

// Builds the quoted source field expected for a call on the given line of this file; the file name
// is fixed here, so renaming the file means changing it too.
std::string here(int line) { return "source=\"log_test.cc:" + std::to_string(line) + "\""; }

// Catches: a message or field with CR LF writing a second, forged line.
TEST_F(LogTest, ControlCharactersStayOnOneLine) {
  StderrCapture cap;
  Logger l;
  // The line break is put in both a field value and the message, as either could split the output.
  l.With("rcpt", "a@x.test\r\nBcc: b@y.test").Info("sent to a@x.test\r\nBcc: b@y.test");
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), 1u) << cap.Text();
  EXPECT_EQ(got[0].find('\r'), std::string::npos) << got[0];
}

// The exact layout, and a "source" that is the caller's base name and line
// (not the logger's own file, not the full path).
TEST_F(LogTest, LineLayoutAndSource) {
  StderrCapture cap;
  Logger l;
  // The logging call must stay on the very next line, or the expected source is wrong.
  int line = __LINE__ + 1;
  l.With("user", 7).Info("x");
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), 1u);
  // time="YYYY-MM-DD HH:MM:SS" and then the rest exactly.
  const std::string& l0 = got[0];
  // The prefix takes 6 characters, the stamp 19, and the closing quote and space 2, making 27;
  // stopping here keeps the substr calls below in range.
  ASSERT_GE(l0.size(), 27u) << l0;
  EXPECT_EQ(l0.substr(0, 6), "time=\"") << l0;
  const std::string stamp = l0.substr(6, 19);
  for (size_t i = 0; i < stamp.size(); ++i) {
    // Gives the character wanted at each position of the stamp, with 'd' standing for any digit: 4
    // and 7 are dashes, 10 the space, 13 and 16 colons.
    char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 'd';
    if (want == 'd') {
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << l0;
    } else {
      EXPECT_EQ(stamp[i], want) << l0;
    }
  }
  EXPECT_EQ(l0.substr(25), "\" level=info msg=x " + here(line) + " user=7");
}

TEST_F(LogTest, EveryFormNamesItsCaller) {
  StderrCapture cap;
  Logger l;
  std::vector<int> at;
  // Each push and its call share one source line, so __LINE__ needs no offset; splitting a
  // statement over two lines would break the match.
  at.push_back(__LINE__), l.Debug("a");
  at.push_back(__LINE__), l.Infoln("b", 1);
  at.push_back(__LINE__), l.Warnf("c%d", 2);
  at.push_back(__LINE__), l.Error();
  at.push_back(__LINE__), Errorln("package", "level");
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), at.size());
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NE(got[i].find(here(at[i])), std::string::npos) << got[i];
  EXPECT_NE(got[4].find("level=error msg=\"package level\""), std::string::npos) << got[4];
}

// Catches With that adds the field to the receiver's shared entry.
TEST_F(LogTest, WithLeavesReceiverUnchanged) {
  StderrCapture cap;
  Logger base;
  Logger a = base.With("user", 7);
  // The second user value must replace 7 in b while a keeps 7.
  Logger b = a.With("user", "eve").With("job", 3);
  // Logging starts only after all the With calls, so a field leaked into base or a would show in
  // these lines.
  base.Info("plain");
  a.Info("with");
  b.Info("both");
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].find("user="), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(" user=7"), std::string::npos) << got[1];
  EXPECT_EQ(got[1].find("job="), std::string::npos) << got[1];
  // The trailing space demands that another field follow job on the line.
  EXPECT_NE(got[2].find(" job=3 "), std::string::npos) << got[2];
  EXPECT_NE(got[2].find(" user=eve"), std::string::npos) << got[2];
  EXPECT_TRUE(base.fields().empty());
  EXPECT_EQ(a.fields().size(), 1u);
}

TEST_F(LogTest, OperandJoining) {
  StderrCapture cap;
  Logger l;
  // Info puts a space only between neighbours that are both not strings, so only 1 and 2 are
  // parted: "a1 2b". Infoln parts all of them.
  l.Info("a", 1, 2, "b");
  l.Infoln("a", 1, 2, "b");
  // 3.14159 rounds to 3.1 and is filled with zeros to a width of 5, giving 003.1.
  l.Infof("%s=%05.1f %t", "k", 3.14159, true);
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("msg=\"a1 2b\""), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("msg=\"a 1 2 b\""), std::string::npos) << got[1];
  EXPECT_NE(got[2].find("msg=\"k=003.1 true\""), std::string::npos) << got[2];
}

// Counts how often it is turned into text; the counter sits behind a pointer so that copies made
// while logging add to the same total.
struct Counted {
  std::atomic<int>* calls;
  std::string String() const {
    ++*calls;
    return "counted";
  }
};

// The level is one for the whole process; operands of a filtered line are
// never formatted; a bad level name changes nothing.
TEST_F(LogTest, LevelIsProcessWide) {
  std::atomic<int> calls{0};
  Counted c{&calls};
  StderrCapture cap;
  Logger derived = Logger().With("k", 1);
  // Set through one derived logger, the level must also hold for Base() and for the fresh loggers
  // below.
  ASSERT_TRUE(derived.SetLevel("WARNING").ok());
  Base().Info(c);
  derived.Debug(c);
  derived.Infof("%v", c);
  Logger().Warn("kept");
  EXPECT_EQ(calls.load(), 0);
  platform::Status bad = SetLevel("verbose");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("verbose"), std::string::npos);
  // After the refused name, info is still dropped and error still written, which shows that the
  // level stayed at warning.
  Logger().Info("still filtered");
  Logger().Error("kept too");
  auto got = lines(cap.Text());
  ASSERT_EQ(got.size(), 2u) << cap.Text();
  EXPECT_NE(got[0].find("level=warning msg=kept"), std::string::npos);
  EXPECT_NE(got[1].find("level=error"), std::string::npos);
}

TEST(ParseLevel, Names) {
  const std::pair<const char*, Level> cases[] = {
      {"panic", Level::kPanic},  {"FATAL", Level::kFatal}, {"error", Level::kError}, {"warn", Level::kWarn},
      {"Warning", Level::kWarn}, {"info", Level::kInfo},   {"debug", Level::kDebug}, {"trace", Level::kTrace}};
  for (const auto& [name, level] : cases) {
    auto got = ParseLevel(name);
    ASSERT_TRUE(got.ok()) << name;
    EXPECT_EQ(*got, level) << name;
  }
  // An empty name and a longer word that merely starts with a valid name are both refused.
  EXPECT_FALSE(ParseLevel("").ok());
  EXPECT_FALSE(ParseLevel("warnings").ok());
}

// Keeps a copy of each entry it is given and can be told to report failure.
class RecordingHook : public Hook {
 public:
  explicit RecordingHook(std::vector<Level> levels, bool fail = false) : levels_(std::move(levels)), fail_(fail) {}
  std::vector<Level> Levels() const override { return levels_; }
  platform::Status Fire(const Entry& e) override {
    std::lock_guard<std::mutex> lock(mu);
    // The entry is stored before the failure is returned, so a failing hook still shows what it
    // saw.
    seen.push_back(e);
    if (fail_) return {platform::Code::kIo, "hook down"};
    return platform::Status::Ok();
  }
  std::mutex mu;
  std::vector<Entry> seen;

 private:
  std::vector<Level> levels_;
  bool fail_;
};

// Hooks are shared by every logger and see only the levels they ask for;
// a failing hook does not swallow the line.
TEST_F(LogTest, HooksSeeTheirLevelsFromEveryLogger) {
  auto hook = std::make_shared<RecordingHook>(std::vector<Level>{Level::kError}, true);
  // Added through a temporary logger, the hook must still be reached from the other loggers made
  // below.
  Logger().AddHook(hook);
  StderrCapture cap;
  Logger().With("a", 1).Info("not for the hook");
  int line = __LINE__ + 1;
  Logger().With("a", 2).Error("for the hook");
  ASSERT_EQ(hook->seen.size(), 1u);
  EXPECT_EQ(hook->seen[0].message, "for the hook");
  // Field values reach the hook as text, so the number 2 is compared with "2".
  EXPECT_EQ(hook->seen[0].fields.at("a"), "2");
  EXPECT_EQ(hook->seen[0].fields.at("source"), "log_test.cc:" + std::to_string(line));
  std::string text = cap.Text();
  EXPECT_NE(text.find("Failed to fire hook: hook down"), std::string::npos) << text;
  EXPECT_NE(text.find("msg=\"for the hook\""), std::string::npos) << text;
}

TEST(LogDeathTest, FatalEndsWithStatusOne) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and it
  // matches the pattern against the child's standard error.
  EXPECT_EXIT(Logger().Fatalf("bye %d", 1), ::testing::ExitedWithCode(1), "level=fatal msg=\"bye 1\"");
  EXPECT_EXIT(Logger().Fatalln("x", "y"), ::testing::ExitedWithCode(1), "msg=\"x y\"");
}

}  // namespace
}  // namespace lib::log
