// The admin program as a child process.
#include "admin/tests/admin_harness.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/jwt/jwt.h"
#include "testing/env.h"
#include "testing/free_port.h"

namespace admin::testing {

// Builds the fixture in dependency order: databases, the claim on Redis index 7, the pool, a
// flushed index, the system row and a port. The program is not started here, because a test first
// writes its profile and then calls Start or RunToExit.
void AdminProcessTest::SetUp() {
  AdminSchemaTest::SetUp();
  if (HasFatalFailure()) return;
  // The claim has to come before FLUSHDB, or the flush could wipe the keys of another test process
  // that is still using index 7.
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7, std::chrono::seconds(120));
  ASSERT_TRUE(claim.ok()) << claim.status().ToString();
  claim_.emplace(std::move(*claim));
  auto pool = platform::redis::Pool::Create(testing_util::TestRedisOptions(7));
  ASSERT_TRUE(pool.ok()) << pool.status().ToString();
  redis_.emplace(std::move(*pool));
  ASSERT_TRUE(redis_->Command({"FLUSHDB"}).ok());
  // Token signs with kSystemId plus a suffix, and the program builds its own key from this
  // database, so the row has to exist before the program starts.
  ASSERT_TRUE(db(testing_util::AdminDb::kZerin)
                  .Exec("INSERT INTO `server_config` (`id`, `system_id`, `server_name`) VALUES (1, ?, 'zerin')",
                        std::string(kSystemId))
                  .ok());
  // The number is only picked, not held, so another process can bind it first; Start handles that
  // case.
  port_ = testing_util::FreeLoopbackPort();
}

void AdminProcessTest::TearDown() {
  // The program ends before the flush so that it cannot write keys afterwards, and the claim is
  // released last, once the index is empty and the pool is gone. The pool is tested because SetUp
  // may have stopped before creating it.
  Retire();
  if (redis_) (void)redis_->Command({"FLUSHDB"});
  redis_.reset();
  claim_.reset();
  AdminSchemaTest::TearDown();
}

std::string BackendProfileText(const std::function<platform::db::Config(testing_util::AdminDb)>& config, int port,
                               const std::string& dir) {
  auto r = testing_util::RedisAddr();
  std::string text =
      "[log]\nlevel = 7\n[log.syslog]\nenable = false\n[http]\naddr = 127.0.0.1:" + std::to_string(port) +
      "\n[rpc]\nmanager_url = http://127.0.0.1:9\ntransfer_url = http://127.0.0.1:9\n"
      "notification_url = http://127.0.0.1:9\n";
  const std::pair<const char*, testing_util::AdminDb> dbs[] = {{"db_log", testing_util::AdminDb::kLog},
                                                               {"db_zerin", testing_util::AdminDb::kZerin},
                                                               {"db_report", testing_util::AdminDb::kReport},
                                                               {"db_admin", testing_util::AdminDb::kAdmin}};
  // Each section gets a DSN of the form user:password@tcp(host:port)/database, built from the
  // configuration of the test database paired with it.
  for (const auto& [section, which] : dbs) {
    platform::db::Config c = config(which);
    const std::string dsn =
        c.user + ":" + c.password + "@tcp(" + c.host + ":" + std::to_string(c.port) + ")/" + c.database;
    text += std::string("[") + section + "]\ndriver = mysql\nurl = " + dsn + "\nshow_sql = false\n";
  }
  text += "[redis]\nurl = redis://" + r.host + ":" + std::to_string(r.port) +
          "/3\nmax_idles = 4\nidle_timeout = 60\n"
          "[zerin_manager]\npic_path = " +
          dir +
          "/pic\n"
          "[static_path]\nreportpath = " +
          dir + "/report/\n";
  return text;
}

std::string AdminProcessTest::ProfileText(const std::string& extra) const {
  return BackendProfileText([this](testing_util::AdminDb which) { return config(which); }, port_, conf_.path()) + extra;
}

// The temporary stream closes at the end of the statement, so the whole text is in the file before
// a program can read it. An earlier profile is overwritten.
void AdminProcessTest::WriteProfile(const std::string& text) { std::ofstream(conf_.File("profile.ini")) << text; }

bool AdminProcessTest::Start() {
  // The free port may be taken by another test process before the program
  // binds it (it then exits 1): move the profile to another port and retry.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Retire();
    child_ = std::make_unique<testing_util::ChildProcess>(
        std::vector<std::string>{Binary(), "--conf-dir", conf_.path()}, conf_.path(), conf_.File("program.log"));
    if (child_->WaitForOutput("listening on port", std::chrono::seconds(30))) return true;
    // Exit status 1 is the one outcome worth another try, as it covers a port that cannot be
    // bound. A different status, or a program still running after five seconds without having
    // reported its port, ends the attempts.
    if (child_->WaitExit(std::chrono::seconds(5)) != 1) return false;
    std::string old_addr = "127.0.0.1:" + std::to_string(port_);
    port_ = testing_util::FreeLoopbackPort();
    // The address is replaced in the file as written instead of building a new profile, so lines a
    // test added through `extra` or WriteProfile survive the move.
    std::ifstream in(conf_.File("profile.ini"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = text.find(old_addr); at != std::string::npos; at = text.find(old_addr, at)) {
      text.replace(at, old_addr.size(), "127.0.0.1:" + std::to_string(port_));
    }
    WriteProfile(text);
  }
  return false;
}

int AdminProcessTest::RunToExit(std::chrono::seconds limit) {
  Retire();
  child_ = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{Binary(), "--conf-dir", conf_.path()},
                                                        conf_.path(), conf_.File("program.log"));
  return WaitExit(limit);
}

int AdminProcessTest::OccupyPort() const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  // Holding the loopback port the profile names makes the program's own bind fail. A failed
  // socket() also ends in this branch, since bind refuses descriptor -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int64_t AdminProcessTest::ResidentKb() const {
  if (!child_ || !child_->started()) return -1;
  std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line such as "VmRSS:   1234 kB", substr(6) drops the label, and stoll skips the blanks
    // and stops at the unit, giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// SIGCONT goes first because a stopped process keeps SIGTERM pending until it continues. Without a
// child the call does nothing, so it can be repeated freely.
void AdminProcessTest::Retire(std::chrono::seconds limit) {
  if (!child_) return;
  child_->Signal(SIGCONT);  // a test may have left it stopped
  child_->Signal(SIGTERM);
  if (!child_->WaitExit(limit)) child_->Kill();
  // The next program truncates the same output file, so its reports are
  // judged here. A report of the race detector does not end the program;
  // the address and undefined-behaviour checkers end it, the leak checker
  // reports at exit.
  const std::string out = child_->Output();
  child_.reset();
  for (const char* marker :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
    const size_t at = out.find(marker);
    if (at == std::string::npos) continue;
    // Backs up to the start of the marker's line, so that a prefix before the marker is shown too;
    // a marker on the first line starts at 0. At most 12000 bytes are printed, and the break
    // limits the failure to one marker.
    const size_t line = out.rfind('\n', at);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << Binary() << " reported \"" << marker << "\":\n" << out.substr(from, 12000);
    break;
  }
}

int AdminProcessTest::WaitExit(std::chrono::seconds limit) {
  if (!child_) return -1;
  // A program still running at the limit has no status and yields -1, which cannot be confused
  // with a real exit status.
  return child_->WaitExit(limit).value_or(-1);
}

platform::http::ClientResponse AdminProcessTest::Call(const std::string& method, const std::string& path,
                                                      const platform::http::Headers& headers) {
  platform::http::ClientRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  r.headers = headers;
  auto rsp = platform::http::Call(r);
  // A transport failure is recorded without ending the test, and the caller then gets a default
  // response instead of dereferencing an error.
  EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
  return rsp.ok() ? *rsp : platform::http::ClientResponse{};
}

platform::http::ClientResponse AdminProcessTest::CallBody(const std::string& method, const std::string& path,
                                                          const std::string& body,
                                                          const platform::http::Headers& headers,
                                                          const std::string& content_type) {
  platform::http::ClientRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  r.headers = headers;
  if (!content_type.empty()) r.headers.emplace("Content-Type", content_type);
  r.body = body;
  auto rsp = platform::http::Call(r);
  EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
  return rsp.ok() ? *rsp : platform::http::ClientResponse{};
}

platform::http::ClientResponse AdminProcessTest::CallAs(const std::string& token, const std::string& method,
                                                        const std::string& path, const nlohmann::json& body) {
  platform::http::Headers headers{{AuthHeader(), "Bearer " + token}};
  // Null means no body at all, hence no content type either; an empty object would still be sent
  // as "{}".
  if (body.is_null()) return Call(method, path, headers);
  return CallBody(method, path, body.dump(), headers);
}

std::string AdminProcessTest::Token(const std::string& iss, const std::string& suffix, int64_t exp) {
  platform::jwt::Claims c;
  // The lifetime is fixed at 1800 seconds, so a caller varies only the end: an `exp` in the past
  // gives an expired token that is otherwise well formed.
  c.Set("iss", iss).Set("iat", exp - 1800).Set("exp", exp);
  // The key is the system id stored by SetUp followed by the suffix, so a different suffix gives a
  // signature made with another key. A signing error yields "".
  return platform::jwt::SignHs256(c, std::string(kSystemId) + suffix).value_or("");
}

}  // namespace admin::testing
