// What the node reports to its zone: interface addresses and storages.
#include "node/service/zone/node_facts.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include "node/service/host/interfaces.h"
#include "node/service/storage/fs_entry.h"
#include "node/service/storage/s3_entry.h"
#include "node_test_util.h"

namespace node::service {
namespace {

// Catches: loopback, point-to-point, down or docker interfaces reported,
// and addresses reordered.
TEST(FactsTest, UsableInterfaceAddresses) {
  const unsigned up = IFF_UP | IFF_RUNNING;
  std::vector<InterfaceAddrs> list = {
      {"lo", up | IFF_LOOPBACK, {"127.0.0.1/8", "::1/128"}},
      {"eth0", up, {"10.0.0.5/24", "fe80::1/64"}},
      {"docker0", up, {"172.17.0.1/16"}},
      {"br-docker1", up, {"172.18.0.1/16"}},
      {"tun0", up | IFF_POINTOPOINT, {"10.8.0.1/32"}},
      {"eth1", IFF_RUNNING, {"192.168.1.2/24"}},
      {"eth2", up, {"192.168.2.2/24"}},
  };
  // Addresses keep the list's order, and one interface may give several: eth0 yields its IPv4 and
  // its link-local IPv6 address, then eth2 follows.
  EXPECT_EQ(UsableAddrs(list), (std::vector<std::string>{"10.0.0.5/24", "fe80::1/64", "192.168.2.2/24"}));
  EXPECT_TRUE(UsableAddrs({list[0], list[2]}).empty());  // only loopback and a docker bridge
  // The host's own list has the loopback with its prefix.
  auto host = ListInterfaces();
  ASSERT_TRUE(host.ok());
  bool lo = false;
  for (const auto& i : *host) {
    for (const auto& c : i.cidrs) lo = lo || c == "127.0.0.1/8";
  }
  EXPECT_TRUE(lo);
}

// Catches: the cache figures missing for a bucket entry (or given to a
// file-system entry), and sums over the wrong figures.
TEST(FactsTest, StoragesAndReport) {
  testing_util::TempDir dir;
  nodetest::TempTables tables;
  nodetest::FakeFs fs;
  *fs.total = 1000;
  *fs.free = 400;
  // Both entries below are built from this context, so they read the same fake figures of 1000
  // total and 400 free bytes.
  storage::StorageContext ctx;
  ctx.tables = tables.tables();
  ctx.stat = fs.Stat();
  storage::StorageManage mng;
  mng.AddEntry(*storage::FileSystemEntry::New("d1", "nas", dir.File("d1"), 0, ctx));
  auto s3 = *storage::S3Entry::New("b1", dir.File("mnt"), dir.File("cache"), ctx);
  mng.AddEntry(s3);
  auto f = nodetest::MakeFile(1);
  // This record is what makes the used cache size equal f.size further down.
  ASSERT_TRUE(s3->AddRecord(f, f.id + "-1").ok());

  // Only Load matters for the report; the other overrides exist because the interface demands
  // them, and they start nothing.
  struct FixedLoad final : TaskLayer {
    void Start() override {}
    transfer::Outcome<transfer::msg::TaskRsp> CreateUploadTask(const transfer::msg::UploadReq&) override {
      return transfer::ErrNoStorage;
    }
    transfer::Outcome<transfer::msg::TaskRsp> CreateDownloadTask(const transfer::msg::DownloadReq&) override {
      return transfer::ErrNoStorage;
    }
    transfer::Outcome<transfer::msg::KestoTestTaskRsp> CreateKestoTestTask(
        const transfer::msg::KestoTestTaskReq&) override {
      return transfer::ErrNoStorage;
    }
    transfer::Outcome<> StopTask(const std::string&) override { return {}; }
    transfer::Outcome<> DeleteFile(const transfer::msg::FileInfo&) override { return {}; }
    // Four distinct values, so swapped fields would show: 3 uploads, 1 download, 8000 received,
    // 2000 sent.
    TaskLoad Load() override { return {3, 1, 8000, 2000}; }
  } load;

  testing_util::TempDir root;
  // Free, buffers and cached add up to 250 of 1000 kB, so usage is (1000 - 250) * 100 / 1000 = 75.
  root.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 100 kB\nCached: 50 kB\n");
  root.Write("proc/stat", "cpu 1 0 0 1 0 0 0\n");
  // The wait does nothing and proc/stat stays unchanged, so both CPU samples are identical.
  HostFigures host(root.path(), [](auto) {});
  HostNodeFacts facts(&mng, &host, &load);
  auto storages = facts.Storages();
  ASSERT_EQ(storages.size(), 2u);
  EXPECT_EQ(storages[0].type, "nas");
  EXPECT_EQ(storages[0].cache_total_size, 0u);
  EXPECT_EQ(storages[1].type, "s3");
  EXPECT_EQ(storages[1].cache_total_size, 1000u);
  EXPECT_EQ(storages[1].cache_used_size, f.size);

  auto info = facts.Report();
  // Each of the two entries contributes the fake file system once: 2 * 1000 total, 2 * 400 free.
  EXPECT_EQ(info.total_storage_size, 2000u);
  EXPECT_EQ(info.free_storage_size, 800u);
  EXPECT_EQ(info.mem_usage, 75);
  EXPECT_EQ(info.cpu_usage, 0);  // equal samples
  EXPECT_EQ(info.upload_tasks_num, 3);
  EXPECT_EQ(info.download_tasks_num, 1);
  EXPECT_EQ(info.rx_bandwidth_usage, 8000u);
  EXPECT_EQ(info.tx_bandwidth_usage, 2000u);
}

}  // namespace
}  // namespace node::service
