// The instance-type bandwidth table.
#include "zone/service/instance_bandwidth.h"

#include <map>
#include <string>

namespace zone::service {

namespace {

// Maps an instance type to its bandwidth limit through one table per direction, and gives any type
// missing from the table this default.
constexpr int kDefaultBandwidth = 100;

// std::less<> lets find compare a string_view directly, without building a std::string for each
// lookup.
int lookup(const std::map<std::string, int, std::less<>>& table, std::string_view type) {
  auto it = table.find(type);
  return it == table.end() ? kDefaultBandwidth : it->second;
}

}  // namespace

int InstanceTypeRxBandwidth(std::string_view instance_type) {
  static const std::map<std::string, int, std::less<>> kRx = {{"m4.large", 450}};
  return lookup(kRx, instance_type);
}

int InstanceTypeTxBandwidth(std::string_view instance_type) {
  static const std::map<std::string, int, std::less<>> kTx = {{"m4.large", 450}};
  return lookup(kTx, instance_type);
}

}  // namespace zone::service
