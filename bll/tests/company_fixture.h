// A company use case on the test databases and Redis database, the
// management stand-in writing the product tables, a clock the test sets,
// and a progress store that keeps every write it passes to Redis (and can
// be made to fail one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/company_use_case.h"
#include "infras/repos/blacklist_repo.h"
#include "infras/repos/company_repo.h"
#include "infras/repos/tests/repo_fixture.h"
#include "infras/repos/user_repo.h"
#include "infras/repos/workspace_repo.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "testing/manager/stand_in.h"

namespace bll {

// Passes each write on to Redis and keeps it; the write numbered
// `fail_write` (from 1) is refused instead, as a store failure.
class RecordingProgress final : public DeletionProgress {
 public:
  platform::Status Add(const std::string& key, const domain::models::DeleteCompanyState& s) override {
    return write(key, s, true);
  }
  platform::Status Update(const std::string& key, const domain::models::DeleteCompanyState& s) override {
    return write(key, s, false);
  }
  std::vector<domain::models::DeleteCompanyState> Writes() const {
    platform::MutexLock lock(mu_);
    return writes_;
  }
  void FailWrite(int n) {
    platform::MutexLock lock(mu_);
    fail_write_ = n;
  }

 private:
  platform::Status write(const std::string& key, const domain::models::DeleteCompanyState& s, bool first) {
    {
      platform::MutexLock lock(mu_);
      if (++count_ == fail_write_) return platform::Status(platform::Code::kIo, "Cache delete company state error!");
      writes_.push_back(s);
    }
    return first ? states_.Add(key, s) : states_.Update(key, s);
  }

  infras::repos::DeleteCompanyStateRepo states_;
  mutable platform::Mutex mu_;
  int count_ GUARDED_BY(mu_) = 0;
  int fail_write_ GUARDED_BY(mu_) = 0;
  std::vector<domain::models::DeleteCompanyState> writes_ GUARDED_BY(mu_);
};

class CompanyTest : public infras::repos::RepoTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A company with the given quota whose term ends at `expired_at`.
  void addCompany(const std::string& id, int64_t quota, int64_t expired_at);
  // n workspaces of the company, ids "<prefix>-<k>", in one statement.
  void addWorkspaces(const std::string& company, int n, const std::string& prefix = "w");
  int64_t count(const std::string& sql);
  CompanyUseCase useCase(domain::repos::IWorkspaceRepo* workspaces = nullptr,
                         const infras::rpc::ManageRPC* manage = nullptr);

  int64_t now_ = 1800000000;
  manager::StandIn manager_;
  std::optional<infras::rpc::ManageRPC> manage_;
  std::optional<infras::repos::CompanyRepo> companies_;
  std::optional<infras::repos::UserRepo> users_;
  std::optional<infras::repos::BlacklistRepo> blacklist_;
  std::optional<infras::repos::WorkspaceRepo> workspaces_;
  RecordingProgress progress_;
  WorkQueues queues_;
};

}  // namespace bll
