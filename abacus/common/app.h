// What every handler shares: the settings read at start and the pools,
// set once before the listeners start and only read afterwards.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace abacus {

struct App {
  bool auth_mode = true;  // caller authentication through auth_url
  std::string auth_url;
  bool show_rsp = false;               // log the start of every answer at trace level
  platform::db::Db* log = nullptr;     // log_task_hour, log_op
  platform::db::Db* report = nullptr;  // the report tables
  platform::db::Db* user = nullptr;    // user, project, project_user
};

}  // namespace abacus
