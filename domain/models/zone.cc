// Fields and answer form of zones.
#include "domain/models/zone.h"

namespace domain::models {

// The secret key is listed through Secret, which takes no answer key. Workspace's answer embeds a
// zone through the to_json below, so giving any entry a key here also changes what workspaces
// show.
const FieldList<Zone>& Zone::Fields() {
  using R = Zone;
  static const FieldList<R> f{
      F("ID", "id", &R::id),
      F("Name", "name", &R::name),
      F("Host", "host", &R::host),
      F("Description", "description", &R::description),
      Secret("SecretKey", &R::secret_key),
      F("Type", "type", &R::type),
      Time("CreateAt", nullptr, &R::create_at),
      Time("UpdateAt", nullptr, &R::update_at),
  };
  return f;
}

void to_json(Json& j, const Zone& r) {
  j = Json::object();
  AnswerFields(r, Zone::Fields(), j);
}

namespace {

// Every member of a node in answer order, for both directions.
template <class NodeRef, class Fn>
void eachNodeMember(NodeRef& r, Fn&& fn) {
  // NodeRef is deduced as const Node when writing and as plain Node when reading, so one list
  // yields read-only or assignable members. A member of Node without a line here is silently
  // skipped in both directions.
  fn("id", r.id);
  fn("public_address", r.public_address);
  fn("interface_address", r.interface_address);
  fn("rx_bandwidth", r.rx_bandwidth);
  fn("tx_bandwidth", r.tx_bandwidth);
  fn("description", r.description);
  fn("last_login_at", r.last_login_at);
  fn("is_online", r.is_online);
  fn("version", r.version);
  fn("kesto_version", r.kesto_version);
  fn("os", r.os);
  fn("uptime", r.uptime);
  fn("cpu_usage", r.cpu_usage);
  fn("mem_usage", r.mem_usage);
  fn("total_storage_size", r.total_storage_size);
  fn("free_storage_size", r.free_storage_size);
  fn("rx_bandwidth_usage", r.rx_bandwidth_usage);
  fn("tx_bandwidth_usage", r.tx_bandwidth_usage);
  fn("upload_tasks_num", r.upload_tasks_num);
  fn("download_tasks_num", r.download_tasks_num);
}

}  // namespace

void to_json(Json& j, const Node& r) {
  j = Json::object();
  eachNodeMember(r, [&](const char* key, const auto& v) { j[key] = v; });
}

void from_json(const nlohmann::json& j, Node& r) {
  // Resets every member first, so a key the input lacks ends up at its default and not at a value
  // left from an earlier use of r. If a later check throws, r is left partly filled.
  r = Node{};
  eachNodeMember(r, [&](const char* key, auto& v) {
    auto it = j.find(key);
    // Leaves only the lambda, so the next member is still read; a missing key and an explicit null
    // both keep the default.
    if (it == j.end() || it->is_null()) return;
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a boolean", &*it);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      // Needed because get would quietly cut a fraction off: 3.7 would be stored as 3. Here it
      // throws, with the key named in the message.
      if (!it->is_number_integer()) {
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &*it);
      }
    }
    v = it->get<T>();
  });
}

void to_json(Json& j, const ZoneStat& r) {
  // The totals are written as the record holds them and are not summed from nodes here, so whoever
  // fills the record must keep the two in agreement.
  j = Json{{"nodes_cnt", r.nodes_cnt},
           {"online_nodes_cnt", r.online_nodes_cnt},
           {"total_storage_size", r.total_storage_size},
           {"free_storage_size", r.free_storage_size},
           {"rx_bandwidth_usage", r.rx_bandwidth_usage},
           {"tx_bandwidth_usage", r.tx_bandwidth_usage},
           {"upload_tasks_num", r.upload_tasks_num},
           {"download_tasks_num", r.download_tasks_num},
           {"nodes", r.nodes}};
}

}  // namespace domain::models
