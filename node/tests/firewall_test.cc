// Firewall rules of task ports: the argument vector, the runner without a
// shell, and the real iptables inside a network namespace of the test.
#include "node/service/firewall.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

#include "node_test_util.h"
#include "testing/temp_dir.h"

namespace node::service {
namespace {

class RecordingRunner final : public CommandRunner {
 public:
  platform::Status Run(const std::vector<std::string>& argv) override {
    std::lock_guard<std::mutex> lk(mu);
    calls.push_back(argv);
    return result;
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
  platform::Status result;
};

TEST(FirewallTest, RuleArgvForOpenAndClose) {
  auto runner = std::make_shared<RecordingRunner>();
  Firewall fw(runner);
  ASSERT_TRUE(fw.PortManage(true, "INPUT", "udp", 40001).ok());
  ASSERT_TRUE(fw.PortManage(false, "INPUT", "tcp", 9999).ok());
  ASSERT_EQ(runner->calls.size(), 2u);
  EXPECT_EQ(runner->calls[0],
            (std::vector<std::string>{"iptables", "-I", "INPUT", "-p", "udp", "--dport", "40001", "-j", "ACCEPT"}));
  EXPECT_EQ(runner->calls[1],
            (std::vector<std::string>{"iptables", "-D", "INPUT", "-p", "tcp", "--dport", "9999", "-j", "ACCEPT"}));
}

// Catches: a failing rule reported as success, and values that could turn
// into further iptables options or commands reaching the runner.
TEST(FirewallTest, FailuresAndRefusals) {
  auto runner = std::make_shared<RecordingRunner>();
  Firewall fw(runner);
  runner->result = platform::Status(platform::Code::kIo, "exit status 1");
  EXPECT_EQ(fw.PortManage(false, "INPUT", "udp", 1).message(), "exit status 1");
  runner->calls.clear();
  struct Case {
    const char* chain;
    const char* protocol;
  } bad[] = {{"INPUT", "icmp"}, {"", "udp"}, {"-F", "udp"}, {"INPUT; reboot", "udp"}, {"INPUT", "udp -j DROP"}};
  for (const auto& c : bad) EXPECT_EQ(fw.PortManage(true, c.chain, c.protocol, 1).code(), platform::Code::kInvalid);
  EXPECT_TRUE(runner->calls.empty());
  // Accept and Drop only log a failure.
  auto log = nodetest::LogLines::Attach();
  fw.Accept("udp", 40001);
  fw.Drop("tcp", 40002);
  EXPECT_EQ(runner->calls.size(), 2u);
  EXPECT_TRUE(log->Has(3, "Iptables accept 40001(udp) failed: exit status 1"));
  EXPECT_TRUE(log->Has(3, "Iptables drop 40002(tcp) failed: exit status 1"));
}

// Catches: a runner that goes through a shell (metacharacters would be
// interpreted) or splits arguments, and exit statuses read wrongly.
TEST(FirewallTest, SpawnRunnerPassesArgvLiterally) {
  testing_util::TempDir dir;
  const std::string out = dir.File("argv.txt");
  const std::string script =
      dir.Write("rec.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out + "\nexit 0\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  SpawnRunner r;
  const std::string marker = dir.File("pwned");
  ASSERT_TRUE(r.Run({script, "a b", "$(touch " + marker + ")", "x;y"}).ok());
  EXPECT_EQ(testing_util::TempDir::Read(out), "a b\n$(touch " + marker + ")\nx;y\n");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);

  EXPECT_TRUE(r.Run({"true"}).ok());
  EXPECT_EQ(r.Run({"false"}).message(), "exit status 1");
  EXPECT_EQ(r.Run({dir.File("missing")}).code(), platform::Code::kIo);
}

// The real iptables in a network namespace of a child process, so the
// host's rules are never touched. Catches: rules that iptables refuses, and
// a close that does not remove what the open added.
TEST(FirewallTest, RealIptablesInOwnNetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (::access("/usr/sbin/iptables", X_OK) != 0 && ::access("/sbin/iptables", X_OK) != 0) {
    GTEST_SKIP() << "iptables not installed";
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    auto runner = std::make_shared<SpawnRunner>();
    Firewall fw(runner);
    const std::vector<std::string> check = {"iptables", "-C", "INPUT", "-p", "udp", "--dport", "40123", "-j", "ACCEPT"};
    if (runner->Run(check).ok()) ::_exit(10);  // a fresh namespace has no rule
    if (!fw.PortManage(true, kInputChain, "udp", 40123).ok()) ::_exit(11);
    if (!runner->Run(check).ok()) ::_exit(12);  // the rule is there
    if (!fw.PortManage(false, kInputChain, "udp", 40123).ok()) ::_exit(13);
    if (runner->Run(check).ok()) ::_exit(14);                               // and gone again
    if (fw.PortManage(false, kInputChain, "udp", 40123).ok()) ::_exit(15);  // closing twice fails
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces not available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace node::service
