// What node choice asks of the external node scheduler ([global]
// use_exschd): a node (and, for uploads, an object-storage bucket) with
// room for a task. The scheduler itself lives in module node_schedule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zone::service {

inline constexpr int kOperationUpload = 1;
inline constexpr int kOperationDownload = 2;

struct ExChoice {
  bool found = false;
  std::string node_id;
  std::string bucket_id;  // empty for a download
};

class ExScheduler {
 public:
  virtual ~ExScheduler() = default;
  // A node whose free bandwidth is at least `bandwidth_kbit` (units of 1024
  // bits per second) and, for an upload, whose object-storage cache has
  // more than `cache_kb` (units of 1024 bytes) free, skipping the listed
  // ids; for an upload also the bucket with the fewest running tasks.
  // Thread-safe.
  virtual ExChoice GetNode(int64_t bandwidth_kbit, int64_t cache_kb, const std::vector<std::string>& skip_nodes,
                           const std::vector<std::string>& skip_buckets, int operation) = 0;
};

}  // namespace zone::service
