// Quota check, bit-rate choice and storage-URL zone of transfer requests.
#include "transfer/service/core/transfer_rules.h"

#include "osvik/utils/log/log.h"

namespace transfer::core {

// Decides three things for a transfer without keeping any state: whether the quota allows it, how
// fast it may run and which zone holds a file. The quota is charged to the project's creator, not
// the caller, so CheckQuota reads the project first and then asks about that user. The other two
// functions are pure computations on their arguments.
Outcome<> CheckQuota(const rpc::Manage* manage, const Settings& settings, const std::string& project_id, int operation,
                     uint64_t size) {
  if (!settings.use_manage_rpc) return {};
  auto project = manage->GetProject(project_id);
  if (!project.ok()) return project.fault();
  if (!project->creater || project->creater->id.empty()) {
    return AdHocError("project(" + project_id + ") has no creater");
  }
  const std::string& creater = project->creater->id;
  auto ret = manage->CheckTransfer(creater, operation, size);
  if (!ret.ok()) return ret.fault();
  OSVIK_INFOF("[quota check] prj:%s creater:%s op:%d size:%d, ret:%d\n", project_id, creater, operation, size, *ret);
  if (!settings.use_quota_check || *ret == 1) return {};
  if (*ret == -1) return ErrLessStorageQuota;
  if (*ret == -2) return ErrLessDownloadFlowQuota;
  return AdHocError("check transfer failed, ret:" + std::to_string(*ret));
}

uint64_t CalcMinBitrates(const std::vector<uint64_t>& candidates) {
  uint64_t min = 0;
  for (uint64_t c : candidates) {
    // A min of 0 means nothing found yet, so 0, 80, 30 gives 80 and then 30.
    if (c != 0 && (min == 0 || c < min)) min = c;
  }
  return min;
}

platform::Result<std::string> ZoneIdOfStorage(const std::string& storage_url) {
  for (unsigned char ch : storage_url) {
    if (ch <= 0x20 || ch == 0x7f) {
      return platform::Status(platform::Code::kInvalid, "parse \"" + storage_url + "\": invalid character in URL");
    }
  }
  size_t scheme = storage_url.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t start = scheme + 3;
  size_t end = storage_url.find_first_of("/?#", start);
  std::string authority = storage_url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // Bracketed hosts contain colons, so they must be handled before the port is cut: [::1]:80 gives
  // ::1.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  if (size_t colon = authority.find(':'); colon != std::string::npos) authority.resize(colon);
  return authority;
}

}  // namespace transfer::core
