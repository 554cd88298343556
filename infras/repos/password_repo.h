// A user's password change, forwarded to the management service.
#pragma once

#include <string>

#include "domain/repos/repositories.h"

namespace infras::repos {

class PasswordRepo final : public domain::repos::IPasswordRepo {
 public:
  // manager_url: the program's [rpc] manager_url.
  explicit PasswordRepo(std::string manager_url) : url_(std::move(manager_url)) {}
  // PUT "/password" with a 3-s time-out; a refusal's status carries its
  // text form.
  domain::repos::Status Alter(const domain::models::Password& change) override;

 private:
  std::string url_;
};

}  // namespace infras::repos
