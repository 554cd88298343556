// The storage registry over Redis sorted sets.
#include "zone/service/storage_manage.h"

#include "zone/service/choice_errors.h"

namespace zone::service {

namespace {

// A member "splits" when it holds exactly one "@"; others are ignored.
bool splits(std::string_view member) {
  // "disk@n1" splits; "disk" and "a@b@n1" do not. Either side may be empty, as in "@n1".
  const size_t at = member.find('@');
  return at != std::string_view::npos && member.find('@', at + 1) == std::string_view::npos;
}

}  // namespace

std::pair<std::string, std::string> SplitLabel(std::string_view member) {
  if (!splits(member)) return {};
  const size_t at = member.find('@');
  return {std::string(member.substr(0, at)), std::string(member.substr(at + 1))};
}

StorageManage::StorageManage(std::shared_ptr<osvik::cache::RedisPool> pool, std::string prefix)
    : pool_(std::move(pool)), prefix_(std::move(prefix)) {}

void StorageManage::OnNodeKeepalive(const NodeRecord&) {}

void StorageManage::OnNodeOnline(const NodeRecord& node) {
  if (!node.info || node.info->storages.empty()) return;
  auto pool = pool_->Pool();
  if (!pool.ok()) return;
  auto conn = pool->Borrow();
  if (!conn.ok()) return;
  platform::redis::Pipeline p;
  // Score 0 puts the member among the least used, so a node that logs in again is near the front
  // of the set order.
  for (const auto& s : node.info->storages) p.Add({"ZADD", Key(s.type), "0", s.name + "@" + node.id()});
  (void)conn->Exec(p);
}

void StorageManage::OnNodeOffline(const NodeRecord& node) {
  auto pool = pool_->Pool();
  if (!pool.ok()) return;
  auto conn = pool->Borrow();
  if (!conn.ok()) return;
  // All three sets are searched by node id instead of using the record's own report, so members
  // are found even when the record carries no report or its storages have changed since login.
  for (std::string_view type : kStorageTypes) {
    auto members = conn->Command({"ZRANGE", Key(type), "0", "-1"});
    // A type that cannot be read is passed over so that the remaining types still get cleaned.
    if (!members.ok()) continue;
    auto list = members->AsStrings();
    if (!list.ok()) continue;
    for (const auto& m : *list) {
      // The form is tested first because SplitLabel answers an empty id for a malformed member,
      // which would equal an empty node id.
      if (!splits(m) || SplitLabel(m).second != node.id()) continue;
      (void)conn->ZRem(Key(type), m);
    }
  }
}

platform::Result<std::vector<std::string>> StorageManage::GetStorages(std::string_view type) {
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto reply = pool->Command({"ZRANGE", Key(type), "0", "-1"});
  if (!reply.ok()) return reply.status();
  return reply->AsStrings();
}

platform::Result<std::vector<std::string>> StorageManage::GetNodesByStorage(std::string_view type,
                                                                            std::string_view name) {
  auto members = GetStorages(type);
  if (!members.ok()) return members.status();
  std::vector<std::string> ids;
  for (const auto& m : *members) {
    if (!splits(m)) continue;
    auto [n, id] = SplitLabel(m);
    if (n == name) ids.push_back(std::move(id));
  }
  return ids;
}

platform::Result<RecommendedStorage> StorageManage::GetRecommendStorage() {
  for (std::string_view type : kStorageTypes) {
    auto members = GetStorages(type);
    // An unreadable set counts like an empty one here, so a Redis error on "s3" moves the choice
    // on to "nas" and does not reach the caller.
    if (!members.ok() || members->empty()) continue;
    RecommendedStorage out;
    out.type = std::string(type);
    bool named = false;
    for (const auto& m : *members) {
      if (!splits(m)) continue;
      auto [n, id] = SplitLabel(m);
      // A flag marks the first usable member, since an empty name is possible and could not serve
      // as the mark. With "a@n1", "b@n2", "a@n3" in set order the result is name "a" with nodes n1
      // and n3.
      if (!named) {
        out.name = n;
        named = true;
      }
      if (n == out.name) out.node_ids.push_back(std::move(id));
    }
    return out;
  }
  return ErrNoStorageLabel();
}

platform::Status StorageManage::StorageUsed(std::string_view type, std::string_view name) {
  auto members = GetStorages(type);
  if (!members.ok()) return members.status();
  platform::redis::Pipeline p;
  for (const auto& m : *members) {
    // Raising the score moves the storage back in set order, which spreads the recommendations:
    // with "a@n1" and "b@n2" both at 0, "a" is recommended first, and once it is counted as used
    // its score is 1 and "b" comes first. Every node's member of that name is raised, so they move
    // together.
    if (splits(m) && SplitLabel(m).first == name) p.Add({"ZINCRBY", Key(type), "1", m});
  }
  if (p.empty()) return platform::Status::Ok();
  auto pool = pool_->Pool();
  if (!pool.ok()) return pool.status();
  auto replies = pool->Exec(p);
  if (!replies.ok()) return replies.status();
  // The pipeline can succeed as a whole while a single command fails, so each reply is checked.
  // The first error is returned, and increments that did succeed stay in place.
  for (const auto& r : *replies) {
    if (auto s = r.ErrorStatus(); !s.ok()) return s;
  }
  return platform::Status::Ok();
}

}  // namespace zone::service
