// JSON form of the node's live record.
#include "zone/service/node_record.h"

#include <nlohmann/json.hpp>

#include "zone/api/msg/json_decode.h"

namespace zone::service {

using nlohmann::json;
using transfer::json_fields::Get;

namespace {
// Converts a node's record to and from the JSON kept in Redis, and makes a loggable form of the
// stored text. Writer, reader and masking share this one name for the key field, so the masked
// field cannot drift from the stored one.
constexpr char kApiKey[] = "ApiKey";
}  // namespace

json NodeRecordJson(const NodeRecord& r) {
  return json{{"Version", r.version},
              {"KestoVersion", r.kesto_version},
              {"OS", r.os},
              {"InterfaceAddrs", r.interface_addrs},
              {"Info", r.info ? json(*r.info) : json(nullptr)},
              {"UploadScheduleTimes", r.upload_schedule_times},
              {"DownloadScheduleTimes", r.download_schedule_times},
              {"UpdateTimestamp", r.update_timestamp},
              {kApiKey, r.api_key}};
}

std::string EncodeNodeRecord(const NodeRecord& r) { return NodeRecordJson(r).dump(); }

// Fields are written into *out one after another, so a failure midway can leave it partly filled;
// callers must not use it then.
platform::Status DecodeNodeRecord(std::string_view text, NodeRecord* out) {
  return msg::internal::DecodeWith(text, [out](const json& j) {
    if (!j.is_object()) throw transfer::json_fields::FieldError("json: a node record is a JSON object");
    Get(j, "Version", &out->version);
    Get(j, "KestoVersion", &out->kesto_version);
    Get(j, "OS", &out->os);
    Get(j, "InterfaceAddrs", &out->interface_addrs);
    transfer::json_fields::GetRecord(j, "Info", &out->info);
    Get(j, "UploadScheduleTimes", &out->upload_schedule_times);
    Get(j, "DownloadScheduleTimes", &out->download_schedule_times);
    Get(j, "UpdateTimestamp", &out->update_timestamp);
    Get(j, kApiKey, &out->api_key);
  });
}

std::string MaskedNodeRecordText(std::string_view text) {
  // With exceptions off, bad text gives a discarded value, so logging a broken record does not
  // throw.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  // Only the size is told, because unparsable text may still contain the key.
  if (j.is_discarded() || !j.is_object()) return "(" + std::to_string(text.size()) + " bytes, not a record)";
  if (j.contains(kApiKey)) j[kApiKey] = "***";
  return j.dump();
}

}  // namespace zone::service
