// The zones and their nodes. Zones are read from the product database and
// changed by the management service; node lists and edits go to the zone
// service of each zone, each call signed with a token of the manager code.
// Each operation answers the error of the first check that fails, in the
// order the console expects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/items.h"
#include "bll/ops/users.h"
#include "bll/use_case_registry.h"
#include "domain/models/zone.h"

namespace bll::ops {

// What a zone service call is signed with: the program's token key prefix
// and its clock (Unix seconds).
struct ZoneCalls {
  std::string key_prefix;
  std::function<int64_t()> now;
};

// A list's query, its paging and "type" already checked by the reader;
// `order_by` is checked by the operation.
struct ZoneListRequest {
  int64_t limit = -1;
  int64_t offset = -1;
  std::string filter, company_id, order_by;
  std::optional<int64_t> type;
};

// The members of a zone edit; an absent one stays as stored.
struct ZoneEdit {
  std::optional<std::string> name, host, description, secret_key;
  std::optional<int64_t> type;
};

// The members of a node edit; an absent one is sent as null.
struct NodeEdit {
  std::optional<std::string> public_address, description;
  std::optional<int64_t> rx_bandwidth, tx_bandwidth;
};

// A zone with its figures, where they were asked for and could be read.
// The figures are summed over the zone's node list; a zone that reports no
// node has all of them zero (nodes_cnt 0) and its list is not answered.
struct ZoneEntry {
  domain::models::Zone zone;
  std::optional<domain::models::ZoneStat> stat;
};

struct ZonePage {
  int64_t total = 0;  // matching zones before paging
  std::vector<ZoneEntry> entries;
};

// The request's refusal; the sort key (400/107 "invalid param"); the zones
// (500/151); the manager code (500/151); then each zone's figures from its
// service, a failed call only logged ("[GetZones] get nodes error = %s")
// and that zone answered without figures.
Outcome<ZonePage> ListZones(UseCases& uc, const ZoneCalls& calls, const Outcome<ZoneListRequest>& ask);

// The body's refusal; a zone without host, secret key or name (400/107
// "host or secretkey or name is empty"); then the management service's
// answer.
std::optional<Error> CreateZone(UseCases& uc, const Outcome<domain::models::Zone>& zone);

// The zone (500/151 with the text for any failure, "not found" included);
// with `with_stat` the manager code (500/151) and the figures (the call's
// failure).
Outcome<ZoneEntry> GetZone(UseCases& uc, const ZoneCalls& calls, const std::string& id, bool with_stat);

// The body's refusal; the zone (500/151); the members applied and, as on
// creation, the zone checked complete; then the management service's
// answer.
std::optional<Error> EditZone(UseCases& uc, const std::string& id, const Outcome<ZoneEdit>& edit);

// The management service's answer.
std::optional<Error> DeleteZone(UseCases& uc, const std::string& id);

// The zone (500/151), the manager code (500/151), then the zone service's
// answer.
Outcome<domain::models::Node> GetNode(UseCases& uc, const ZoneCalls& calls, const std::string& zone_id,
                                      const std::string& node_id);

// The body's refusal; the zone and the manager code (500/151); the trimmed
// address (255 bytes) and description (100 bytes) and the bandwidths (not
// below 0), each 400/107 with its text; then the zone service's answer.
std::optional<Error> EditNode(UseCases& uc, const ZoneCalls& calls, const std::string& zone_id,
                              const std::string& node_id, const Outcome<NodeEdit>& edit);

}  // namespace bll::ops
