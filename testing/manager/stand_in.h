// The management service as our own services see it, for tests and the
// demo: users, projects and zones from a JSON document, every call recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/db/db.h"
#include "testing/fake_http_server.h"

namespace manager {

// Document shape:
//   {"users":    [{"id": "<24 hex>", "name": "...", "token": "...", "email": "..."}],
//    "projects": [{"id": "<24 hex>", "name": "...", "zone_id": "...", "company_id": "...",
//                  "creator": "<user id>", "members": ["<user id>", ...],
//                  "roles": {"<user id>": ["001001", ...]}, ...}],
//    "zones":    [{"id": "<24 hex>", "name": "...", "host": "http://...", "secret_key": "..."}]}
// A user signs in with x-us-token "<user id>_<token>" (any x-us-authtype).
// A project's record is its document entry without "creator", "members" and
// "roles", plus "creater"; so any other key ("min_seg_size", "max_segs_num",
// "max_seg_size", "save_mode", "pkg_expire", ...) reaches the caller as
// written. A member's role codes are his entry in "roles"; without one the
// creator may create, edit and see every package ("001001", "001002",
// "001010") and the other members may create ("001001").
class StandIn {
 public:
  StandIn();
  ~StandIn();

  // Reads the document and listens on 127.0.0.1 (ephemeral port).
  [[nodiscard]] platform::Status Start(const std::string& document);
  // Merges `fields` (a JSON object) into the project's document entry; later
  // answers show them. kNotFound for an unknown project. Thread-safe.
  [[nodiscard]] platform::Status SetProjectFields(const std::string& project_id, const std::string& fields);
  // The product database whose user and project tables the change routes
  // write; null: nothing is written. Thread-safe; the database must outlive
  // the stand-in's serving.
  void UseDatabase(platform::db::Db* db);
  // Refuses the n-th call (counting from 1 since Start) of method + route
  // with `status` and {"errno", "errmsg"}. `route` is a change route as
  // written above ("/projects/:id") or an exact path below the base.
  void RefuseCall(const std::string& method, const std::string& route, int n, int status, int64_t err_no,
                  const std::string& errmsg);
  // The online state GET "/user_app_status" answers for the user from now
  // on; nullopt leaves the user out of the answer. Users never set answer
  // both states false. Thread-safe.
  struct UserState {
    bool login = false;
    bool app = false;
  };
  void SetUserStatus(const std::string& user_id, std::optional<UserState> state);
  // As RefuseCall with `body` (JSON text) as the whole answer, for
  // refusals with members of their own (a failed login's "err_cnt").
  void RefuseCallWith(const std::string& method, const std::string& route, int n, int status, const std::string& body);
  // A project whose deletion is answered 200 but whose row stays, as if the
  // management service lost the change.
  void KeepOnDelete(const std::string& project_id);

  void Stop();
  std::string BaseUrl() const;
  int port() const;

  // Requests received so far (all, or to method + path below
  // "/manager_private/api/v1").
  std::vector<testing_util::RecordedRequest> Requests() const;
  std::vector<testing_util::RecordedRequest> RequestsTo(const std::string& method, const std::string& route) const;

 private:
  struct Data;
  std::unique_ptr<Data> data_;
  testing_util::FakeHttpServer server_;
};

}  // namespace manager
