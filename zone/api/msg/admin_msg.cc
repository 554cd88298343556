// JSON form of the node administration records.
#include "zone/api/msg/admin_msg.h"

#include "zone/api/msg/json_decode.h"

namespace zone::msg {

using nlohmann::json;
using platform::Status;
using transfer::json_fields::Get;
using transfer::json_fields::RequireObject;

namespace {

// Builds the object for one node, both for the single-node Encode and for each entry of NodeList,
// so the two answers keep one shape. Zero and empty members are written too: an uptime of 0
// appears as "uptime":0. The keys must match those detailFrom reads.
json detailJson(const NodeDetail& v) {
  return json{{"id", v.id},
              {"public_address", v.public_address},
              {"interface_address", v.interface_address},
              {"rx_bandwidth", v.rx_bandwidth},
              {"tx_bandwidth", v.tx_bandwidth},
              {"description", v.description},
              {"last_login_at", v.last_login_at},
              {"is_online", v.is_online},
              {"version", v.version},
              {"kesto_version", v.kesto_version},
              {"os", v.os},
              {"uptime", v.uptime},
              {"cpu_usage", v.cpu_usage},
              {"mem_usage", v.mem_usage},
              {"total_storage_size", v.total_storage_size},
              {"free_storage_size", v.free_storage_size},
              {"rx_bandwidth_usage", v.rx_bandwidth_usage},
              {"tx_bandwidth_usage", v.tx_bandwidth_usage},
              {"upload_tasks_num", v.upload_tasks_num},
              {"download_tasks_num", v.download_tasks_num}};
}

void detailFrom(const json& j, NodeDetail* v) {
  RequireObject(j, "NodeDetail");
  // RequireObject lets null pass, so null has to be caught here; the record then keeps what it
  // held.
  if (j.is_null()) return;
  Get(j, "id", &v->id);
  Get(j, "public_address", &v->public_address);
  Get(j, "interface_address", &v->interface_address);
  Get(j, "rx_bandwidth", &v->rx_bandwidth);
  Get(j, "tx_bandwidth", &v->tx_bandwidth);
  Get(j, "description", &v->description);
  Get(j, "last_login_at", &v->last_login_at);
  Get(j, "is_online", &v->is_online);
  Get(j, "version", &v->version);
  Get(j, "kesto_version", &v->kesto_version);
  Get(j, "os", &v->os);
  Get(j, "uptime", &v->uptime);
  Get(j, "cpu_usage", &v->cpu_usage);
  Get(j, "mem_usage", &v->mem_usage);
  Get(j, "total_storage_size", &v->total_storage_size);
  Get(j, "free_storage_size", &v->free_storage_size);
  Get(j, "rx_bandwidth_usage", &v->rx_bandwidth_usage);
  Get(j, "tx_bandwidth_usage", &v->tx_bandwidth_usage);
  Get(j, "upload_tasks_num", &v->upload_tasks_num);
  Get(j, "download_tasks_num", &v->download_tasks_num);
}

// Keeps "not sent" apart from "sent but empty": {"description":""} stores an empty text, while {}
// or a null leaves *out as it was, including a value it already held.
template <class T>
void getOptional(const json& j, const char* key, std::optional<T>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // Read into a local first, so a member of the wrong type throws before *out is touched.
  T v{};
  Get(j, key, &v);
  *out = std::move(v);
}

// Leaves the key out for an empty optional, which getOptional reads back as no change. A bandwidth
// of 0 that is set is still written.
template <class T>
void putOptional(json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

std::string Encode(const NodeDetail& v) { return detailJson(v).dump(); }

// The total is written as given, not counted from the nodes, so the two may differ.
std::string Encode(const NodeList& v) {
  // An explicit array makes an empty list print as []; a default json value would print as null.
  json nodes = json::array();
  for (const auto& n : v.nodes) nodes.push_back(detailJson(n));
  return json{{"total", v.total}, {"nodes", std::move(nodes)}}.dump();
}

std::string Encode(const NodeEdit& v) {
  // An explicit object makes an edit with nothing set print as {} instead of null.
  json j = json::object();
  putOptional(j, "public_address", v.public_address);
  putOptional(j, "rx_bandwidth", v.rx_bandwidth);
  putOptional(j, "tx_bandwidth", v.tx_bandwidth);
  putOptional(j, "description", v.description);
  return j.dump();
}

std::string Encode(const NodeNum& v) { return json{{"num", v.num}}.dump(); }

// Members go straight into *out in this order: if tx_bandwidth has the wrong type, public_address
// and rx_bandwidth may already be set. Use *out only after an Ok status.
Status Decode(std::string_view text, NodeEdit* out) {
  return internal::DecodeObject(text, "NodeEdit", [out](const json& j) {
    getOptional(j, "public_address", &out->public_address);
    getOptional(j, "rx_bandwidth", &out->rx_bandwidth);
    getOptional(j, "tx_bandwidth", &out->tx_bandwidth);
    getOptional(j, "description", &out->description);
  });
}

// DecodeWith is enough here because detailFrom makes the object and null checks itself.
Status Decode(std::string_view text, NodeDetail* out) {
  return internal::DecodeWith(text, [out](const json& j) { detailFrom(j, out); });
}

Status Decode(std::string_view text, NodeList* out) {
  return internal::DecodeObject(text, "NodeList", [out](const json& j) {
    Get(j, "total", &out->total);
    auto it = j.find("nodes");
    if (it == j.end() || it->is_null()) return;
    // DecodeWith catches this and turns it into kInvalid; the text already starts with "json: ",
    // so no second prefix is added.
    if (!it->is_array()) throw transfer::json_fields::FieldError("json: \"nodes\" is not an array");
    // Decoding into a list that was used before replaces its nodes instead of appending to them.
    out->nodes.clear();
    // The entry is added before it is filled, so a null element becomes a node with default
    // values, and a bad element leaves a partial list behind.
    for (const auto& e : *it) detailFrom(e, &out->nodes.emplace_back());
  });
}

Status Decode(std::string_view text, NodeNum* out) {
  return internal::DecodeObject(text, "NodeNum", [out](const json& j) { Get(j, "num", &out->num); });
}

}  // namespace zone::msg
