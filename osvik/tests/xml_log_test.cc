// The XML-configured logger: reading its configuration, its levels from
// trace to emergency, and the lines its file output writes.
#include "osvik/utils/log/xml_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace osvik::log {
namespace {

// Catches a configuration accepted though it names no usable output or
// level, a level name read wrongly (trace must sit below debug), and a
// fallback that is not the documented default.
TEST(XmlLogTest, Configuration) {
  testing_util::TempDir dir;
  struct Case {
    std::string xml;
    bool ok;
    int level;
  };
  const std::vector<Case> cases = {
      {"<logger level=\"3\"><stderr/></logger>", true, 3},
      {"<logger level=\"warning\"/>", true, kWarning},
      {"<logger level=\"warn\"/>", true, kWarning},
      {"<logger level=\"Critical\"/>", true, kCritical},
      {"<logger level=\"info\"/>", true, kInfo},
      {"<logger level=\"trace\"/>", true, kTrace},
      {"<logger level=\"8\"/>", true, kTrace},
      {"<logger/>", true, kDebug},
      {"<logger level=\"9\"/>", false, 0},
      {"<logger level=\"loud\"/>", false, 0},
      {"<logger><file/></logger>", false, 0},
      {"<logger><file path=\"" + dir.path() + "\"/></logger>", false, 0},  // a directory
      {"<logger><syslog/></logger>", false, 0},
      {"<log/>", false, 0},
      {"<logger", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto log = ReadXmlLogger(dir.Write("case.xml", c.xml));
    ASSERT_EQ(log.ok(), c.ok) << (log.ok() ? "" : log.status().ToString());
    if (c.ok) {
      EXPECT_EQ((*log)->level(), c.level);
    }
  }
  auto missing = ReadXmlLogger(dir.File("none.xml"));
  EXPECT_EQ(missing.status().code(), platform::Code::kNotFound);
  EXPECT_EQ(StderrXmlLogger()->level(), kDebug);
}

// Catches trace lines that pass a debug threshold, a level name missing or
// wrong in the file, lines of several files not all written, and a
// position printed for a line that has none.
TEST(XmlLogTest, FileLinesByLevel) {
  testing_util::TempDir dir;
  const std::string a = dir.File("a.log"), b = dir.File("b.log");
  auto log = ReadXmlLogger(
      dir.Write("log.xml", "<logger level=\"debug\"><file path=\"" + a + "\"/><file path=\"" + b + "\"/></logger>"));
  ASSERT_TRUE(log.ok()) << log.status().ToString();
  auto& l = **log;
  l.Output(kTrace, Where(), "hidden");
  l.Output(kDebug, Where(), "dbg");
  l.Output(kCritical, Where(), "crit");
  (*log)->SetLevel(kTrace);
  l.Output(kTrace, Where(), "seen");
  for (const auto& f : {a, b}) {
    std::string text = testing_util::TempDir::Read(f);
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] dbg\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[CRITICAL] crit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[TRACE] seen\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("???"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace osvik::log
