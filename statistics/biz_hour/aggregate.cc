// Row rules of the per-user phases and the merge into the pass.
#include "statistics/biz_hour/aggregate.h"

#include <algorithm>

#include "mirel/utils/convert.h"

namespace statistics::biz_hour {

void HourAccumulator::MergeRoot(const RootMap& local) {
  for (const auto& [key, bean] : local) {
    // The lock is taken per entry, so slice workers finishing together interleave between keys.
    // The result does not depend on who comes first, because Merge is order-independent. A key new
    // to the pass starts from a zeroed entry.
    platform::MutexLock lock(mtx_);
    hmDataByRootUserHour_[key].Merge(bean);
  }
}

void HourAccumulator::MergeProject(const ProjectMap& local) {
  for (const auto& [key, bean] : local) {
    platform::MutexLock lock(mtx2_);
    hmDataByProjectUserHour_[key].Merge(bean);
  }
}

void HourAccumulator::MergeNames(const NameMap& root_users, const NameMap& users, const NameMap& projects) {
  for (const auto& [id, name] : root_users) hmRootUserName_.Set(id, name);
  for (const auto& [id, name] : users) hmUserName_.Set(id, name);
  for (const auto& [id, name] : projects) hmProjectName_.Set(id, name);
}

// A later row of the slice overwrites the name an earlier one gave for the same id.
void SliceAggregate::setNames(const Ids& ids) {
  root_names_[ids.root_user_id] = ids.root_user_name;
  user_names_[ids.user_id] = ids.user_name;
  project_names_[ids.project_id] = ids.project_name;
}

// user_id,user_name,project_id,project_name, operation,allocated_bitrate,
// max_bitrate,min_bitrate,average_bitrate, peer_ip,traffic,period,size,
// root_user_id,root_user_name, start_at,finish_at
void SliceAggregate::AddLogTaskHour(const mirel::db::TextRow& r) {
  // Ids holds references into the row, so it must not outlive `r`.
  Ids ids{r[0], r[1], r[2], r[3], r[13], r[14]};
  setNames(ids);
  const long op = mirel::Atoi(r[4]);
  // Rows of other operations leave their names behind but create no entry.
  if (op != 1 && op != 2) return;
  const int64_t maxRate = mirel::Atoi64(r[6]);
  const int64_t minRate = mirel::Atoi64(r[7]);
  const int64_t traffic = mirel::Atoi64(r[10]);
  const int64_t size = mirel::Atoi64(r[12]);
  ActivityBitmap ran;
  // The bitmap is built once and ORed into both entries, so a second covered by several transfers
  // of one key counts once.
  ran.MarkRow(hour_start_, r[15], r[16]);
  apply(ids, [&](BeanDataByRootUserHour& b) {
    if (op == 1) {
      b.TrafficUp += traffic;
      b.Size += size;
      b.MaxBitrateUp = std::max(b.MaxBitrateUp, maxRate);
      b.MinBitrateUp = MinNonZero(b.MinBitrateUp, minRate);
      b.PeriodStrUp.Merge(ran);
    } else {
      b.TrafficDown += traffic;
      b.MaxBitrateDown = std::max(b.MaxBitrateDown, maxRate);
      b.MinBitrateDown = MinNonZero(b.MinBitrateDown, minRate);
      b.PeriodStrDown.Merge(ran);
    }
  });
}

// user_id,user_name,project_id,project_name,operation, state,size,
// root_user_id,root_user_name,finish_size
void SliceAggregate::AddLogFile(const mirel::db::TextRow& r) {
  Ids ids{r[0], r[1], r[2], r[3], r[7], r[8]};
  setNames(ids);
  const long op = mirel::Atoi(r[4]);
  // Each size is converted only for the operation that uses it.
  const int64_t size = op == 1 ? mirel::Atoi64(r[6]) : 0;
  const int64_t finished = op == 4 ? mirel::Atoi64(r[9]) : 0;
  // This runs for any operation, so a row matching no branch still creates its two entries.
  apply(ids, [&](BeanDataByRootUserHour& b) {
    if (op == 1) {
      ++b.FileCntUpS[SizeBucket(size)];
      ++b.FileCntUp;
    } else if (op == 2) {
      ++b.FileCntDown;
    } else if (op == 4) {
      // Size is a net figure: 500 uploaded and 200 removed here leave 300. An hour with removals
      // alone goes negative.
      b.Size -= finished;
    }
  });
}

// root_user_id,root_user_name,project_id,project_name,user_id,user_name, operation
void SliceAggregate::AddLogPackage(const mirel::db::TextRow& r) {
  // This query selects the root user first and the acting user fifth, so the indexes differ from
  // the other phases.
  Ids ids{r[4], r[5], r[2], r[3], r[0], r[1]};
  setNames(ids);
  const long op = mirel::Atoi(r[6]);
  apply(ids, [&](BeanDataByRootUserHour& b) {
    if (op == 1) ++b.PackageCntUp;
    if (op == 2) ++b.PackageCntDown;
  });
}

// user_id,user_name,project_id,project_name, operation,size, root_user_id,root_user_name
void SliceAggregate::AddLogTask(const mirel::db::TextRow& r) {
  Ids ids{r[0], r[1], r[2], r[3], r[6], r[7]};
  setNames(ids);
  const long op = mirel::Atoi(r[4]);
  apply(ids, [&](BeanDataByRootUserHour& b) {
    if (op == 1) ++b.TaskCntUp;
    if (op == 2) ++b.TaskCntDown;
  });
}

// Each Add method records a row's names before touching its entries, so every key merged here has
// its names merged too.
void SliceAggregate::MergeInto(HourAccumulator& acc) const {
  acc.MergeNames(root_names_, user_names_, project_names_);
  acc.MergeRoot(root_);
  acc.MergeProject(project_);
}

}  // namespace statistics::biz_hour
