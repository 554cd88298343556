// Speed tests through the real transfer library: a client receives zeros
// (or sends into nothing) until the node stops it, the listener then
// closes, and a second test on the held port ends without disturbing the
// first.
#include <atomic>
#include <cstring>
#include <thread>

#include "node/service/task/zero_storage.h"
#include "task_fixture.h"

namespace nodetest {
namespace {

using namespace std::chrono_literals;

// A client storage that keeps nothing and counts what it is given, and how
// much of it is not zero.
class CountingSink {
 public:
  CountingSink() {
    ops_.Create = [](const char*, int64_t, int, void*) { return 0; };
    ops_.Delete = [](const char*, int, void*) { return 0; };
    ops_.Stat = [](const char*, int, int64_t*, void*) { return -1; };
    ops_.Open = [](const char*, int flags, void* p) -> void* {
      auto* self = static_cast<CountingSink*>(p);
      return (flags & KESTO_IO_SIDE_FILE) ? static_cast<void*>(&self->side_) : static_cast<void*>(&self->data_);
    };
    ops_.Close = [](void*, void*) { return 0; };
    ops_.Read = [](void*, void*, int, void*) { return 0; };
    ops_.ReadAt = [](void*, int64_t, void*, int, void*) { return 0; };
    ops_.Seek = [](void*, int64_t, int, void*) { return 0; };
    ops_.Write = [](void* h, const void* b, int n, void* p) { return static_cast<CountingSink*>(p)->take(h, b, n); };
    ops_.WriteAt = [](void* h, int64_t, const void* b, int n, void* p) {
      return static_cast<CountingSink*>(p)->take(h, b, n);
    };
    ops_.pPrivData = this;
  }
  const IOUtilOps* ops() const { return &ops_; }
  uint64_t bytes() const { return bytes_.load(); }
  uint64_t nonzero() const { return nonzero_.load(); }

 private:
  int take(void* handle, const void* buffer, int n) {
    if (handle == &data_ && n > 0) {
      const auto* p = static_cast<const unsigned char*>(buffer);
      uint64_t bad = 0;
      for (int i = 0; i < n; ++i) bad += p[i] != 0;
      bytes_ += static_cast<uint64_t>(n);
      nonzero_ += bad;
    }
    return n;
  }
  IOUtilOps ops_{};
  int data_ = 0, side_ = 0;
  std::atomic<uint64_t> bytes_{0}, nonzero_{0};
};

transfer::msg::KestoTestTaskReq testReq(const std::string& id, int operation, int backend = 0) {
  transfer::msg::KestoTestTaskReq r;
  r.manage_center_codename = "mc-1";
  r.task_id = id;
  r.operation = operation;
  r.max_duration = 1;
  r.max_bitrate = 40'000'000;
  r.kesto_backend = backend;
  return r;
}

class KestoTestTaskTest : public TaskFixture, public ::testing::WithParamInterface<int> {};

// Catches: bytes the node never filled reaching the client, a test that is
// not stopped at its duration, a listener (or its firewall rule) kept after
// the test, and speed tests counted as tasks.
TEST_P(KestoTestTaskTest, DownloadDeliversZerosForTheDuration) {
  const int backend = GetParam();
  auto rsp = layer_->CreateKestoTestTask(testReq("kt-1", 2, backend));
  ASSERT_TRUE(rsp.ok());
  EXPECT_EQ(rsp->port, test_port_);
  EXPECT_EQ(rsp->max_duration, 1u);
  EXPECT_EQ(rsp->operation, 2);
  ASSERT_TRUE(WaitPortHeld(backend, test_port_));
  EXPECT_EQ(layer_->Load().download_tasks + layer_->Load().upload_tasks, 0);
  EXPECT_EQ(layer_->Manager().Size(), 0u);

  CountingSink sink;
  ClientTransfer t{backend, test_port_, client_.path(), "anything", Auth::kNone, 0, sink.ops()};
  (void)KestoGet(t);  // ends when the node stops the test's connection
  EXPECT_GT(sink.bytes(), 0u);
  EXPECT_EQ(sink.nonzero(), 0u);

  layer_->WaitIdle();
  const char* proto = backend == 1 ? "tcp" : "udp";
  EXPECT_TRUE(node::service::PortCheckByListen().IsValid(proto, test_port_));
  EXPECT_EQ(RuleCommands("-I", proto, test_port_), 1);
  EXPECT_EQ(RuleCommands("-D", proto, test_port_), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, KestoTestTaskTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "udp" : "ws"; });

// Catches: an upload test that runs past its duration (the client would
// push its whole 7.5 GiB).
TEST_F(TaskFixture, UploadTestIsStoppedAtItsDuration) {
  auto rsp = layer_->CreateKestoTestTask(testReq("kt-up", 1));
  ASSERT_TRUE(rsp.ok());
  ASSERT_TRUE(WaitPortHeld(0, test_port_));
  IOUtilOps* dummy = dummy_storage_new(static_cast<int64_t>(node::service::task::kKestoTestBytes));
  ClientResult r = KestoPut({0, test_port_, client_.path(), "anything", Auth::kNone, 0, dummy});
  dummy_storage_free(dummy);
  EXPECT_GT(r.stats.totalTraffic, 0);
  EXPECT_LT(static_cast<uint64_t>(r.stats.totalBytes), node::service::task::kKestoTestBytes);
  layer_->WaitIdle();
}

// Catches: a second test on the held port that takes over or disturbs it,
// or that never ends; and the answer's defaults.
TEST_F(TaskFixture, SecondTestOnHeldPortEndsCleanly) {
  auto logs = LogLines::Attach();
  auto first = layer_->CreateKestoTestTask(testReq("kt-a", 2));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(WaitPortHeld(0, test_port_));
  auto req = testReq("kt-b", 2);
  req.max_duration = 0;
  req.max_bytes = 0;
  auto second = layer_->CreateKestoTestTask(req);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->port, test_port_);
  EXPECT_EQ(second->max_duration, 30u);
  EXPECT_EQ(second->max_bytes, 8053063680ull);
  ASSERT_TRUE(WaitUntil([&] { return logs->Has(6, "<KestoTest(kt-b)> quit"); }));
  EXPECT_TRUE(logs->Has(3, "<KestoTest(kt-b)> kesto bind error"));

  CountingSink sink;
  (void)KestoGet({0, test_port_, client_.path(), "anything", Auth::kNone, 0, sink.ops()});
  EXPECT_GT(sink.bytes(), 0u);
  layer_->WaitIdle();
  EXPECT_TRUE(node::service::PortCheckByListen().IsValid("udp", test_port_));

  auto third = layer_->CreateKestoTestTask([] {
    auto r = testReq("kt-c", 1);
    r.max_bytes = 1000;
    return r;
  }());
  EXPECT_EQ(third->max_bytes, 1000u);
}

// Reads of the test storage deliver zeros whatever the buffer held, and
// the full length. Catches: the dummy storage's unfilled buffers sent as
// test data.
TEST(ZeroStorageTest, ReadsGiveZeros) {
  IOUtilOps* ops = node::service::task::NewZeroStorage(4096);
  ASSERT_NE(ops, nullptr);
  void* h = ops->Open("x", KESTO_IO_MODE_READ, ops->pPrivData);
  ASSERT_NE(h, nullptr);
  std::vector<unsigned char> buf(1000, 0xAA);
  EXPECT_EQ(ops->Read(h, buf.data(), 1000, ops->pPrivData), 1000);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 1000);
  std::fill(buf.begin(), buf.end(), 0x55);
  EXPECT_EQ(ops->ReadAt(h, 77, buf.data(), 600, ops->pPrivData), 600);
  EXPECT_EQ(std::count(buf.begin(), buf.begin() + 600, 0), 600);
  EXPECT_EQ(buf[600], 0x55);
  int64_t size = 0;
  EXPECT_EQ(ops->Stat("any", 0, &size, ops->pPrivData), 0);
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(ops->Write(h, buf.data(), 10, ops->pPrivData), 10);
  ops->Close(h, ops->pPrivData);
  node::service::task::FreeZeroStorage(ops);
}

}  // namespace
}  // namespace nodetest
