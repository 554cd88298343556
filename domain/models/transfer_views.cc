// Fields and answer forms of the transfer tables' read views.
#include "domain/models/transfer_views.h"

namespace domain::models {

// Supplies the "deletion" part of a package's answer. The record has no table and so no Fields
// list to drive it: a member added to Deletion stays out of the answer until its key is written
// here too.
void to_json(Json& j, const Deletion& r) {
  // In nlohmann's library a braced list whose elements are all pairs starting with a string
  // becomes an object; one element of another shape would turn the whole value into an array. The
  // assignment also discards whatever j held before.
  j = Json{{"deleted_at", r.deleted_at},
           {"deleted_by", r.deleted_by},
           {"deleted_by_name", r.deleted_by_name},
           {"real_delete_expires", r.real_delete_expires},
           {"real_delete_expires_at", r.real_delete_expires_at}};
}

// Ties each member to a field name and to its key in the answer, where nullptr keeps the member
// out. The four Time entries have no key here, deleted_at among them, so a deletion time reaches
// the answer only through the separate Deletion part.
const FieldList<Package>& Package::Fields() {
  using R = Package;
  // Built once, on the first call, with C++ making concurrent first callers wait, and kept until
  // the program ends, so the returned reference stays valid. The order of entries matters: to_json
  // counts on DeletedBy being the last one with a key.
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("ProjectID", "project_id", &R::project_id),
      F("Title", "title", &R::title),
      F("Size", "size", &R::size),
      F("Notes", "notes", &R::notes),
      F("NumFiles", "num_files", &R::num_files),
      F("OriginSize", "origin_size", &R::origin_size),
      F("Expires", "expires", &R::expires),
      F("ExpiresAfterDownload", "expires_after_download", &R::expires_after_download),
      F("IsClosed", "is_closed", &R::is_closed),
      F("IsBroken", "is_broken", &R::is_broken),
      F("IsDownloadable", "is_downloadable", &R::is_downloadable),
      Time("DownloadableAt", nullptr, &R::downloadable_at),
      F("IsDeleted", "is_deleted", &R::is_deleted),
      F("DeletedBy", "deleted_by", &R::deleted_by),
      Time("DeletedAt", nullptr, &R::deleted_at),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

// Stored members come from the field list; the deletion is set by hand because it has no column.
// When it is absent the key is still answered, as null, whereas the optional parts of a Workspace
// are dropped entirely.
void to_json(Json& j, const Package& r) {
  j = Json::object();
  AnswerFields(r, Package::Fields(), j);
  // "deletion" follows "deleted_by", before the omitted times.
  j["deletion"] = r.deletion ? Json(*r.deletion) : Json(nullptr);
}

// The start and finish times have keys of their own, but the package id, the deletion mark and the
// disabling details have none. An answer therefore tells that a job is disabled, through
// "is_disable", but not when or by whom.
const FieldList<PackageJob>& PackageJob::Fields() {
  using R = PackageJob;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("UserID", "user_id", &R::user_id),
      F("PackageID", nullptr, &R::package_id),
      F("Operation", "operation", &R::operation),
      F("State", "state", &R::state),
      F("IsRead", "is_read", &R::is_read),
      Time("StartAt", "start_time", &R::start_at),
      Time("FinishAt", "finish_time", &R::finish_at),
      F("FinishedTimes", "finished_times", &R::finished_times),
      Time("FinishAllAt", nullptr, &R::finish_all_at),
      F("IsDeleted", nullptr, &R::is_deleted),
      Time("DeleteAt", nullptr, &R::deleted_at),
      F("IsDisable", "is_disable", &R::is_disable),
      Time("DisableAt", nullptr, &R::disable_at),
      F("DisableBy", nullptr, &R::disable_by),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const PackageJob& r) {
  // Drops anything j held and makes it an object before the fields are added; a
  // default-constructed Json would be null, not an empty object.
  j = Json::object();
  AnswerFields(r, PackageJob::Fields(), j);
}

// Two keys differ from the members they carry: project_id goes out as "workspace_id" and path_abs
// as "abs_path". The second string is what clients see, so changing it changes the answer, while
// renaming the member does not.
const FieldList<File>& File::Fields() {
  using R = File;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Name", "name", &R::name),
      F("PackageID", "package_id", &R::package_id),
      F("Size", "size", &R::size),
      F("ProjectID", "workspace_id", &R::project_id),
      F("Path", "path", &R::path),
      F("Type", "type", &R::type),
      F("Mode", "mode", &R::mode),
      F("PathAbs", "abs_path", &R::path_abs),
      F("Composition", "composition", &R::composition),
      F("OriginSize", "origin_size", &R::origin_size),
      F("NumSegs", "num_segs", &R::num_segs),
      F("SegAvgSize", "seg_avg_size", &R::seg_avg_size),
      F("Storage", "storage", &R::storage),
      F("StorageMode", "storage_mode", &R::storage_mode),
      F("EncryptionType", "encryption_type", &R::encryption_type),
      F("EncryptionBlockSize", "encryption_block_size", &R::encryption_block_size),
      F("DigestMethod", "digest_method", &R::digest_method),
      F("Digest", "digest", &R::digest),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const File& r) {
  j = Json::object();
  AnswerFields(r, File::Fields(), j);
}

// Unlike in PackageJob, the start and finish times have no key, so the answer shows how far a file
// job has come, by its state, finished size and segment bitmap, but not when it ran.
const FieldList<FileJob>& FileJob::Fields() {
  using R = FileJob;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("UserID", "user_id", &R::user_id),
      F("FileID", "file_id", &R::file_id),
      F("Operation", "operation", &R::operation),
      F("PackageID", "package_id", &R::package_id),
      F("State", "state", &R::state),
      F("FinishedSize", "finished_size", &R::finished_size),
      Time("StartAt", nullptr, &R::start_at),
      Time("FinishAt", nullptr, &R::finish_at),
      F("SegsStateBitmap", "segs_state_bitmap", &R::segs_state_bitmap),
      F("Checked", "checked", &R::checked),
      F("FinishedTimes", "finished_times", &R::finished_times),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

// The segment bitmap is held as text, which lets it keep its prefix and leading zeros: "0b0011" as
// a number would be just 3, and the count of segments would be lost.
void to_json(Json& j, const FileJob& r) {
  j = Json::object();
  AnswerFields(r, FileJob::Fields(), j);
}

// Reads the same table as Task, but under snake_case keys and without the four times, which Task
// does answer. Neither list is built from the other, so a column wanted in both views needs an
// entry in each.
const FieldList<TransferTask>& TransferTask::Fields() {
  using R = TransferTask;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("UserID", "user_id", &R::user_id),
      F("PackageID", "package_id", &R::package_id),
      F("FileID", "file_id", &R::file_id),
      F("ProjectID", "project_id", &R::project_id),
      F("ZoneID", "zone_id", &R::zone_id),
      F("Operation", "operation", &R::operation),
      F("State", "state", &R::state),
      F("AlloctedBitrate", "allocated_bitrate", &R::allocated_bitrate),
      F("MaxBitrate", "max_bitrate", &R::max_bitrate),
      F("MinBitrate", "min_bitrate", &R::min_bitrate),
      F("PeerIP", "peer_ip", &R::peer_ip),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
      Time("StartAt", nullptr, &R::start_at),
      Time("FinishAt", nullptr, &R::finish_at),
      F("TotalTraffic", "total_traffic", &R::total_traffic),
      F("TotalBytes", "total_bytes", &R::total_bytes),
      F("AvgBitrate", "avg_bitrate", &R::avg_bitrate),
      F("KestoBackend", "kesto_backend", &R::kesto_backend),
  };
  return f;
}

void to_json(Json& j, const TransferTask& r) {
  j = Json::object();
  AnswerFields(r, TransferTask::Fields(), j);
}

// Each key repeats the field name, and the times are answered as well. The two views of a task are
// not interchangeable for a reader: the package is "PackageID" here and "package_id" in
// TransferTask.
const FieldList<Task>& Task::Fields() {
  using R = Task;
  static const FieldList<R> f{
      F("ID", "ID", &R::id),
      F("UserID", "UserID", &R::user_id),
      F("PackageID", "PackageID", &R::package_id),
      F("FileID", "FileID", &R::file_id),
      F("ProjectID", "ProjectID", &R::project_id),
      F("ZoneID", "ZoneID", &R::zone_id),
      F("Operation", "Operation", &R::operation),
      F("State", "State", &R::state),
      F("AllocatedBitrate", "AllocatedBitrate", &R::allocated_bitrate),
      F("MaxBitrate", "MaxBitrate", &R::max_bitrate),
      F("MinBitrate", "MinBitrate", &R::min_bitrate),
      F("AvgBitrate", "AvgBitrate", &R::avg_bitrate),
      F("PeerIP", "PeerIP", &R::peer_ip),
      F("TotalTraffic", "TotalTraffic", &R::total_traffic),
      F("TotalBytes", "TotalBytes", &R::total_bytes),
      F("KestoBackend", "KestoBackend", &R::kesto_backend),
      Time("StartAt", "StartAt", &R::start_at),
      Time("FinishAt", "FinishAt", &R::finish_at),
      Time("CreateAt", "CreateAt", &R::create_at),
      Time("UpdateAt", "UpdateAt", &R::update_at),
  };
  return f;
}

void to_json(Json& j, const Task& r) {
  j = Json::object();
  AnswerFields(r, Task::Fields(), j);
}

// Neither the row id nor the operation time has a key, so an answer made from this list alone does
// not say when the operation took place; a caller that shows the time has to add it itself, as
// UserInfo does for its times.
const FieldList<OperationLog>& OperationLog::Fields() {
  using R = OperationLog;
  static const FieldList<R> f{
      F("ID", nullptr, &R::id),
      F("OperatorID", "operator_id", &R::operator_id),
      F("OperatorName", "operator_name", &R::operator_name),
      F("ToUserID", "to_user_id", &R::to_user_id),
      F("ToUserName", "to_user_name", &R::to_user_name),
      F("Action", "action", &R::action),
      F("Details", "details", &R::details),
      F("ProjectID", "workspace_id", &R::project_id),
      F("ProjectName", "workspace_name", &R::project_name),
      Time("OperationAt", nullptr, &R::operation_at),
      F("IP", "ip", &R::ip),
      F("Data", "data", &R::data),
      F("CompanyId", "company_id", &R::company_id),
  };
  return f;
}

void to_json(Json& j, const OperationLog& r) {
  j = Json::object();
  AnswerFields(r, OperationLog::Fields(), j);
}

}  // namespace domain::models
