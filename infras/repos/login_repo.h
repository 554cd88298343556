// Sign-in of the company back end, through the management service.
#pragma once

#include <string>

#include "domain/repos/repositories.h"

namespace infras::repos {

class LoginRepo final : public domain::repos::ILoginRepo {
 public:
  // manager_url: the program's [rpc] manager_url.
  explicit LoginRepo(std::string manager_url) : url_(std::move(manager_url)) {}
  // POST "/login" with a 3-s time-out; a refusal carries the peer's status,
  // errno, text and "err_cnt".
  domain::repos::LoginOutcome Login(const platform::http::Headers* headers,
                                    const domain::models::LoginReq& req) override;
  // Nothing to undo: the management service keeps no session for us.
  domain::repos::Status Logout() override { return domain::repos::Status::Ok(); }

 private:
  std::string url_;
};

}  // namespace infras::repos
