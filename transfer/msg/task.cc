// JSON form of the zone-protocol records. Embedded records write their keys
// into the embedding record's object, so every body is one flat object.
#include "transfer/msg/task.h"

#include "transfer/msg/json_fields.h"

namespace transfer::msg {

using json_fields::Get;
using nlohmann::json;

// Adds its keys to the object j already holds instead of replacing it, which lets FileInfo keep
// the "Id" it wrote before calling this. A j of another kind, such as a new null value, first
// becomes an empty object. When j is a reused object, its unrelated keys stay.
void to_json(json& j, const FileProfile& v) {
  if (!j.is_object()) j = json::object();
  j["name"] = v.name;
  j["size"] = v.size;
  j["type"] = v.type;
  j["path"] = v.path;
  j["abs_path"] = v.abs_path;
  j["mode"] = v.mode;
  j["composition"] = v.composition;
  j["origin_size"] = v.origin_size;
  j["encryption_type"] = v.encryption_type;
  j["encryption_block_size"] = v.encryption_block_size;
  j["digest_method"] = v.digest_method;
  j["digest"] = v.digest;
}

// Also runs as the first half of decoding a FileInfo, so a file of the wrong JSON type is reported
// as "FileProfile".
void from_json(const json& j, FileProfile& v) {
  json_fields::RequireObject(j, "FileProfile");
  if (j.is_null()) return;
  Get(j, "name", &v.name);
  Get(j, "size", &v.size);
  Get(j, "type", &v.type);
  Get(j, "path", &v.path);
  Get(j, "abs_path", &v.abs_path);
  Get(j, "mode", &v.mode);
  Get(j, "composition", &v.composition);
  Get(j, "origin_size", &v.origin_size);
  Get(j, "encryption_type", &v.encryption_type);
  Get(j, "encryption_block_size", &v.encryption_block_size);
  Get(j, "digest_method", &v.digest_method);
  Get(j, "digest", &v.digest);
}

void to_json(json& j, const FileInfo& v) {
  j = json::object();
  j["Id"] = v.id;
  // The cast selects the FileProfile overload; passing v itself would call this function again
  // without end.
  to_json(j, static_cast<const FileProfile&>(v));
  j["PackageId"] = v.package_id;
  j["ProjectId"] = v.project_id;
  j["Storage"] = v.storage;
  j["StorageMode"] = v.storage_mode;
  j["NumSegs"] = v.num_segs;
  j["SegAvgSize"] = v.seg_avg_size;
  j["SegStartNo"] = v.seg_start_no;
}

void from_json(const json& j, FileInfo& v) {
  // The base reader also does the object check, so it must come first; it reads the profile fields
  // from the same flat object.
  from_json(j, static_cast<FileProfile&>(v));
  // Tested again because the base reader returns quietly on null and cannot tell its caller.
  if (j.is_null()) return;
  Get(j, "Id", &v.id);
  Get(j, "PackageId", &v.package_id);
  Get(j, "ProjectId", &v.project_id);
  Get(j, "Storage", &v.storage);
  Get(j, "StorageMode", &v.storage_mode);
  Get(j, "NumSegs", &v.num_segs);
  Get(j, "SegAvgSize", &v.seg_avg_size);
  Get(j, "SegStartNo", &v.seg_start_no);
}

// Replaces j with a new object, so a derived request must call this before it adds its own keys.
void to_json(json& j, const BaseTask& v) {
  j = json::object();
  j["manage_center_codename"] = v.manage_center_codename;
  j["task_id"] = v.task_id;
  j["user_id"] = v.user_id;
  // The file is a nested object under its own key, unlike the base records, whose keys are merged
  // into the top level.
  j["file"] = json_fields::OrNull(v.file);
  j["max_bitrate"] = v.max_bitrate;
  // Null and [] stay distinct: no list is written as null, an empty list as [], and from_json
  // restores that difference in a new record.
  j["segments"] = json_fields::OrNull(v.segments);
  j["kesto_backend"] = v.kesto_backend;
  // Left out when empty; the reader then keeps its default, so an empty address survives the round
  // trip.
  if (!v.client_ip.empty()) j["client_ip"] = v.client_ip;
}

void from_json(const json& j, BaseTask& v) {
  json_fields::RequireObject(j, "task request");
  if (j.is_null()) return;
  Get(j, "manage_center_codename", &v.manage_center_codename);
  Get(j, "task_id", &v.task_id);
  Get(j, "user_id", &v.user_id);
  // Decoded into a new FileInfo that replaces any earlier one as a whole; keys missing from it
  // take their defaults, not the old values.
  json_fields::GetRecord(j, "file", &v.file);
  Get(j, "max_bitrate", &v.max_bitrate);
  Get(j, "segments", &v.segments);
  Get(j, "kesto_backend", &v.kesto_backend);
  Get(j, "client_ip", &v.client_ip);
}

void to_json(json& j, const UploadReq& v) {
  // Must stay first: BaseTask's writer resets j, and keys set before it would be lost.
  to_json(j, static_cast<const BaseTask&>(v));
  j["Size"] = v.size;
  j["last_storage_url"] = v.last_storage_url;
  j["storage_name"] = v.storage_name;
}

void from_json(const json& j, UploadReq& v) {
  from_json(j, static_cast<BaseTask&>(v));
  if (j.is_null()) return;
  // Key lookup is case-sensitive, so only "Size" is read here; a top-level "size" is ignored. The
  // file's own "size" lies inside the nested "file" object.
  Get(j, "Size", &v.size);
  Get(j, "last_storage_url", &v.last_storage_url);
  Get(j, "storage_name", &v.storage_name);
}

void to_json(json& j, const DownloadReq& v) {
  to_json(j, static_cast<const BaseTask&>(v));
  j["UploaderId"] = v.uploader_id;
}

// The base fields are decoded before "UploaderId"; if that key has the wrong type, they are
// already set when the exception leaves.
void from_json(const json& j, DownloadReq& v) {
  from_json(j, static_cast<BaseTask&>(v));
  if (j.is_null()) return;
  Get(j, "UploaderId", &v.uploader_id);
}

namespace {

// The test limits shared by KestoTestTaskReq and KestoTestTaskRsp.
void writeTestLimits(json& j, int operation, uint64_t max_bytes, uint32_t max_duration) {
  j["operation"] = operation;
  j["max_bytes"] = max_bytes;
  j["max_duration"] = max_duration;
}

// Takes separate pointers because the request and the reply have no common base that holds these
// three fields. It makes no object check and relies on the base from_json having run on the same
// j; null gets through that check, hence the test here.
void readTestLimits(const json& j, int* operation, uint64_t* max_bytes, uint32_t* max_duration) {
  if (j.is_null()) return;
  Get(j, "operation", operation);
  Get(j, "max_bytes", max_bytes);
  Get(j, "max_duration", max_duration);
}

}  // namespace

// The base writer creates the object and writes "file" and "segments" as null when they are
// absent; the limits are then added beside them.
void to_json(json& j, const KestoTestTaskReq& v) {
  to_json(j, static_cast<const BaseTask&>(v));
  writeTestLimits(j, v.operation, v.max_bytes, v.max_duration);
}

void from_json(const json& j, KestoTestTaskReq& v) {
  from_json(j, static_cast<BaseTask&>(v));
  readTestLimits(j, &v.operation, &v.max_bytes, &v.max_duration);
}

// Resets j as BaseTask's writer does, so KestoTestTaskRsp has to add its limits afterwards.
void to_json(json& j, const TaskRsp& v) {
  j = json::object();
  j["task_id"] = v.task_id;
  j["max_bitrate"] = v.max_bitrate;
  j["host"] = v.host;
  j["port"] = v.port;
  j["token"] = v.token;
  j["storage_url"] = v.storage_url;
  j["kesto_backend"] = v.kesto_backend;
}

void from_json(const json& j, TaskRsp& v) {
  json_fields::RequireObject(j, "TaskRsp");
  if (j.is_null()) return;
  Get(j, "task_id", &v.task_id);
  Get(j, "max_bitrate", &v.max_bitrate);
  Get(j, "host", &v.host);
  Get(j, "port", &v.port);
  Get(j, "token", &v.token);
  Get(j, "storage_url", &v.storage_url);
  Get(j, "kesto_backend", &v.kesto_backend);
}

void to_json(json& j, const KestoTestTaskRsp& v) {
  to_json(j, static_cast<const TaskRsp&>(v));
  writeTestLimits(j, v.operation, v.max_bytes, v.max_duration);
}

// The base call rejects anything but an object or null before the limits are read.
void from_json(const json& j, KestoTestTaskRsp& v) {
  from_json(j, static_cast<TaskRsp&>(v));
  readTestLimits(j, &v.operation, &v.max_bytes, &v.max_duration);
}

// Writes the same keys for both kinds of report. A task report carries "segment_id" as an empty
// string, and that is what IsTaskReport tests on the receiving side.
void to_json(json& j, const TaskState& v) {
  j = json::object();
  j["manage_center_codename"] = v.manage_center_codename;
  j["task_id"] = v.task_id;
  j["file_id"] = v.file_id;
  j["state"] = v.state;
  j["segment_id"] = v.segment_id;
  j["traffic"] = v.traffic;
  j["bitrate"] = v.bitrate;
  j["bytes"] = v.bytes;
  j["accu_bytes"] = v.accu_bytes;
  j["total_bytes"] = v.total_bytes;
  j["total_traffic"] = v.total_traffic;
  j["timestamp"] = v.timestamp;
  j["storage_name"] = v.storage_name;
  j["operation"] = v.operation;
}

// Absent keys are not errors: in a new record a missing "segment_id" makes the report count as a
// task report, and a missing "state" stays 0, which is none of the listed states.
void from_json(const json& j, TaskState& v) {
  json_fields::RequireObject(j, "TaskState");
  if (j.is_null()) return;
  Get(j, "manage_center_codename", &v.manage_center_codename);
  Get(j, "task_id", &v.task_id);
  Get(j, "file_id", &v.file_id);
  Get(j, "state", &v.state);
  Get(j, "segment_id", &v.segment_id);
  Get(j, "traffic", &v.traffic);
  // The byte, traffic and bitrate counters take non-negative integers only; -1 or 1.5 throws. The
  // timestamp is signed and may be negative.
  Get(j, "bitrate", &v.bitrate);
  Get(j, "bytes", &v.bytes);
  Get(j, "accu_bytes", &v.accu_bytes);
  Get(j, "total_bytes", &v.total_bytes);
  Get(j, "total_traffic", &v.total_traffic);
  Get(j, "timestamp", &v.timestamp);
  Get(j, "storage_name", &v.storage_name);
  Get(j, "operation", &v.operation);
}

}  // namespace transfer::msg
