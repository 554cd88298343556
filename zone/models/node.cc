// Row operations on table node.
#include "zone/models/node.h"

namespace zone::models {

namespace {

// Reads and writes rows of table node through the shared NodeTable declaration. Both updates pass
// their row count through matchedOne, so a count of 0 becomes ErrNotExist, while a database
// failure keeps its own status.
platform::Status matchedOne(const platform::Result<uint64_t>& n) {
  if (!n.ok()) return n.status();
  return *n == 0 ? ErrNotExist() : platform::Status::Ok();
}

}  // namespace

platform::Result<Node> GetNode(Executor& db, const std::string& id) { return OneOrNotExist(NodeTable().Get(db, id)); }

platform::Result<std::vector<Node>> GetNodes(Executor& db) { return NodeTable().Find().All(db); }

platform::Status InsertNode(Executor& db, Node& node) { return NodeTable().Insert(db, node); }

platform::Status UpdateNode(Executor& db, Node& node, std::initializer_list<std::string_view> columns) {
  return matchedOne(NodeTable().UpdateColumns(db, node, columns));
}

platform::Status UpdateNodeFields(Executor& db, const std::string& id, const ColumnValues& values) {
  auto q = NodeTable().Find().Eq("id", id);
  // The pairs collect on one query, so they reach the row as a single update.
  for (const auto& [column, value] : values) q.Set(column, value);
  return matchedOne(q.Update(db));
}

}  // namespace zone::models
