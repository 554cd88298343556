// Queries on the file table.
#include "transfer/models/file.h"

#include "transfer/models/query_util.h"
#include "transfer/models/tables.h"

namespace transfer::models {

// Reads and writes rows of the file table through the query builder from FileTable(), with raw SQL
// only for the size sums. Single-row reads pass through OneOrNotExist, and the column write and
// the delete through Done. SegmentSize does no database work: it derives a length from fields of
// the row already loaded.
uint64_t File::SegmentSize(int i) const {
  if (i < 0 || i >= num_segs) return 0;
  if (i < num_segs - 1) return seg_avg_size;
  // The last segment takes what the earlier ones leave: size 250, seg_avg_size 100 and num_segs 3
  // give 100, 100 and 250 - 2 * 100 = 50.
  return size - static_cast<uint64_t>(i) * seg_avg_size;
}

platform::Status File::SaveStorage(Executor& db, const std::string& url) {
  storage = url;
  return Done(FileTable().UpdateColumns(db, *this, {"storage"}));
}

platform::Result<File> GetFile(Executor& db, const std::string& id) { return OneOrNotExist(FileTable().Get(db, id)); }

platform::Result<std::vector<File>> GetPackageFiles(Executor& db, const std::string& package_id, Pagination* page) {
  return AllPaged(db, FileTable().Find().Eq("package_id", package_id), page);
}

platform::Result<std::vector<File>> GetBunchFiles(Executor& db, const std::vector<std::string>& file_ids,
                                                  const std::string& user_id, int operation) {
  // An empty list means no files, not no filter, so it returns before any query.
  if (file_ids.empty()) return std::vector<File>();
  std::vector<platform::db::Value> ids(file_ids.begin(), file_ids.end());
  // The join below can give a file once per matching package job; Distinct folds those rows into
  // one.
  auto q = FileTable().Find().Distinct();
  q.In("id", ids);
  if (!user_id.empty()) {
    q.Join("INNER JOIN `package_job` ON `package_job`.`package_id` = `file`.`package_id`")
        .Where("`package_job`.`user_id` = ? AND `package_job`.`operation` = ?", user_id, operation);
  }
  return q.All(db);
}

platform::Result<uint64_t> SumPackageFileSize(Executor& db, const std::string& package_id, bool use_origin_size) {
  auto rows = db.Query(use_origin_size ? "SELECT SUM(`origin_size`) FROM `file` WHERE `package_id` = ?"
                                       : "SELECT SUM(`size`) FROM `file` WHERE `package_id` = ?",
                       package_id);
  if (!rows.ok()) return rows.status();
  // A SUM without GROUP BY still gives one row when no file matches, holding NULL.
  if (rows->empty()) return uint64_t{0};
  // Exact when the database gives an integer; a sum it gives as a double is
  // converted.
  if (auto exact = (*rows)[0].Uint64(size_t{0})) return *exact;
  std::optional<double> sum = (*rows)[0].Double(size_t{0});
  // Converting a negative double to an unsigned type is undefined, so only a positive sum is cast.
  return sum && *sum > 0 ? static_cast<uint64_t>(*sum) : uint64_t{0};
}

platform::Result<int64_t> CountPackageFiles(Executor& db, const std::string& package_id) {
  return FileTable().Find().Eq("package_id", package_id).Count(db);
}

platform::Result<File> GetFileHasStorage(Executor& db, const std::string& package_id) {
  return OneOrNotExist(FileTable().Find().Eq("package_id", package_id).Where("`file`.`storage` <> ''").One(db));
}

platform::Status FilesDeleteByPackage(Executor& tx, const std::string& package_id) {
  return Done(FileTable().Find().Eq("package_id", package_id).Delete(tx));
}

}  // namespace transfer::models
