// The order in which candidate nodes are tried: a list of keys compared one
// after another, sorted by an unstable in-place heap sort that stays within
// bounds whatever the keys answer (two of them call nodes without a load
// report equal to every node, which is no strict weak ordering).
//
//   upload    byPriority, byRxBandwidthUsage, byUploadTimes
//   download  byPriority, byTxBandwidthUsage, byDownloadTimes
#pragma once

#include <cstddef>
#include <vector>

#include "zone/service/node_record.h"

namespace zone::service {

// Whether a sorts before b on one key.
using ByFunc = bool (*)(const NodeRecord& a, const NodeRecord& b);

// Smaller row priority first (signed).
bool ByPriority(const NodeRecord& a, const NodeRecord& b);
// Both with a report and a's rx_bandwidth_usage smaller; without a report
// on either side, false both ways.
bool ByRxBandwidthUsage(const NodeRecord& a, const NodeRecord& b);
bool ByTxBandwidthUsage(const NodeRecord& a, const NodeRecord& b);
// UploadScheduleTimes % 10 smaller (C++ remainder: the dividend's sign).
bool ByUploadTimes(const NodeRecord& a, const NodeRecord& b);
bool ByDownloadTimes(const NodeRecord& a, const NodeRecord& b);

class NodeSorter {
 public:
  // REQUIRES: by is not empty.
  explicit NodeSorter(std::vector<ByFunc> by) : by_(std::move(by)) {}

  // Reorders `nodes` in place; it is held only during the call.
  void Sort(std::vector<NodeRecord>& nodes);

  size_t Len() const { return nodes_ ? nodes_->size() : 0; }
  void Swap(size_t i, size_t j);
  // Key by key: the first key that orders the two decides; the last key's
  // answer for (i, j) is final.
  bool Less(size_t i, size_t j) const;

 private:
  void siftDown(size_t root, size_t end);

  std::vector<ByFunc> by_;
  std::vector<NodeRecord>* nodes_ = nullptr;
};

void SortNode4Upload(std::vector<NodeRecord>& nodes);
void SortNode4Download(std::vector<NodeRecord>& nodes);

}  // namespace zone::service
