// Gathering the node's storages and load for the zone.
#include "node/service/zone/node_facts.h"

#include "node/service/host/interfaces.h"
#include "node/service/kesto_version.h"
#include "node/service/storage/s3_entry.h"
#include "osvik/utils/log/log.h"

namespace node::service {

// Gathers the host's figures for the zone on demand. Storages walks the manager's entries once,
// and Report calls it, sums the sizes it has just read and adds the CPU, memory and task figures.
// A CPU or cache reading that fails becomes 0, so the rest of the report still goes out.
int MemUsage(const HostFigures::MemResult& mem) {
  if (!mem.status.ok() || mem.info.total == 0 || mem.info.free > mem.info.total) return 0;
  // Multiplying before dividing keeps the fraction: total 8000 and free 2000 give 6000 * 100 /
  // 8000 = 75, while dividing first would give 0.
  return static_cast<int>((mem.info.total - mem.info.free) * 100 / mem.info.total);
}

std::string HostNodeFacts::KestoVersion() { return service::KestoVersion(); }

std::vector<std::string> HostNodeFacts::InterfaceAddrs() { return HostInterfaceAddrs(); }

std::vector<zone::msg::StorageInfo> HostNodeFacts::Storages() {
  std::vector<zone::msg::StorageInfo> out;
  for (const auto& e : storages_->Entries()) {
    zone::msg::StorageInfo s;
    s.type = e->Type();
    s.name = e->Name();
    s.total_size = e->TotalSize();
    s.free_size = e->FreeSize();
    // For other kinds of entry the cast yields null and the cache fields keep the message's
    // defaults.
    if (auto* s3 = dynamic_cast<storage::S3Entry*>(e.get())) {
      s.cache_total_size = s3->Cache().TotalSize();
      auto used = s3->CacheUsed();
      // A failed count is only logged; the entry stays in the list with 0 used.
      if (!used.ok()) OSVIK_ERRORF("%s cache use: %s\n", s3->String(), used.status().message());
      s.cache_used_size = used.value_or(0);
    }
    out.push_back(std::move(s));
  }
  return out;
}

zone::msg::NodeInfo HostNodeFacts::Report() {
  zone::msg::NodeInfo info;
  info.storages = Storages();
  info.cpu_usage = static_cast<int>(host_->GetCpuUsage().value_or(0));
  info.mem_usage = MemUsage(host_->GetMemInfo());
  for (const auto& s : info.storages) {
    info.total_storage_size += s.total_size;
    info.free_storage_size += s.free_size;
  }
  if (tasks_ != nullptr) {
    TaskLoad load = tasks_->Load();
    info.upload_tasks_num = load.upload_tasks;
    info.download_tasks_num = load.download_tasks;
    info.rx_bandwidth_usage = load.rx_bitrate;
    info.tx_bandwidth_usage = load.tx_bitrate;
  }
  return info;
}

}  // namespace node::service
