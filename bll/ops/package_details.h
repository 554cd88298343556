// One package, the file list of one package and one file, each with the
// jobs of its sender, its receivers and one chosen user, for the caller's
// scope. A company caller is answered about a package or file of another
// company, or of a workspace that is gone, exactly as about a missing one
// (404/108 "not found").
#pragma once

#include <string>

#include "bll/ops/items.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"

namespace bll::ops {

struct PackageRequest {
  std::string id;
  bool with_ws = false;  // the platform adds the workspace's company
  bool with_sender = false;
  bool with_receivers = false;
  bool with_state = false;
  std::string user;  // read with with_state only
  std::string op;
};

// No package 404/108, a failing read 500/100. "sender": a package without
// an upload job has none; a failing read 500/100; a sender's user that
// cannot be read 500/151. "receivers": a failing listing 500/100, a
// receiver whose user cannot be read left out. "job": without "user" or
// "op" 400/107 "state should be with userid and operation", another op
// 400/107 "invalid op", no such job 404/108.
Outcome<PackageItem> GetPackage(const Scope& scope, const UseCases& uc, const PackageRequest& ask);

struct PackageFilesRequest {
  std::string id;
  PageRequest page;
  // Validated by the handler: the platform refuses a key that is not a
  // plain column at the paging step (order_error), a company caller's is
  // dropped. "" gives the platform no order and a company caller id order.
  std::string order_by;
  std::optional<bll::Error> order_error;
  std::string filter;
  std::string user;
  std::string op;
  bool with_sender = false;
  bool with_receivers = false;
  bool with_state = false;
  bool with_pkg = false;
  bool with_ws = false;
};

// Every receiver of the package under every file; a user who has not
// started a file shows the file job made from his package job. "sender"
// and "receivers" fail with 500/100 when the package's upload job (text
// "not found" when there is none) or its download jobs cannot be read.
Outcome<Page<FileItem>> GetPackageFiles(const Scope& scope, const UseCases& uc, const PackageFilesRequest& ask);

struct FileRequest {
  std::string id;
  bool with_state = false;
  std::string user;  // read with with_state only
  std::string op;
  bool with_sender = false;
  bool with_receivers = false;
  bool with_pkg = false;
  bool with_ws = false;
};

// "job": "user" checked before "op" (400/107 "state should be with user",
// "state should be with op"), another op 400/107 with the text form of
// "unknown op"; no package job of the user 404/108; a missing file job is
// the one made from the package job. "with_pkg" on a file whose package is
// gone 404/108.
Outcome<FileItem> GetFile(const Scope& scope, const UseCases& uc, const FileRequest& ask);

}  // namespace bll::ops
