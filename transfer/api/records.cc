// JSON reading and writing of the transfer service's own bodies.
#include "transfer/api/records.h"

#include <nlohmann/json.hpp>

#include "transfer/msg/json_codec.h"
#include "transfer/msg/json_fields.h"

namespace transfer::api {
namespace {

using json_fields::Get;
using nlohmann::json;

// Parses `text` and hands the value to `read`; parse and field errors become
// kInvalid "json: ...".
template <class F>
platform::Status decodeWith(std::string_view text, const char* record, F&& read) {
  // Parsing, the object check and the field reads share one try block, so whatever they throw
  // comes back as a status and does not reach the caller.
  try {
    json j = json::parse(text.begin(), text.end());
    json_fields::RequireObject(j, record);
    // For a JSON null read is skipped, so the record keeps the values it came with and the result
    // is Ok.
    if (!j.is_null()) read(j);
  } catch (const std::exception& e) {
    std::string what = e.what();
    // The prefix is added only when it is not there yet, so messages that already begin with
    // "json: " do not get it twice.
    if (what.rfind("json: ", 0) != 0) what = "json: " + what;
    return {platform::Code::kInvalid, what};
  }
  return platform::Status::Ok();
}

}  // namespace

// The match is exact and case-sensitive, so "Upload" gives 0. Callers must treat 0 as a refusal,
// not as an operation.
int OperationNumber(std::string_view text) {
  if (text == "upload") return 1;
  if (text == "download") return 2;
  return 0;
}

platform::Status Decode(std::string_view text, TransferReq* out) {
  // Fields go into *out one by one. An error at max_bitrate leaves operation, segs and done_segs
  // already written, so *out should be used only after Ok.
  return decodeWith(text, "TransferReq", [out](const json& j) {
    Get(j, "operation", &out->operation);
    Get(j, "segs", &out->segs);
    Get(j, "done_segs", &out->done_segs);
    Get(j, "max_bitrate", &out->max_bitrate);
    Get(j, "reset", &out->reset);
    Get(j, "kesto_backend", &out->kesto_backend);
  });
}

platform::Status Decode(std::string_view text, TransferErrorReq* out) {
  return decodeWith(text, "TransferErrorReq", [out](const json& j) {
    Get(j, "package_id", &out->package_id);
    Get(j, "operation", &out->operation);
    // The member is err_no because errno is a macro in the standard library; the JSON key keeps
    // the plain name.
    Get(j, "errno", &out->err_no);
    Get(j, "errmsg", &out->errmsg);
  });
}

platform::Status Decode(std::string_view text, KestoTestRequest* out) {
  return decodeWith(text, "KestoTestRequest", [out](const json& j) {
    Get(j, "zone_id", &out->zone_id);
    Get(j, "operation", &out->operation);
    Get(j, "kesto_backend", &out->kesto_backend);
    Get(j, "limit_bps", &out->limit_bps);
    Get(j, "max_bytes", &out->max_bytes);
    Get(j, "max_duration", &out->max_duration);
  });
}

platform::Status Decode(std::string_view text, ProjectDeletedReq* out) {
  return decodeWith(text, "ProjectDeletedReq", [out](const json& j) {
    Get(j, "operator_id", &out->operator_id);
    json_fields::GetRecord(j, "project", &out->project);
  });
}

// The msg:: qualifier is needed: an unqualified call would pick this same overload and recurse
// without end.
platform::Status Decode(std::string_view text, std::vector<std::string>* out) { return msg::Decode(text, out); }

platform::Status Decode(std::string_view text, std::vector<msg::TaskState>* out) { return msg::Decode(text, out); }

std::string Encode(const KestoTestResponse& v) {
  json j{{"task_id", v.task_id},
         {"host", v.host},
         {"port", v.port},
         {"kesto_backend", v.kesto_backend},
         {"limit_bps", v.limit_bps}};
  if (v.max_bytes != 0) j["max_bytes"] = v.max_bytes;
  if (v.max_duration != 0) j["max_duration"] = v.max_duration;
  // nlohmann::json keeps object keys sorted, so the order of these assignments does not show in
  // the text.
  j["operation"] = v.operation;
  j["peer_ip"] = v.peer_ip;
  return j.dump();
}

std::string Encode(const std::vector<ZoneEntry>& v) {
  // An empty zone list is written as null, whereas the traffic list below gives [] when empty.
  if (v.empty()) return "null";
  json j = json::array();
  for (const auto& z : v) j.push_back({{"id", z.id}, {"name", z.name}, {"description", z.description}});
  return j.dump();
}

std::string Encode(const std::vector<TasksSizeTraffic>& v) {
  json j = json::array();
  for (const auto& t : v) {
    j.push_back({{"project_id", t.project_id},
                 {"size", t.size},
                 {"traffic_up", t.traffic_up},
                 {"traffic_down", t.traffic_down}});
  }
  return j.dump();
}

}  // namespace transfer::api
