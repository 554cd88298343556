// The figures the service answers and caches: ZerinData (a root user,
// project or user), OverView (a company or all companies) and RealTime,
// with their JSON forms (members in answer order) and their readers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace abacus::models {

// Figure columns of the report tables, in select and answer order.
inline constexpr std::array<const char*, 24> kZerinFigures = {
    "traffic_up",     "traffic_down",     "period_up",        "period_down",    "max_bitrate_up", "max_bitrate_down",
    "min_bitrate_up", "min_bitrate_down", "file_cnt_up_s1",   "file_cnt_up_s2", "file_cnt_up_s3", "file_cnt_up_s4",
    "file_cnt_up_s5", "file_cnt_up_s6",   "file_cnt_up_s7",   "file_cnt_up_s8", "file_cnt_up_s9", "file_cnt_up",
    "file_cnt_down",  "package_cnt_up",   "package_cnt_down", "task_cnt_up",    "task_cnt_down",  "size"};

struct ZerinData {
  std::array<int64_t, kZerinFigures.size()> figures{};  // by kZerinFigures
  std::string user_id, user_name, dt, project_id, project_name;
};

struct OverView {
  int64_t cnt_n = 0, cnt_a = 0, size = 0, traffic_up = 0, traffic_down = 0;
  std::string dt, company_id;
};

struct RealTime {
  int64_t traffic_up = 0, traffic_down = 0, size = 0;
};

nlohmann::ordered_json ToJson(const ZerinData& d);
nlohmann::ordered_json ToJson(const OverView& o);
nlohmann::ordered_json ToJson(const RealTime& r);
nlohmann::ordered_json ToJson(const std::vector<ZerinData>& list);
nlohmann::ordered_json ToJson(const std::vector<OverView>& list);

// Readers of cached values: nullopt unless every member is there with its
// type (a value of another shape counts as a miss).
std::optional<ZerinData> ZerinDataFrom(const nlohmann::json& j);
std::optional<OverView> OverViewFrom(const nlohmann::json& j);
std::optional<RealTime> RealTimeFrom(const nlohmann::json& j);
std::optional<std::vector<ZerinData>> ZerinListFrom(const nlohmann::json& j);
std::optional<std::vector<OverView>> OverViewListFrom(const nlohmann::json& j);

// A figure read back from the database: "" (NULL) is 0, a whole number its
// value; anything else is 0 and logged.
int64_t FigureOf(const std::string& cell);

}  // namespace abacus::models
