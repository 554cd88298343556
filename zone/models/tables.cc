// Declarations of the zone's tables and their sync.
#include "zone/models/tables.h"

#include "osvik/utils/db/model.h"
#include "platform/db/sync.h"

namespace zone::models {

using platform::db::Col;
using platform::db::Table;

// Maps the record structs to their database tables. Each accessor builds its declaration on the
// first call and returns the same object afterwards, so row operations and SyncTables work from
// one description of a table.
const Table<Node>& NodeTable() {
  using R = Node;
  // The widths of id and description come from constants in the header, so changing a constant
  // changes the declared column too.
  static const Table<R> t{
      "node",
      {Col("id", &R::id).Varchar(kNodeIdMaxLength).PrimaryKey(), Col("password", &R::password).Varchar(255),
       Col("addr", &R::addr).Varchar(255), Col("enable", &R::enable), Col("forbidden", &R::forbidden).Default(false),
       Col("public_ip", &R::public_ip).Varchar(255), Col("priority", &R::priority).Default(0),
       Col("rx_bandwidth", &R::rx_bandwidth).Default(0), Col("tx_bandwidth", &R::tx_bandwidth).Default(0),
       Col("description", &R::description).Varchar(kDescriptionMaxLength),
       Col("interface_addr", &R::interface_addr).Varchar(100), Col("last_login_at", &R::last_login_at).DateTime(),
       Col("last_update_at", &R::last_update_at).DateTime(), Col("create_at", &R::create_at).Created(),
       Col("update_at", &R::update_at).Updated()}};
  return t;
}

const Table<Config>& ConfigTable() {
  using R = Config;
  // The unique name means that GetConfig's lookup by name can match at most one row with a given
  // name.
  static const Table<R> t{
      "config",
      {Col("id", &R::id).AutoIncrement(), Col("name", &R::name).Varchar(32), Col("content", &R::content).Text(),
       Col("create_at", &R::create_at).Created(), Col("update_at", &R::update_at).Updated()},
      {platform::db::Unique("name")}};
  return t;
}

const Table<ManageCenter>& ManageCenterTable() {
  using R = ManageCenter;
  static const Table<R> t{
      "manage_center",
      {Col("id", &R::id).AutoIncrement(), Col("codename", &R::codename).Varchar(32),
       Col("url", &R::url).Varchar(255).NotNull(), Col("description", &R::description).Varchar(255)},
      {platform::db::Unique("codename")}};
  return t;
}

const Table<TaskNode>& TaskNodeTable() {
  using R = TaskNode;
  // With task_id as primary key a task has one row, which is why SaveTaskNode deletes before it
  // inserts. The index on create_at serves DeleteTaskNodesBefore, which selects by age.
  static const Table<R> t{
      "task_node",
      {Col("task_id", &R::task_id).Varchar(64).PrimaryKey(), Col("node_id", &R::node_id).Varchar(64).NotNull(),
       Col("owner", &R::owner).Varchar(32), Col("create_at", &R::create_at).Created()},
      {platform::db::Index("create_at")}};
  return t;
}

// Keeps just success or failure of the sync; the details of what ran are dropped. A new table has
// to be added to this list to be created at start-up.
platform::Status SyncTables(Executor& db) {
  auto ran = platform::db::SyncTables(db, NodeTable(), ConfigTable(), ManageCenterTable(), TaskNodeTable());
  return ran.ok() ? platform::Status::Ok() : ran.status();
}

platform::Status ErrNotExist() { return osvik::db::ErrModelNotExist(); }

// Compares the code and ignores the text, so any kNotFound status counts as a missing row,
// whichever call produced it.
bool IsNotExist(const platform::Status& s) { return s.code() == platform::Code::kNotFound; }

}  // namespace zone::models
