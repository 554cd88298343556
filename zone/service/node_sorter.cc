// Node orders and the heap sort behind them.
#include "zone/service/node_sorter.h"

#include <utility>

namespace zone::service {

// Orders nodes by comparing them key by key and heap-sorting the vector in place, so the node to
// try first ends at index 0. Sort points nodes_ at the caller's vector, and Less and Swap work on
// indexes into it, so they need that pointer set. The heap keeps the node that sorts last on top
// and moves it to the back.
bool ByPriority(const NodeRecord& a, const NodeRecord& b) { return a.row.priority < b.row.priority; }

bool ByRxBandwidthUsage(const NodeRecord& a, const NodeRecord& b) {
  return a.info && b.info && a.info->rx_bandwidth_usage < b.info->rx_bandwidth_usage;
}

bool ByTxBandwidthUsage(const NodeRecord& a, const NodeRecord& b) {
  return a.info && b.info && a.info->tx_bandwidth_usage < b.info->tx_bandwidth_usage;
}

// The remainder makes the count wrap: a node at 10 gives 0 and sorts before one at 9.
bool ByUploadTimes(const NodeRecord& a, const NodeRecord& b) {
  return a.upload_schedule_times % 10 < b.upload_schedule_times % 10;
}

bool ByDownloadTimes(const NodeRecord& a, const NodeRecord& b) {
  return a.download_schedule_times % 10 < b.download_schedule_times % 10;
}

void NodeSorter::Swap(size_t i, size_t j) { std::swap((*nodes_)[i], (*nodes_)[j]); }

bool NodeSorter::Less(size_t i, size_t j) const {
  const NodeRecord& a = (*nodes_)[i];
  const NodeRecord& b = (*nodes_)[j];
  for (size_t k = 0; k + 1 < by_.size(); ++k) {
    if (by_[k](a, b)) return true;
    if (by_[k](b, a)) return false;
  }
  // The last key is asked one way only, since a tie and b before a both give false.
  return by_.back()(a, b);
}

// Max-heap over [0, end): the larger child replaces its parent.
void NodeSorter::siftDown(size_t root, size_t end) {
  while (true) {
    size_t child = 2 * root + 1;
    if (child >= end) return;
    if (child + 1 < end && Less(child, child + 1)) ++child;
    if (!Less(root, child)) return;
    Swap(root, child);
    root = child;
  }
}

void NodeSorter::Sort(std::vector<NodeRecord>& nodes) {
  nodes_ = &nodes;
  const size_t n = Len();
  // Starts at the last parent, index 1 for five nodes, as leaves are heaps already; testing i
  // before the decrement ends the unsigned loop at zero.
  for (size_t i = n / 2; i-- > 0;) siftDown(i, n);
  for (size_t end = n; end > 1; --end) {
    Swap(0, end - 1);
    siftDown(0, end - 1);
  }
  nodes_ = nullptr;
}

void SortNode4Upload(std::vector<NodeRecord>& nodes) {
  NodeSorter({ByPriority, ByRxBandwidthUsage, ByUploadTimes}).Sort(nodes);
}

void SortNode4Download(std::vector<NodeRecord>& nodes) {
  NodeSorter({ByPriority, ByTxBandwidthUsage, ByDownloadTimes}).Sort(nodes);
}

}  // namespace zone::service
