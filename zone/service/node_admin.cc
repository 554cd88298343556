// Node administration.
#include "zone/service/node_admin.h"

#include <cstdint>
#include <limits>

#include "osvik/utils/log/log.h"
#include "zone/models/node.h"
#include "zone/service/net_addr.h"

namespace zone::service {

using transfer::ErrDBFailed;
using transfer::ErrInvalidParam;
using transfer::ErrResourceNotFound;

namespace {

// Joins two sources for each node: the table row, which holds the settings, and the live record in
// Redis, which tells whether the node is online and how loaded it is. Lists and details start from
// rows and add the record's data; the online count and the mass kick start from the record hash
// and fetch each row through recordOf. Edits are checked in full before the table is touched, so
// one bad member leaves the row as it was.
size_t utf8Length(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so a letter stored as the two
  // bytes C3 A9 counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

NodeAdmin::NodeAdmin(platform::db::Executor& db, std::shared_ptr<NodeRegistry> registry)
    : db_(db), registry_(std::move(registry)) {}

msg::NodeDetail NodeAdmin::FillNodeDetail(const models::Node& row) {
  msg::NodeDetail d;
  d.id = row.id;
  d.public_address = row.public_ip;
  d.interface_address = row.interface_addr;
  // A negative column value is shown as 0; cast directly to unsigned, -1 would become a huge
  // number.
  d.rx_bandwidth = static_cast<uint64_t>(std::max(row.rx_bandwidth, 0));
  d.tx_bandwidth = static_cast<uint64_t>(std::max(row.tx_bandwidth, 0));
  d.description = row.description;
  d.last_login_at = row.last_login_at;
  // Passing the row saves a second table read. GetNode creates an empty record when none is
  // stored, so even a listing can write to Redis; such a record has timestamp 0 and counts as
  // offline.
  auto node = registry_->GetNode(row.id, &row);
  if (!node.ok()) {
    OSVIK_ERRORF("node detail %s: %s\n", row.id, node.status().message());
    return d;
  }
  // With false the check has no side effects: looking at a stale node does not take it offline.
  if (!registry_->IsOnline(*node, false)) return d;
  d.is_online = true;
  d.version = node->version;
  d.kesto_version = node->kesto_version;
  d.os = node->os;
  // Uptime is a difference of two stored times and can be negative, so it is clamped before the
  // unsigned cast.
  d.uptime = static_cast<uint64_t>(std::max<int64_t>(registry_->Uptime(*node), 0));
  if (const auto& info = node->info) {
    d.cpu_usage = info->cpu_usage;
    d.mem_usage = info->mem_usage;
    d.total_storage_size = info->total_storage_size;
    d.free_storage_size = info->free_storage_size;
    d.rx_bandwidth_usage = info->rx_bandwidth_usage;
    d.tx_bandwidth_usage = info->tx_bandwidth_usage;
    d.upload_tasks_num = info->upload_tasks_num;
    d.download_tasks_num = info->download_tasks_num;
  }
  return d;
}

transfer::Outcome<msg::NodeList> NodeAdmin::ListNodes() {
  auto rows = models::GetNodes(db_);
  if (!rows.ok()) {
    OSVIK_ERRORF("list nodes: %s\n", rows.status().message());
    return ErrDBFailed;
  }
  msg::NodeList list;
  list.total = static_cast<int64_t>(rows->size());
  for (const auto& row : *rows) list.nodes.push_back(FillNodeDetail(row));
  return list;
}

transfer::Outcome<msg::NodeDetail> NodeAdmin::GetNodeDetail(const std::string& id) {
  auto row = models::GetNode(db_, id);
  if (!row.ok()) {
    if (models::IsNotExist(row.status())) return ErrResourceNotFound;
    OSVIK_ERRORF("node detail %s: %s\n", id, row.status().message());
    return ErrDBFailed;
  }
  return FillNodeDetail(*row);
}

transfer::Outcome<> NodeAdmin::EditNode(const std::string& id, const msg::NodeEdit& edit) {
  models::ColumnValues values;
  // An absent member leaves the column alone, while a present but empty one writes an empty
  // address.
  if (edit.public_address) {
    std::string addr;
    if (!edit.public_address->empty()) {
      auto ip = CanonicalIp(*edit.public_address);
      if (!ip.ok()) {
        OSVIK_ERRORF("edit node %s: public_address: %s\n", id, ip.status().message());
        return ErrInvalidParam;
      }
      addr = *ip;
    }
    values.emplace_back("public_ip", addr);
  }
  constexpr uint64_t kMaxBandwidth = std::numeric_limits<int32_t>::max();
  for (auto [column, v] :
       {std::pair{"rx_bandwidth", edit.rx_bandwidth}, std::pair{"tx_bandwidth", edit.tx_bandwidth}}) {
    if (!v) continue;
    // The row holds bandwidth as a signed int: 2147483647 is accepted, 2147483648 refused.
    if (*v > kMaxBandwidth) {
      OSVIK_ERRORF("edit node %s: %s %d out of range\n", id, column, *v);
      return ErrInvalidParam;
    }
    values.emplace_back(column, static_cast<int64_t>(*v));
  }
  if (edit.description) {
    if (utf8Length(*edit.description) > static_cast<size_t>(models::kDescriptionMaxLength)) {
      OSVIK_ERRORF("edit node %s: description longer than %d characters\n", id, models::kDescriptionMaxLength);
      return ErrInvalidParam;
    }
    values.emplace_back("description", *edit.description);
  }

  // The row is read even when there is nothing to write, so that an unknown id is reported for an
  // empty edit too.
  auto row = models::GetNode(db_, id);
  if (!row.ok()) {
    if (models::IsNotExist(row.status())) return ErrResourceNotFound;
    OSVIK_ERRORF("edit node %s: %s\n", id, row.status().message());
    return ErrDBFailed;
  }
  if (values.empty()) return {};
  if (auto s = models::UpdateNodeFields(db_, id, values); !s.ok()) {
    // The row can disappear between the read above and this update.
    if (models::IsNotExist(s)) return ErrResourceNotFound;
    OSVIK_ERRORF("edit node %s: %s\n", id, s.message());
    return ErrDBFailed;
  }
  return {};
}

std::optional<NodeRecord> NodeAdmin::recordOf(const std::string& id) {
  auto node = registry_->GetNode(id);
  if (node.ok()) return std::move(*node);
  // A row that is gone or a record that no longer decodes leaves nothing
  // worth keeping; a Redis or database failure says nothing about either.
  if (models::IsNotExist(node.status()) || node.status().code() == platform::Code::kInvalid) {
    registry_->DropRecord(id);
  } else {
    OSVIK_ERRORF("node %s: %s\n", id, node.status().message());
  }
  return std::nullopt;
}

transfer::Outcome<msg::NodeNum> NodeAdmin::OnlineNodeNum() {
  auto all = registry_->GetAllNode();
  if (!all.ok()) return transfer::AdHocError(all.status().message());
  const int64_t now = registry_->Now();
  msg::NodeNum num;
  for (const auto& [id, text] : *all) {
    NodeRecord r;
    // A failed decode may have filled some fields already, so the timestamp is reset; the entry
    // then counts as stale and recordOf deals with it.
    if (!DecodeNodeRecord(text, &r).ok()) r.update_timestamp = 0;
    // Same rule as IsOnline, applied to the text at hand so that fresh nodes cost no further
    // reads. With now = 1000, a timestamp of 985 counts and 984 does not.
    if (r.update_timestamp > 0 && now - r.update_timestamp <= kNodeKeepaliveTimeoutSec) {
      ++num.num;
      continue;
    }
    // recordOf reads the record again, so a node refreshed since the listing is found online here
    // and is not kicked, though this count misses it.
    if (auto node = recordOf(id)) registry_->IsOnline(*node, true);
  }
  return num;
}

transfer::Outcome<> NodeAdmin::KickOffNodes() {
  auto all = registry_->GetAllNode();
  if (!all.ok()) return transfer::AdHocError(all.status().message());
  for (const auto& entry : *all) {
    // Kickoff ignores the record's age, so nodes that are online go through the offline sequence
    // as well.
    if (auto node = recordOf(entry.first)) registry_->Kickoff(*node, true);
  }
  return {};
}

}  // namespace zone::service
