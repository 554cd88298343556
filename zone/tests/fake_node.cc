// A fake node on its own loopback address.
#include "zone/tests/fake_node.h"

#include <unistd.h>

#include <atomic>

namespace zone::testing {

namespace {

// The next address to try in this process: processes start apart, so
// parallel tests seldom meet on one address (a taken one is skipped).
std::atomic<int>& nextAddress() {
  static std::atomic<int> next{static_cast<int>(::getpid() % 200)};
  return next;
}

}  // namespace

FakeNode::FakeNode() {
  testing_util::FakeReply none;
  none.status = 404;
  none.body = R"({"errno":108,"errmsg":"resouece not found"})";
  server_.SetUnscriptedReply(std::move(none));
}

platform::Status FakeNode::Start(int port) {
  platform::Status last(platform::Code::kIo, "no loopback address free");
  // 127.0.0.1 and 127.0.0.2 are the end-to-end nodes' addresses.
  for (int tries = 0; tries < 252; ++tries) {
    const int n = 3 + nextAddress().fetch_add(1) % 252;
    const std::string addr = "127.0.0." + std::to_string(n);
    last = server_.Start(addr, port);
    if (last.ok()) {
      addr_ = addr;
      return last;
    }
    if (last.code() != platform::Code::kIo) return last;
  }
  return last;
}

}  // namespace zone::testing
