// Conditional UPDATEs: SET the engine's columns WHERE id and the read values.
#include "transfer/service/core/guarded_save.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "transfer/models/tables.h"

namespace transfer::core {
namespace {

// Saves engine rows by optimistic check: each save passes the values read earlier as a guard and
// the new values as the set, and the shared helper turns them into one UPDATE. A guard that no
// longer matches gives a conflict whose message starts with this prefix, which is how IsStaleRow
// recognises it. After a success the row and its read copy are brought level, so the same pair can
// be saved again.
constexpr char kStalePrefix[] = "stale row: ";

using Columns = std::initializer_list<std::pair<const char*, platform::db::Value>>;

// UPDATE table SET <set>, update_at = now WHERE id = ? AND <guard>; kConflict
// when no row matched.
template <class R>
platform::Status guardedUpdate(platform::db::Executor& db, const platform::db::Table<R>& table, const std::string& id,
                               Columns guard, Columns set, int64_t now) {
  auto q = table.Find();
  q.Eq("id", id);
  // Check and write are one statement, so no other writer can slip in between them. With read
  // state 1 and update_at 100, a row that now holds update_at 105 is not matched and stays
  // untouched.
  for (const auto& [name, v] : guard) q.Eq(name, v);
  for (const auto& [name, v] : set) q.Set(name, v);
  q.Set("update_at", now);
  auto n = q.Update(db);
  if (!n.ok()) return n.status();
  // A deleted row ends here too, since its id matches nothing.
  if (*n == 0)
    return {platform::Code::kConflict, kStalePrefix + table.name() + " " + id + " changed since it was read"};
  return {};
}

}  // namespace

bool IsStaleRow(const platform::Status& s) {
  // The code alone is not enough, as other failures may also carry kConflict; rfind from position
  // 0 tests only the start of the message.
  return s.code() == platform::Code::kConflict && s.message().rfind(kStalePrefix, 0) == 0;
}

platform::Status SaveTaskRow(platform::db::Executor& db, models::Task& row, models::Task& read, int64_t now) {
  auto s = guardedUpdate(db, models::TaskTable(), row.id, {{"state", read.state}, {"update_at", read.update_at}},
                         {{"state", row.state},
                          {"start_at", row.start_at},
                          {"finish_at", row.finish_at},
                          {"total_bytes", row.total_bytes},
                          {"total_traffic", row.total_traffic},
                          {"avg_bitrate", row.avg_bitrate},
                          {"min_bitrate", row.min_bitrate},
                          {"max_bitrate", row.max_bitrate}},
                         now);
  if (!s.ok()) return s;
  row.update_at = now;
  // Without this a second save would fail against its own first one: after a save at 105 the
  // stored update_at is 105, while read would still hold 100.
  read = row;
  return {};
}

platform::Status SaveFileJobRow(platform::db::Executor& db, models::FileJob& row, models::FileJob& read, int64_t now) {
  std::string text = row.SegsStateToString();
  // Checked before the UPDATE, so an oversized text leaves the stored row, row and read unchanged.
  if (text.size() > models::kMaxSegsStateText) {
    return {platform::Code::kInvalid, "segment states of file job " + row.id + " do not fit the column"};
  }
  auto s = guardedUpdate(db, models::FileJobTable(), row.id, {{"state", read.state}, {"update_at", read.update_at}},
                         {{"state", row.state},
                          {"start_at", row.start_at},
                          {"finish_at", row.finish_at},
                          {"finished_size", row.finished_size},
                          {"finished_times", row.finished_times},
                          {"segs_state_bitmap", text}},
                         now);
  if (!s.ok()) return s;
  // The encoded text is kept in row only after the write succeeded, and before read is copied, so
  // both carry what was stored.
  row.segs_state_bitmap = std::move(text);
  row.update_at = now;
  read = row;
  return {};
}

// The guard leaves out update_at, so a write that changes only that column or is_read does not
// make this save stale. If another holder has set finish_at from 0 to 200 meanwhile, the guard on
// 0 fails and nothing is written.
platform::Status SavePackageJobRow(platform::db::Executor& db, models::PackageJob& row, models::PackageJob& read,
                                   int64_t now) {
  auto s = guardedUpdate(db, models::PackageJobTable(), row.id,
                         {{"state", read.state},
                          {"start_at", read.start_at},
                          {"finish_at", read.finish_at},
                          {"finished_times", read.finished_times},
                          {"finish_all_at", read.finish_all_at}},
                         {{"state", row.state},
                          {"start_at", row.start_at},
                          {"finish_at", row.finish_at},
                          {"finished_times", row.finished_times},
                          {"finish_all_at", row.finish_all_at}},
                         now);
  if (!s.ok()) return s;
  row.update_at = now;
  read = row;
  return {};
}

}  // namespace transfer::core
