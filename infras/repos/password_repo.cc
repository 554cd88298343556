// PasswordRepo.
#include "infras/repos/password_repo.h"

#include "infras/rpc/manage_rpc.h"

namespace infras::repos {

// Forwards the change through a client built for this call and returns just its status.
domain::repos::Status PasswordRepo::Alter(const domain::models::Password& change) {
  return rpc::ManageRPC(url_, std::chrono::seconds(3)).Password(change).status();
}

}  // namespace infras::repos
