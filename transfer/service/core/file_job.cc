// FileJob record: text form and JSON.
#include "transfer/service/core/file_job.h"

#include <nlohmann/json.hpp>

#include "transfer/msg/settings.h"

namespace transfer::core {

std::string FileJob::String() const {
  return "<FileJob(" + row.id + " " + row.user_id + "-" + OperationString(row.operation) + "-" + row.file_id + ")>";
}

// An empty list is written as null, not []. DecodeFileJobRecord reads null, or a missing member,
// back as an empty list, which makes loadRecord build the segments.
nlohmann::json FileJobRecordJson(const FileJob& j) {
  nlohmann::json out;
  if (j.segments.empty()) {
    out["Segments"] = nullptr;
  } else {
    auto& segs = out["Segments"] = nlohmann::json::array();
    for (const auto& s : j.segments) {
      segs.push_back({{"Size", s.size}, {"FinishedSize", s.finished_size}, {"State", s.state}});
    }
  }
  out["RTFinishedSize"] = j.rt_finished_size;
  out["BusyTimes"] = j.busy_times;
  return out;
}

platform::Status DecodeFileJobRecord(std::string_view text, FileJob* j) {
  try {
    auto v = nlohmann::json::parse(text);
    // Text such as 5 or [] parses without error; without this check no member would be found and
    // *j would pass for a decoded record.
    if (!v.is_object()) return {platform::Code::kInvalid, "file job record: not a JSON object"};
    j->segments.clear();
    if (auto it = v.find("Segments"); it != v.end() && it->is_array()) {
      for (const auto& s : *it) {
        Segment seg;
        // A missing member takes the default, while a wrong type or an element that is not an
        // object throws and ends as kInvalid. By then *j may be partly filled, so a caller must
        // drop it on failure.
        seg.size = s.value("Size", uint64_t{0});
        seg.finished_size = s.value("FinishedSize", uint64_t{0});
        seg.state = s.value("State", 0);
        j->segments.push_back(seg);
      }
    }
    if (auto it = v.find("RTFinishedSize"); it != v.end() && !it->is_null()) it->get_to(j->rt_finished_size);
    if (auto it = v.find("BusyTimes"); it != v.end() && !it->is_null()) it->get_to(j->busy_times);
    return {};
  } catch (const nlohmann::json::exception& e) {
    return {platform::Code::kInvalid, std::string("file job record: ") + e.what()};
  }
}

}  // namespace transfer::core
