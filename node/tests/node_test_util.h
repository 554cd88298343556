// Shared by the node tests: result assertions, an inline spawner, a table
// set on a temporary SQLite file, a storage context over it, and a fake
// file-system statistic whose free bytes a test sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/models/tables.h"
#include "node/service/storage/storage_entry.h"
#include "node/service/zone/node_facts.h"
#include "osvik/utils/log/log.h"
#include "platform/db/db.h"
#include "testing/temp_dir.h"
#include "transfer/msg/outcome.h"

namespace nodetest {

// The zone routes the node calls.
inline constexpr char kZoneRegister[] = "/zone/api/v1/nodes/register";
inline constexpr char kZoneLogin[] = "/zone/api/v1/nodes/login";
inline constexpr char kZoneKeepalive[] = "/zone/api/v1/nodes/keepalive";
inline constexpr char kZoneStates[] = "/zone/api/v1/nodes/tasks/state";

inline std::string Describe(const platform::Status& s) { return s.ToString(); }
template <class T>
std::string Describe(const platform::Result<T>& r) {
  return r.status().ToString();
}
template <class T>
std::string Describe(const transfer::Outcome<T>& o) {
  return o.ok() ? "ok" : o.fault().ToString();
}

#define NODE_ASSERT_OK(expr)                                    \
  do {                                                          \
    auto&& node_r_ = (expr);                                    \
    ASSERT_TRUE(node_r_.ok()) << ::nodetest::Describe(node_r_); \
  } while (0)
#define NODE_EXPECT_OK(expr)                                    \
  do {                                                          \
    auto&& node_r_ = (expr);                                    \
    EXPECT_TRUE(node_r_.ok()) << ::nodetest::Describe(node_r_); \
  } while (0)

// Runs background work at once, on the caller's thread.
inline node::service::storage::Spawner InlineSpawner() {
  return [](std::function<void()> fn) { fn(); };
}

// The node tables on a SQLite file of a temporary directory.
class TempTables {
 public:
  TempTables() {
    platform::db::Config cfg;
    cfg.driver = "sqlite3";
    cfg.sqlite_path = dir_.File("node.db");
    auto db = platform::db::Db::Open(cfg);
    EXPECT_TRUE(db.ok()) << Describe(db);
    db_ = std::move(*db);
    tables_ = std::make_shared<node::models::NodeTables>(db_);
    auto st = tables_->Sync();
    EXPECT_TRUE(st.ok()) << st.ToString();
  }
  const std::shared_ptr<node::models::NodeTables>& tables() const { return tables_; }
  platform::db::Db& db() { return *db_; }

 private:
  testing_util::TempDir dir_;
  std::shared_ptr<platform::db::Db> db_;
  std::shared_ptr<node::models::NodeTables> tables_;
};

// File-system figures a test sets: `total` bytes, `free` available; with
// `fail` set the query fails.
struct FakeFs {
  std::shared_ptr<std::atomic<uint64_t>> total = std::make_shared<std::atomic<uint64_t>>(1ull << 40);
  std::shared_ptr<std::atomic<uint64_t>> free = std::make_shared<std::atomic<uint64_t>>(1ull << 39);
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);

  node::service::storage::FsStat Stat() const {
    auto t = total;
    auto f = free;
    auto x = fail;
    return [t, f, x](const std::string& path) -> platform::Result<node::service::storage::FsFigures> {
      if (*x) return platform::Status(platform::Code::kIo, "statfs " + path + ": fake failure");
      return node::service::storage::FsFigures{*t, *f};
    };
  }
};

// A segmented (mode 0) or whole (mode 1) file: 38 MiB in ten 4 MiB segments
// numbered from 1, in docs/2024 of its package.
inline transfer::msg::FileInfo MakeFile(int storage_mode, const std::string& id = "5f0c1a2b3c4d5e6f70819a0b",
                                        const std::string& package_id = "66aa00bb11cc22dd33ee44ff") {
  transfer::msg::FileInfo f;
  f.id = id;
  f.package_id = package_id;
  f.storage_mode = storage_mode;
  f.name = "report.bin";
  f.path = "docs/2024";
  f.size = 38ull << 20;
  f.num_segs = 10;
  f.seg_avg_size = 4ull << 20;
  f.seg_start_no = 1;
  return f;
}

// Facts of a node with one fs storage and a fixed load; counts reports.
class FixedFacts final : public node::service::NodeFacts {
 public:
  std::string KestoVersion() override { return "3.0.7"; }
  std::string Os() override { return "Linux test"; }
  std::vector<std::string> InterfaceAddrs() override { return {"10.0.0.5/24"}; }
  std::vector<zone::msg::StorageInfo> Storages() override {
    return {zone::msg::StorageInfo{"fs", "data1", 1000, 600, 0, 0}};
  }
  zone::msg::NodeInfo Report() override {
    ++reports;
    zone::msg::NodeInfo i;
    i.cpu_usage = 12;
    i.mem_usage = 34;
    i.storages = Storages();
    i.total_storage_size = 1000;
    i.free_storage_size = 600;
    i.upload_tasks_num = 2;
    return i;
  }
  std::atomic<int> reports{0};
};

// Collects what the default logger writes from its creation on (outputs
// cannot be removed, so it keeps collecting for the rest of the process).
class LogLines final : public osvik::log::Muxer {
 public:
  static std::shared_ptr<LogLines> Attach() {
    auto l = std::make_shared<LogLines>();
    osvik::log::Std().AddMuxer(l);
    return l;
  }
  platform::Status Output(int level, const osvik::log::Where&, std::string_view text) override {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.push_back(std::to_string(level) + " " + std::string(text));
    return platform::Status::Ok();
  }
  // Whether a line of `level` contains `part`.
  bool Has(int level, const std::string& part) const {
    std::lock_guard<std::mutex> lk(mu_);
    const std::string prefix = std::to_string(level) + " ";
    for (const auto& l : lines_) {
      if (l.compare(0, prefix.size(), prefix) == 0 && l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace nodetest
