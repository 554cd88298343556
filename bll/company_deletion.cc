// A company deletion run by the background worker: its workspaces in
// batches of ten through the management service, then the company row and
// its zone bindings. The progress record goes (1, 0, 0) -> (1, p, 0) after
// every batch but the last -> (2, 100, 0) once the row is gone; a failure
// leaves (1, last p, 100). Progress never shows 100 before the row is gone.
#include <cmath>

#include "bll/company_use_case.h"
#include "bll/workspace_deletion.h"

namespace bll {

namespace m = domain::models;

namespace {

constexpr int64_t kBatch = 10;

// The progress after `done` of `total` workspaces: the whole percentage,
// less one when above 0.
int64_t progressOf(int64_t done, int64_t total) {
  auto p = static_cast<int64_t>(std::floor(static_cast<double>(done) / static_cast<double>(total) * 100.0));
  return p > 0 ? p - 1 : p;
}

}  // namespace

std::optional<bll::Error> CompanyUseCase::DeleteProcess(const DeleteRequest& request) {
  m::DeleteCompanyState record{1, 0, 0, request.company_id};
  if (platform::Status s = p_.progress->Add(request.task_id, record); !s.ok()) {
    return bll::NewInternalServerError(s.message());
  }
  // Marks the record failed; the write's own failure wins over `cause`.
  auto fail = [&](bll::Error cause) -> std::optional<bll::Error> {
    record.err_no = 100;
    if (platform::Status s = p_.progress->Update(request.task_id, record); !s.ok()) {
      return bll::NewInternalServerError(s.message());
    }
    return cause;
  };

  domain::repos::WorkspaceQuery q;
  q.company_id = request.company_id;
  auto total = p_.workspaces->Total(&q);
  if (!total.ok()) return fail(bll::NewDatabaseError(total.status().message()));
  const int64_t n = *total;

  if (n > 0) {
    domain::repos::WorkspaceQuery batch = q;
    batch.limit = kBatch;
    batch.offset = 0;  // each deleted workspace leaves the list
    for (int64_t c = 0;; ++c) {
      auto listed = p_.workspaces->Find(&batch);
      if (!listed.ok()) return fail(bll::NewDatabaseError(listed.status().message()));
      for (const m::Workspace& w : listed->rows) {
        RpcStatus deleted = DeleteWorkspaceAt(*p_.manage, nullptr, w.id);
        if (!deleted.ok()) return fail(bll::FromRpcFailure(deleted.failure()));
      }
      const int64_t done = (c + 1) * kBatch;
      if (done >= n) break;
      record.progress = progressOf(done, n);
      if (platform::Status s = p_.progress->Update(request.task_id, record); !s.ok()) {
        return bll::NewInternalServerError(s.message());
      }
    }
  }

  // The batches assume a deleted workspace leaves the list; a company that
  // still has one is not deleted.
  auto left = p_.workspaces->Total(&q);
  if (!left.ok()) return fail(bll::NewDatabaseError(left.status().message()));
  if (*left > 0) {
    return fail(bll::NewInternalServerError("company " + request.company_id + " still has " + std::to_string(*left) +
                                            " workspace(s) after deleting them"));
  }

  if (platform::Status s = p_.companies->Delete(request.company_id); !s.ok()) {
    return fail(bll::NewDatabaseError(s.message()));
  }
  record.state = 2;
  record.progress = 100;
  if (platform::Status s = p_.progress->Update(request.task_id, record); !s.ok()) {
    return bll::NewInternalServerError(s.message());
  }
  return std::nullopt;
}

}  // namespace bll
