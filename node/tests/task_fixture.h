// Shared by the task tests: a node's task layer on a temporary fs entry,
// loopback ports, a firewall that records its commands, and a scripted zone
// (through the real zone client) that keeps the task states it accepted.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesto_client.h"
#include "node/service/firewall.h"
#include "node/service/ports.h"
#include "node/service/storage/storage_mng.h"
#include "node/service/task/node_tasks.h"
#include "node/service/zone/identity.h"
#include "node/service/zone/zone_client.h"
#include "node_test_util.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace nodetest {

// Records every command; fails none.
class RecordingRunner final : public node::service::CommandRunner {
 public:
  platform::Status Run(const std::vector<std::string>& argv) override {
    platform::MutexLock lk(mu_);
    commands_.push_back(argv);
    return platform::Status::Ok();
  }
  std::vector<std::vector<std::string>> Commands() const {
    platform::MutexLock lk(mu_);
    return commands_;
  }

 private:
  mutable platform::Mutex mu_;
  std::vector<std::vector<std::string>> commands_;
};

// Counts the ports drawn; draws from the whole high range.
class CountingPorts final : public node::service::PortScheduler {
 public:
  // Below the kernel's ephemeral ports (32768 and up), which other tests' sockets
  // take at any moment, and apart from the node programs' ranges.
  CountingPorts() : inner_(node::service::RandomPortScheduler::New(20000, 27999, seedOf())) {}
  uint16_t Port() override {
    ++drawn;
    return inner_->Port();
  }
  std::atomic<int> drawn{0};

 private:
  static uint64_t seedOf() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::unique_ptr<node::service::RandomPortScheduler> inner_;
};

// A port free for both protocols right now.
uint16_t FreePort();

inline constexpr char kZoneId[] = "zone-1";
inline constexpr char kNodeId[] = "node-1";
inline constexpr char kFileId[] = "5f0c1a2b3c4d5e6f70819a0b";
inline constexpr char kPackageId[] = "66aa00bb11cc22dd33ee44ff";
inline constexpr uint64_t kSeg = 1ull << 20;

// A file of three segments numbered from 1 (1 MiB, 1 MiB, the rest), in
// docs/2024 of its package; storage mode 0 (segments) or 1 (whole file).
transfer::msg::FileInfo ThreeSegmentFile(int storage_mode, uint64_t size = 2 * kSeg + 12345);
// A file of one segment of `size` bytes.
transfer::msg::FileInfo OneSegmentFile(uint64_t size);
// "<file id>-<n>" for n = 1..count.
std::vector<std::string> SegmentIds(const transfer::msg::FileInfo& f);
// Segment i (0-based) of the pattern file of `seed`: offset and size.
uint64_t SegmentOffset(const transfer::msg::FileInfo& f, int i);
uint64_t SegmentBytes(const transfer::msg::FileInfo& f, int i);

class TaskFixture : public ::testing::Test {
 protected:
  static constexpr uint64_t kSeed = 0x5eed;

  void SetUp() override;
  void TearDown() override;

  // Builds the layer (again) with these times; the firewall rules on.
  void MakeLayer();
  node::service::task::NodeTaskOptions Options() const;

  transfer::msg::UploadReq UploadReq(const std::string& task_id, const transfer::msg::FileInfo& file,
                                     int backend = 0) const;
  transfer::msg::DownloadReq DownloadReq(const std::string& task_id, transfer::msg::FileInfo file,
                                         int backend = 0) const;
  // The file's storage URL on entry "data1".
  std::string StorageUrl(const transfer::msg::FileInfo& file, const std::string& entry = "data1") const;

  // The states the zone accepted, in order.
  std::vector<transfer::msg::TaskState> Accepted() const;
  std::vector<transfer::msg::TaskState> AcceptedOf(const std::string& task_id) const;
  // The task's end report once the zone accepted it; none after `timeout`.
  std::optional<transfer::msg::TaskState> WaitTaskEnd(const std::string& task_id,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Makes the zone refuse the next n state reports.
  void FailNextReports(int n);
  // Polls until pred holds; false after `timeout`.
  static bool WaitUntil(const std::function<bool()>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The task answer's port once its listener holds it (0 when it does not).
  static uint16_t ListeningPort(const transfer::msg::TaskRsp& rsp);

  // Firewall commands so far with "-I" (open) or "-D" for the port.
  int RuleCommands(const std::string& flag, const std::string& proto, uint16_t port) const;

  testing_util::TempDir dir_;     // the node's storages
  testing_util::TempDir client_;  // the client application's files
  testing_util::FakeHttpServer zone_;
  node::service::NodeIdentity identity_;
  FixedFacts facts_;
  std::unique_ptr<node::service::ZoneClient> zone_client_;
  TempTables tables_;
  node::service::storage::StorageManage storages_;
  std::shared_ptr<CountingPorts> udp_ports_ = std::make_shared<CountingPorts>();
  std::shared_ptr<CountingPorts> tcp_ports_ = std::make_shared<CountingPorts>();
  std::unique_ptr<node::service::PortFetcher> ports_;
  std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
  std::unique_ptr<node::service::Firewall> firewall_;
  uint16_t test_port_ = 0;  // the speed test's port
  std::unique_ptr<node::service::task::NodeTaskLayer> layer_;

  mutable platform::Mutex mu_;
  std::vector<transfer::msg::TaskState> accepted_ GUARDED_BY(mu_);
  int fail_next_ GUARDED_BY(mu_) = 0;
};

}  // namespace nodetest
