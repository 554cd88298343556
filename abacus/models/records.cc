// JSON forms of the answered figures.
#include "abacus/models/records.h"

#include <charconv>
#include <cmath>

#include "abacus/common/log.h"

namespace abacus::models {
namespace {

// Fails on a missing member and on a number stored as floating point, such as 5.0, and then leaves
// *out untouched. `j` must be an object; the readers below check that first.
bool readInt(const nlohmann::json& j, const char* name, int64_t* out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

bool readText(const nlohmann::json& j, const char* name, std::string* out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

nlohmann::ordered_json ToJson(const ZerinData& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // An ordered_json keeps the order of insertion, so the first figure name opens the text.
  // kZerinListHead and kZerinDataHead rest on this: with another first member, every stored answer
  // would count as a miss.
  for (size_t i = 0; i < kZerinFigures.size(); ++i) j[kZerinFigures[i]] = d.figures[i];
  j["user_id"] = d.user_id;
  j["user_name"] = d.user_name;
  j["dt"] = d.dt;
  j["project_id"] = d.project_id;
  j["project_name"] = d.project_name;
  return j;
}

nlohmann::ordered_json ToJson(const OverView& o) {
  return nlohmann::ordered_json{{"cnt_n", o.cnt_n},
                                {"cnt_a", o.cnt_a},
                                {"size", o.size},
                                {"traffic_up", o.traffic_up},
                                {"traffic_down", o.traffic_down},
                                {"dt", o.dt},
                                {"company_id", o.company_id}};
}

nlohmann::ordered_json ToJson(const RealTime& r) {
  return nlohmann::ordered_json{{"traffic_up", r.traffic_up}, {"traffic_down", r.traffic_down}, {"size", r.size}};
}

nlohmann::ordered_json ToJson(const std::vector<ZerinData>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& d : list) a.push_back(ToJson(d));
  return a;
}

nlohmann::ordered_json ToJson(const std::vector<OverView>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& o : list) a.push_back(ToJson(o));
  return a;
}

std::optional<ZerinData> ZerinDataFrom(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  ZerinData d;
  // Reads by the same names that ToJson writes. A name added to kZerinFigures therefore turns
  // values stored before it into misses instead of leaving a figure at 0.
  for (size_t i = 0; i < kZerinFigures.size(); ++i) {
    if (!readInt(j, kZerinFigures[i], &d.figures[i])) return std::nullopt;
  }
  if (!readText(j, "user_id", &d.user_id) || !readText(j, "user_name", &d.user_name) || !readText(j, "dt", &d.dt) ||
      !readText(j, "project_id", &d.project_id) || !readText(j, "project_name", &d.project_name)) {
    return std::nullopt;
  }
  return d;
}

std::optional<OverView> OverViewFrom(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  OverView o;
  // Members are found by name, so the order they were stored in does not matter. A new member of
  // OverView has to be added both here and in ToJson, or it would be lost on a cache hit.
  if (!readInt(j, "cnt_n", &o.cnt_n) || !readInt(j, "cnt_a", &o.cnt_a) || !readInt(j, "size", &o.size) ||
      !readInt(j, "traffic_up", &o.traffic_up) || !readInt(j, "traffic_down", &o.traffic_down) ||
      !readText(j, "dt", &o.dt) || !readText(j, "company_id", &o.company_id)) {
    return std::nullopt;
  }
  return o;
}

std::optional<RealTime> RealTimeFrom(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  RealTime r;
  if (!readInt(j, "traffic_up", &r.traffic_up) || !readInt(j, "traffic_down", &r.traffic_down) ||
      !readInt(j, "size", &r.size)) {
    return std::nullopt;
  }
  return r;
}

std::optional<std::vector<ZerinData>> ZerinListFrom(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<ZerinData> out;
  for (const auto& e : j) {
    auto d = ZerinDataFrom(e);
    if (!d) return std::nullopt;
    out.push_back(std::move(*d));
  }
  return out;
}

std::optional<std::vector<OverView>> OverViewListFrom(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<OverView> out;
  for (const auto& e : j) {
    auto o = OverViewFrom(e);
    // One bad entry refuses the whole list, because dropping it alone would look like a day
    // without figures. An empty array is a valid, empty list.
    if (!o) return std::nullopt;
    out.push_back(std::move(*o));
  }
  return out;
}

int64_t FigureOf(const std::string& cell) {
  if (cell.empty()) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  // The whole cell must be used up: "123" returns here, while "123.00" stops at the point and goes
  // on to the second reading. So does a whole number too large for int64_t.
  if (ec == std::errc() && end == cell.data() + cell.size()) return v;
  // DECIMAL sums may come back with a fraction part ("123.00").
  double d = 0;
  auto [dend, dec] = std::from_chars(cell.data(), cell.data() + cell.size(), d);
  // "123.00" passes as 123, but "12.5" is not whole and fails. The limit lies just under the
  // int64_t maximum of about 9.22e18, since casting a larger double would be undefined; the finite
  // check keeps out "inf" and "nan".
  if (dec == std::errc() && dend == cell.data() + cell.size() && std::isfinite(d) && d == std::floor(d) &&
      std::fabs(d) < 9.2e18) {
    return static_cast<int64_t>(d);
  }
  // A bad cell costs only its own figure: the caller gets 0 and the rest of the row is still read.
  LogError("not a number from the database: '" + cell + "'");
  return 0;
}

}  // namespace abacus::models
