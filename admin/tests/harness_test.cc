// The process fixture itself: a sanitizer's report in the program's
// output fails the test that ran it, even when every answer was right.
#include <sys/stat.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "admin/tests/admin_harness.h"

namespace admin::testing {
namespace {

// A stand-in program: writes one line of its own to its output, says it
// listens and waits for its signal.
class ReportingProgramTest : public AdminProcessTest {
 protected:
  std::string Binary() const override { return confDir().File("program.sh"); }

  void WriteProgram(const std::string& line) {
    confDir().Write("program.sh", "#!/bin/sh\necho '" + line + "' >&2\necho 'listening on port 1'\nexec sleep 60\n");
    ::chmod(confDir().File("program.sh").c_str(), 0700);
  }
};

// Catches: a child's sanitizer report that goes unnoticed because the
// fixture kills the child and never reads its output.
TEST_F(ReportingProgramTest, SanitizerReportsFailTheTest) {
  const char* const reports[] = {
      "==41==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010",
      "==41==ERROR: LeakSanitizer: detected memory leaks",
      "WARNING: ThreadSanitizer: data race (pid=41)",
      "bll/ops/companies.cc:90:3: runtime error: signed integer overflow",
  };
  for (const char* report : reports) {
    SCOPED_TRACE(report);
    WriteProgram(report);
    ASSERT_TRUE(Start());
    EXPECT_NONFATAL_FAILURE(Retire(), "reported");
  }
}

// Catches: the check failing a clean run, or a restart losing the first
// program's report when the second truncates the output file.
TEST_F(ReportingProgramTest, CleanOutputPassesAndRestartsAreJudged) {
  WriteProgram("an ordinary log line");
  ASSERT_TRUE(Start());
  Retire();
  WriteProgram("WARNING: ThreadSanitizer: data race");
  ASSERT_TRUE(Start());
  WriteProgram("an ordinary log line");
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(Start()), "ThreadSanitizer");
}

}  // namespace
}  // namespace admin::testing
