// LoginRepo.
#include "infras/repos/login_repo.h"

#include "infras/rpc/manage_rpc.h"

namespace infras::repos {

// Signs a user in through a client built for this one call; success returns the outcome as
// default-constructed, while a failure copies its status and, when the peer refused, the refusal's
// details.
domain::repos::LoginOutcome LoginRepo::Login(const platform::http::Headers* headers,
                                             const domain::models::LoginReq& req) {
  auto r = rpc::ManageRPC(url_, std::chrono::seconds(3)).Login(headers, req);
  domain::repos::LoginOutcome out;
  if (r.ok()) return out;
  const auto& f = r.failure();
  out.status = f.status;
  if (f.refused) {
    out.refused =
        domain::repos::LoginRefusal{f.refused->http_code, f.refused->code, f.refused->reason, f.err_cnt.value_or(0)};
  }
  return out;
}

}  // namespace infras::repos
