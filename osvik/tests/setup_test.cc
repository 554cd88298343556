// Logging set-up from a profile: which profiles start, which refuse, and
// the syslog output the settings produce.
#include "osvik/utils/log/setup.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testing/temp_dir.h"

namespace osvik::log {
namespace {

platform::Result<LogSettings> read(const std::string& ini) {
  auto doc = platform::ini::Document::Parse(ini);
  if (!doc.ok()) return doc.status();
  return ReadLogSettings(*doc);
}

// Each profile either starts with the given level or is refused with the
// given code (and message, where the services show a fixed one).
TEST(OsvikLogSetupTest, ReadProfiles) {
  struct Case {
    const char* ini;
    platform::Code code;
    int level;
    const char* message;
  };
  const Case cases[] = {
      {"[log]\nlevel = 3\n[log.syslog]\n", platform::Code::kOk, 3, ""},
      {"[log]\n[log.syslog]\nenable = false\nfacility = x\n", platform::Code::kOk, 7, ""},
      {"[log]\nlevel = 3\n", platform::Code::kNotFound, 0, ""},
      {"[log.syslog]\n", platform::Code::kNotFound, 0, ""},
      {"[log]\n[log.syslog]\nenable = true\ntag = t\n", platform::Code::kNotFound, 0, ""},
      {"[log]\n[log.syslog]\nenable = true\nfacility = sixteen\ntag = t\n", platform::Code::kInvalid, 0, ""},
      {"[log]\n[log.syslog]\nenable = true\nfacility = 16\n", platform::Code::kInvalid, 0, "no tag defines in syslog"},
  };
  for (const Case& c : cases) {
    auto s = read(c.ini);
    EXPECT_EQ(s.status().code(), c.code) << c.ini;
    if (s.ok()) {
      EXPECT_EQ(s->level, c.level) << c.ini;
    }
    if (*c.message) {
      EXPECT_EQ(s.status().message(), c.message);
    }
  }
  auto full = read(
      "[log]\nlevel = 6\n[log.syslog]\nenable = true\nnetwork = udp\naddr = 10.0.0.1:514\nfacility = 16\n"
      "tag = zone\nasync = true\nbufsize = 5\n");
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full->syslog && full->async);
  EXPECT_EQ(full->network, "udp");
  EXPECT_EQ(full->addr, "10.0.0.1:514");
  EXPECT_EQ(full->facility, 16);
  EXPECT_EQ(full->tag, "zone");
  EXPECT_EQ(full->bufsize, 5);
}

// Applied settings set the level and add a syslog output whose records carry
// facility << 3 | level; a syslog that cannot be dialled adds nothing.
TEST(OsvikLogSetupTest, ApplyAddsSyslog) {
  testing_util::TempDir dir;
  std::string path = dir.File("log.sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  Logger logger(kDebug);
  LogSettings s;
  s.level = kWarning;
  s.syslog = true;
  s.network = "unixgram";
  s.addr = path;
  s.facility = 16;
  s.tag = "zone";
  ASSERT_TRUE(ApplyLogSettings(s, logger).ok());
  EXPECT_EQ(logger.level(), kWarning);
  OSVIK_LOGF(logger, kInfo, "filtered");
  OSVIK_LOGF(logger, kWarning, "kept");
  char buf[1024];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  std::string rec(buf, static_cast<size_t>(n));
  EXPECT_EQ(rec.rfind("<132>", 0), 0u) << rec;
  EXPECT_NE(rec.find("kept\n"), std::string::npos) << rec;
  ::close(fd);

  s.addr = dir.File("gone.sock");
  s.level = kInfo;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ApplyLogSettings(s, logger).ok());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger.level(), kInfo);
}

}  // namespace
}  // namespace osvik::log
