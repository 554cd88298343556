// The query records that list operations take. Each starts with the common
// BaseQuery; a text member left empty and an optional member left absent
// add no condition. Passing no query at all (nullptr) lists every row of
// the table without conditions, order or paging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace domain::repos {

struct BaseQuery {
  int64_t beg = 0;  // Unix seconds; only where a repository says so
  int64_t end = 0;
  // Sort keys in order: a column, optionally "table.column", with a leading
  // "-" (descending) or a trailing " asc" / " desc" in any case. Keys of any
  // other form are skipped.
  std::vector<std::string> orders;
  // Page size; 0 or negative: no paging. Rows skipped when 0 or more.
  int64_t limit = -1;
  int64_t offset = -1;
};

// A list result: the rows and the number of rows matching before paging.
template <class T>
struct ListResult {
  int64_t total = 0;
  std::vector<T> rows;
};

struct Query : BaseQuery {
  std::string company_id;  // read by neither user
};

struct BlacklistQuery : BaseQuery {
  std::string filter;
  std::string company_id;
};

struct CompanyQuery : BaseQuery {
  std::string filter;
  std::string company_id;
  bool with_stat = false;
};

struct CompanyMembersQuery : BaseQuery {
  std::string filter;
  std::string company_id;
  bool only_manager = false;
};

struct TransferTasksQuery : BaseQuery {
  std::string company_id;
  std::string user;
  std::optional<int64_t> operation;
  std::string file;
  bool active = false;
  // Expansions the handler adds; the repository does not read them.
  bool with_extra = false;
  bool with_mb = false;
  bool with_rt = false;
};

struct ZoneQuery : BaseQuery {
  std::optional<int64_t> type;
  std::string company_id;
  std::string filter;
};

struct FileQuery : BaseQuery {
  std::string filter;
  std::string package_id;
  std::string user_id;
  std::optional<int64_t> operation;
};

struct FileJobQuery : BaseQuery {
  std::string company_id;
  std::optional<int64_t> operation;
  std::vector<std::string> user_ids;
  std::string workspace_id;
};

struct PackageQuery : BaseQuery {
  std::string filter;
  std::string workspace_id;
  std::string company_id;
  std::string user_id;
  std::optional<int64_t> operation;
  std::optional<bool> is_deleted;
  std::string order_by;  // JSON "order_by"
};

struct PackageJobQuery : BaseQuery {
  std::string company_id;
  std::optional<int64_t> operation;
  std::vector<std::string> user_ids;
  std::string workspace_id;
};

struct OperationLogQuery : BaseQuery {
  std::string company_id;
  std::string user_id;
  std::optional<int64_t> action;
};

struct SecurityGroupQuery : BaseQuery {
  bool with_detail = false;
  bool with_company = false;
  std::string company_id;
  std::string filter;
};

struct TaskQuery : BaseQuery {
  std::string user_id;
  std::string package_id;
  int64_t operation = 0;
  std::string file_id;
};

struct UserQuery : BaseQuery {
  std::string filter;
  bool with_online = false;
  std::string company_id;
  std::string workspace_id;
  bool with_create_workspace = false;
};

struct UserWorkspaceQuery : BaseQuery {
  std::string filter;
  bool with_extra = false;
  std::optional<int64_t> type;
  std::string company_id;  // only workspaces of this company; "" for every company
};

struct WorkspaceQuery : BaseQuery {
  std::string filter;
  std::string company_id;
  bool with_zone = false;
  bool with_creater = false;
  bool with_stat = false;
};

struct WorkspaceMembersQuery : BaseQuery {
  std::string filter;
};

// One change of a member's company role.
struct CompanyMemberRole {
  std::string user_id;
  int64_t company_role = 0;
};

struct CompanyTotalQuery {
  int64_t beg = 0;         // Unix seconds (JSON "beg")
  std::string company_id;  // empty: the whole platform
};

struct GetStatTrafficQuery {
  int64_t beg = 0;       // Unix seconds (JSON "beg")
  int64_t end = 0;       // JSON "end"
  std::string time_by;   // JSON "time_by"; accepted, no effect
  std::string order_by;  // JSON "order_by"; accepted, no effect
  std::string company_id;
};

}  // namespace domain::repos
