// The syslog output against a local datagram socket standing in for the
// system logger: priority, tag and content of each record, level range,
// asynchronous order, redial after the logger went away, dial failure.
#include "osvik/utils/log/syslog_mux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "osvik/utils/log/log_mux.h"
#include "testing/temp_dir.h"

namespace osvik::log {
namespace {

constexpr int kLocal0 = 16;  // facility local0

// A bound datagram socket (unix path or UDP loopback) that records arrive at.
class DgramSink {
 public:
  static DgramSink Unix(const std::string& path) {
    DgramSink s(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    return s;
  }
  static DgramSink Udp(int* port) {
    DgramSink s(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(s.fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return s;
  }
  DgramSink(DgramSink&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ~DgramSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The next record, or nullopt after `ms` without one.
  std::optional<std::string> Next(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  explicit DgramSink(int fd) : fd_(fd) {}
  int fd_;
};

// What comes after "<tag>[<pid>]: ", or "" when the frame lacks it.
std::string content(const std::string& record, const std::string& tag) {
  std::string mark = tag + "[" + std::to_string(::getpid()) + "]: ";
  auto at = record.find(mark);
  return at == std::string::npos ? "" : record.substr(at + mark.size());
}

class OsvikSyslogTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.File("log.sock"); }
  testing_util::TempDir dir_;
};

// Priority is facility << 3 | level for every level; the content is
// "file:line: text" with neither date nor level name; a level outside 0..7
// reaches the other outputs but sends nothing.
TEST_F(OsvikSyslogTest, PriorityTagAndContent) {
  DgramSink sink = DgramSink::Unix(path());
  auto mux = NewSyslogMux("unixgram", path(), kLocal0 << 3, "zerin-test", false, 100);
  ASSERT_NE(mux, nullptr);
  Logger logger(9, {mux});
  for (int level = 0; level <= 7; ++level) {
    OSVIK_LOGF(logger, level, "level %d", level);
    const int line = __LINE__ - 1;
    auto rec = sink.Next();
    ASSERT_TRUE(rec) << "level " << level;
    EXPECT_EQ(rec->substr(0, rec->find('>') + 1), "<" + std::to_string(kLocal0 << 3 | level) + ">");
    EXPECT_EQ(content(*rec, "zerin-test"),
              "syslog_test.cc:" + std::to_string(line) + ": level " + std::to_string(level) + "\n");
  }
  OSVIK_LOGF(logger, 9, "nine");
  OSVIK_LOGF(logger, -1, "minus one");
  EXPECT_FALSE(sink.Next(200));
}

// A stream output that fails first does not keep the message from syslog.
TEST_F(OsvikSyslogTest, FailingStreamBeforeSyslog) {
  class Broken : public Writer {
    platform::Status Write(std::string_view) override { return {platform::Code::kIo, "broken"}; }
  };
  DgramSink sink = DgramSink::Unix(path());
  Logger logger(kDebug, {std::make_shared<LogMux>(std::make_shared<Broken>(), "", kStdFlags),
                         NewSyslogMux("unixgram", path(), kLocal0 << 3, "t", false, 1)});
  OSVIK_LOGF(logger, kWarning, "still here");
  auto rec = sink.Next();
  ASSERT_TRUE(rec);
  EXPECT_NE(rec->find("still here\n"), std::string::npos) << *rec;
}

// Asynchronous mode with a queue far smaller than the burst: every record
// arrives, in logging order, each with the position captured when queued.
TEST_F(OsvikSyslogTest, AsyncKeepsOrder) {
  DgramSink sink = DgramSink::Unix(path());
  auto mux = NewSyslogMux("unixgram", path(), kLocal0 << 3, "async", true, 4);
  ASSERT_NE(mux, nullptr);
  Logger logger(kDebug, {mux});
  constexpr int kCount = 500;
  std::thread reader([&] {
    for (int i = 0; i < kCount; ++i) {
      auto rec = sink.Next();
      ASSERT_TRUE(rec) << "record " << i;
      std::string c = content(*rec, "async");
      EXPECT_EQ(c.substr(c.find(": ") + 2), "msg " + std::to_string(i) + "\n");
      EXPECT_EQ(c.rfind("syslog_test.cc:", 0), 0u) << c;
    }
  });
  for (int i = 0; i < kCount; ++i) OSVIK_LOGF(logger, kInfo, "msg %d", i);
  logger.Flush();
  reader.join();
}

// The system logger restarted (its socket is new): the failed send is
// retried once on a new connection and the record is not lost.
TEST_F(OsvikSyslogTest, RedialsOnceAfterLoggerRestart) {
  std::optional<DgramSink> sink(DgramSink::Unix(path()));
  auto mux = NewSyslogMux("unixgram", path(), kLocal0 << 3, "t", false, 1);
  ASSERT_NE(mux, nullptr);
  Logger logger(kDebug, {mux});
  OSVIK_LOGF(logger, kInfo, "before");
  ASSERT_TRUE(sink->Next());
  sink.reset();
  sink.emplace(DgramSink::Unix(path()));
  OSVIK_LOGF(logger, kInfo, "after");
  auto rec = sink->Next();
  ASSERT_TRUE(rec);
  EXPECT_NE(rec->find("after\n"), std::string::npos);
}

// A network logger gets a host name in its header.
TEST_F(OsvikSyslogTest, UdpRecordCarriesHost) {
  int port = 0;
  DgramSink sink = DgramSink::Udp(&port);
  auto mux = NewSyslogMux("udp", "127.0.0.1:" + std::to_string(port), 3 << 3, "udp-tag", false, 1);
  ASSERT_NE(mux, nullptr);
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  Logger logger(kDebug, {mux});
  OSVIK_LOGF(logger, kError, "over udp");
  auto rec = sink.Next();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rfind("<27>", 0), 0u) << *rec;
  EXPECT_NE(rec->find(std::string(" ") + host + " udp-tag["), std::string::npos) << *rec;
}

// A failed dial gives null and says why on standard error.
TEST_F(OsvikSyslogTest, DialFailureIsReported) {
  ::testing::internal::CaptureStderr();
  auto mux = NewSyslogMux("unixgram", dir_.File("nobody-listens"), kLocal0 << 3, "t", false, 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mux, nullptr);
  EXPECT_NE(err.find("nobody-listens"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(SyslogMux::New("carrier-pigeon", "x", 0, "t", false, 1).ok());
}

}  // namespace
}  // namespace osvik::log
