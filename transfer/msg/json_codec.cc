// Encode/Decode instantiations for every record the transfer module exchanges.
#include "transfer/msg/json_codec.h"

#include <string>
#include <vector>

#include "platform/base/json_depth.h"
#include "transfer/msg/json_fields.h"
#include "transfer/msg/manage.h"
#include "transfer/msg/task.h"

namespace transfer::msg {
namespace {

using nlohmann::json;

// Converts records between JSON text and C++ values. Encode and Decode are the entry points; both
// hand over to overloads that treat records, integers, strings and lists separately, with lists
// calling back for each element. Decoding helpers report trouble by throwing, and Decode turns
// that into a kInvalid status. The templates are defined here, so the list at the end decides
// which types other sources can use.
template <class T>
void decodeValue(const json& j, T* out) {
  from_json(j, *out);
}

void decodeValue(const json& j, int* out) {
  // The wrapper object lets a bare value go through the same field reader that record members use.
  json wrap{{"value", j}};
  json_fields::Get(wrap, "value", out);
}

void decodeValue(const json& j, std::string* out) {
  json wrap{{"value", j}};
  json_fields::Get(wrap, "value", out);
}

// The int and string overloads must stay above this template: for such elements, lookup finds only
// what is declared before it.
template <class T>
void decodeValue(const json& j, std::vector<T>* out) {
  if (j.is_null()) return;
  if (!j.is_array()) throw json_fields::FieldError(std::string("json: cannot read ") + j.type_name() + " as a list");
  // Clearing makes the decoded list replace the old content. If a later element throws, the
  // elements before it remain in out.
  out->clear();
  for (const auto& e : j) {
    T v{};
    decodeValue(e, &v);
    out->push_back(std::move(v));
  }
}

template <class T>
json encodeValue(const T& v) {
  json j;
  to_json(j, v);
  return j;
}

json encodeValue(int v) { return json(v); }
json encodeValue(const std::string& v) { return json(v); }

template <class T>
json encodeValue(const std::vector<T>& v) {
  json j = json::array();
  for (const auto& e : v) j.push_back(encodeValue(e));
  return j;
}

}  // namespace

template <class T>
std::string Encode(const T& v) {
  return encodeValue(v).dump();
}

template <class T>
platform::Status Decode(std::string_view text, T* out) {
  // The decoders copy nested values, which recurses once per level.
  if (!platform::JsonDepthWithin(text)) {
    return {platform::Code::kInvalid,
            "json: nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels"};
  }
  // Covers both parsing and field reading, so neither kind of exception leaves Decode. A failure
  // may leave out partly changed.
  try {
    json j = json::parse(text.begin(), text.end());
    decodeValue(j, out);
  } catch (const std::exception& e) {
    std::string what = e.what();
    // Gives the library's own messages the prefix too, without doubling it on those that already
    // have it.
    if (what.rfind("json: ", 0) != 0) what = "json: " + what;
    return {platform::Code::kInvalid, what};
  }
  return platform::Status::Ok();
}

platform::Result<Error> DecodeError(int http_status, std::string_view body) {
  Error e;
  // Set beforehand because the body carries no HTTP status and decoding does not touch this field.
  e.http_code = http_status;
  platform::Status s = Decode(body, &e);
  if (!s.ok()) return s;
  return e;
}

// Instantiates both directions for a type; a record used elsewhere without an entry below fails at
// link time.
#define ZERIN_MSG_CODEC(T)                  \
  template std::string Encode<T>(const T&); \
  template platform::Status Decode<T>(std::string_view, T*);

ZERIN_MSG_CODEC(Error)
ZERIN_MSG_CODEC(FileProfile)
ZERIN_MSG_CODEC(FileInfo)
ZERIN_MSG_CODEC(BaseTask)
ZERIN_MSG_CODEC(UploadReq)
ZERIN_MSG_CODEC(DownloadReq)
ZERIN_MSG_CODEC(KestoTestTaskReq)
ZERIN_MSG_CODEC(TaskRsp)
ZERIN_MSG_CODEC(KestoTestTaskRsp)
ZERIN_MSG_CODEC(TaskState)
ZERIN_MSG_CODEC(std::vector<TaskState>)
ZERIN_MSG_CODEC(std::vector<FileInfo>)
ZERIN_MSG_CODEC(std::vector<std::string>)
ZERIN_MSG_CODEC(std::vector<int>)
ZERIN_MSG_CODEC(ZoneA)
ZERIN_MSG_CODEC(UserInfo)
ZERIN_MSG_CODEC(ProjectStat)
ZERIN_MSG_CODEC(Project)
ZERIN_MSG_CODEC(UserInfoEx)
ZERIN_MSG_CODEC(std::vector<UserInfoEx>)
ZERIN_MSG_CODEC(ProjectPermission)
ZERIN_MSG_CODEC(GetProjectPermissionRsp)
ZERIN_MSG_CODEC(AuthRsp)
ZERIN_MSG_CODEC(KeepaliveReq)

#undef ZERIN_MSG_CODEC

}  // namespace transfer::msg
