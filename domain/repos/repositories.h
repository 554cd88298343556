// The repository contracts the administration use cases and handlers reach
// the databases through. Lists answer ListResult (total before paging and
// the rows); a null query lists every row. Single-record reads answer the
// record or ErrNotFound; every other failure is the database's (or
// Redis's) own, unchanged. Implementations hold no mutable state and may be
// called from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/models/admin_records.h"
#include "domain/models/captcha.h"
#include "domain/models/company.h"
#include "domain/models/login.h"
#include "domain/models/password.h"
#include "domain/models/security_group.h"
#include "domain/models/settings.h"
#include "domain/models/transfer_views.h"
#include "domain/models/user.h"
#include "domain/models/workspace.h"
#include "domain/models/zone.h"
#include "domain/repos/errors.h"
#include "domain/repos/queries.h"
#include "platform/base/result.h"
#include "platform/http/headers.h"
#include "platform/jwt/jwt.h"

namespace domain::repos {

namespace m = domain::models;
using platform::Result;
using platform::Status;
template <class T>
using List = Result<ListResult<T>>;

// Whether an e-mail or name is taken, and by which account: a platform
// administrator or (e-mail only) a platform user.
struct AccountMatch {
  bool found = false;
  std::optional<m::AuthUser> admin;
  std::optional<m::User> user;
};

// A sign-in token and its expiry (Unix seconds).
struct IssuedToken {
  std::string token;
  int64_t expires_at = 0;
};

class IBackgroundAdminRepo {
 public:
  virtual ~IBackgroundAdminRepo() = default;
  virtual List<m::AuthUser> Administrators(const Query* q) = 0;
  virtual Status AlterPassword(const m::AuthUser& user) = 0;
  virtual Result<AccountMatch> CheckEmailIsExist(const std::string& email) = 0;
  virtual Result<AccountMatch> CheckNameIsExist(const std::string& name) = 0;
  // The new id; -1 with the error on failure.
  virtual std::pair<int64_t, Status> CreateAuthUser(const m::AuthUser& user) = 0;
  virtual Status DeleteAuthUser(const std::string& id) = 0;
  virtual Result<m::AuthUser> GetAuthUserById(const std::string& id) = 0;
  virtual Result<m::AuthUser> GetAuthUserByName(const std::string& name) = 0;
  virtual List<m::NotificationRecord> GetNotificationRecord(const Query* q) = 0;
  virtual Status UpdateAuthUser(const m::AuthUser& user) = 0;
  virtual Status UpdateAuthUserLoginTime(const m::AuthUser& user) = 0;
};

class IBlacklistRepo {
 public:
  virtual ~IBlacklistRepo() = default;
  virtual Status BulkAdd(const m::Blacklist& entry) = 0;
  virtual Status BulkAdds(const std::vector<m::Blacklist>& entries) = 0;
  virtual Status BulkDelete(const std::vector<std::string>& user_ids) = 0;
  virtual List<m::Blacklist> Find(const BlacklistQuery* q) = 0;
};

class ICaptchaRepo {
 public:
  virtual ~ICaptchaRepo() = default;
  // Writes the captcha's PNG image to *out.
  virtual Status Img(std::string* out, const std::string& captcha_id) = 0;
  virtual Result<m::Captcha> New() = 0;
  virtual bool Verify(const std::string& captcha_id, const std::string& digits) = 0;
};

class ICompanyRepo {
 public:
  virtual ~ICompanyRepo() = default;
  virtual Status BindZone(const m::CompanyZone& binding) = 0;
  virtual Result<bool> CheckExistUndeletedPackage(const std::string& company_id) = 0;
  virtual Status Create(const m::Company& company) = 0;
  virtual Status Delete(const std::string& company_id) = 0;
  virtual List<m::Company> Find(const CompanyQuery* q) = 0;
  virtual Result<m::User> GetAdmin(const std::string& company_id) = 0;
  // The administrators of many companies in one read: for each listed id
  // of a company row, what GetAdmin answers for it; companies without one
  // are absent.
  virtual Result<std::map<std::string, m::User>> GetAdmins(const std::vector<std::string>& company_ids) = 0;
  virtual List<m::CompanyZone> GetBindZones(const std::string& company_id) = 0;
  virtual Result<m::Company> GetByID(const std::string& id) = 0;
  virtual Result<m::Company> GetByName(const std::string& name) = 0;
  // The first company with exactly this short name (never the empty one),
  // or ErrNotFound; not cached.
  virtual Result<m::Company> GetByShortName(const std::string& short_name) = 0;
  virtual List<m::CompanyMember> GetMembers(const CompanyMembersQuery* q) = 0;
  virtual Result<m::CompanyStat> GetStat(const std::string& company_id) = 0;
  virtual Result<std::vector<m::StatTraffic>> GetStatTraffic(const GetStatTrafficQuery& q) = 0;
  virtual Result<m::CompanyTotals> GetTotals(const CompanyTotalQuery& q) = 0;
  virtual List<m::TransferTask> GetTransferTasks(const TransferTasksQuery* q) = 0;
  virtual List<m::Zone> GetZones(const ZoneQuery* q) = 0;
  virtual Status PutMembersRole(const CompanyMemberRole& change) = 0;
  virtual Status ReleaseSource(const std::string& company_id) = 0;
  virtual Status UnBindZone(const m::CompanyZone& binding) = 0;
  virtual Status Update(const m::Company& company) = 0;
};

class IFileRepo {
 public:
  virtual ~IFileRepo() = default;
  virtual List<m::File> Find(const FileQuery* q) = 0;
  virtual Result<m::File> GetByID(const std::string& id) = 0;
};

// The one job of the operation asked for (or of the upload) and the others.
template <class T>
struct JobsOf {
  T job;
  std::vector<T> others;
};

class IFileJobRepo {
 public:
  virtual ~IFileJobRepo() = default;
  virtual List<m::FileJob> Find(const FileJobQuery* q) = 0;
  virtual Result<m::FileJob> Get(const std::string& user_id, const std::string& file_id, int64_t operation) = 0;
  virtual Result<JobsOf<m::FileJob>> GetByFile(const std::string& file_id, std::optional<int64_t> operation) = 0;
};

class IOperationLogRepo {
 public:
  virtual ~IOperationLogRepo() = default;
  virtual List<m::OperationLog> Find(const OperationLogQuery* q) = 0;
};

class IPackageRepo {
 public:
  virtual ~IPackageRepo() = default;
  virtual List<m::Package> Find(const PackageQuery* q) = 0;
  virtual Result<m::Package> GetByID(const std::string& id) = 0;
};

class IPackageJobRepo {
 public:
  virtual ~IPackageJobRepo() = default;
  virtual List<m::PackageJob> Find(const PackageJobQuery* q) = 0;
  virtual Result<m::PackageJob> Get(const std::string& user_id, const std::string& package_id, int64_t operation) = 0;
  virtual Result<JobsOf<m::PackageJob>> GetByPackage(const std::string& package_id,
                                                     std::optional<int64_t> operation) = 0;
};

class IPasswordRepo {
 public:
  virtual ~IPasswordRepo() = default;
  virtual Status Alter(const m::Password& change) = 0;
};

// A stored picture: whether it was taken, and its new name or the reason.
class IPicRepo {
 public:
  virtual ~IPicRepo() = default;
  // Whether the content is a picture the repository keeps, before it is
  // stored: ok, or kInvalid with the reason for the uploader.
  virtual Status CheckPicture(std::string_view content) = 0;
  virtual std::pair<bool, std::string> UploadRotate(const std::string& directory, const std::string& file_name) = 0;
};

class ISecurityGroupRepo {
 public:
  virtual ~ISecurityGroupRepo() = default;
  virtual Status AddMembers(const std::string& group_id, const std::vector<std::string>& user_ids) = 0;
  virtual Status Create(const m::SecurityGroup& group) = 0;
  virtual Status Delete(const std::string& group_id) = 0;
  virtual Status DeleteMembers(const std::string& group_id, const std::vector<std::string>& user_ids) = 0;
  virtual List<m::SecurityGroup> Find(const SecurityGroupQuery* q) = 0;
  virtual Result<m::SecurityGroup> GetByID(const std::string& group_id, bool with_details) = 0;
  virtual List<m::User> GetMembers(const std::string& group_id, const BaseQuery* q) = 0;
  virtual Status Save(const m::SecurityGroup& group, bool with_details) = 0;
};

class IServerConfigRepo {
 public:
  virtual ~IServerConfigRepo() = default;
  virtual Status EditServerConfig(const std::string& host_name, const std::string& server_name) = 0;
  virtual Result<m::ServerConfig> GetServerConfig() = 0;
};

// Platform back end only.
class ISmtpServerRepo {
 public:
  virtual ~ISmtpServerRepo() = default;
  virtual Status Create(const m::SmtpServer& server) = 0;
  virtual Result<m::SmtpServer> Find() = 0;
  virtual Status Update(const m::SmtpServer& server) = 0;
};

class ITaskRepo {
 public:
  virtual ~ITaskRepo() = default;
  virtual List<m::Task> Find(const TaskQuery* q) = 0;
};

class ITokenRepo {
 public:
  virtual ~ITokenRepo() = default;
  virtual Result<IssuedToken> New(const std::string& subject) = 0;
  // The claims of a valid token; no claims on any failure.
  virtual Result<platform::jwt::Claims> Validate(const std::string& token) = 0;
};

class IUserRepo {
 public:
  virtual ~IUserRepo() = default;
  virtual Status EditPassword(const std::string& user_id, const std::string& password) = 0;
  virtual List<m::User> Find(const UserQuery* q) = 0;
  virtual Result<std::map<std::string, m::User>> FindByIDs(const std::vector<std::string>& user_ids) = 0;
  virtual Result<m::User> GetByAccount(const std::string& account) = 0;
  virtual Result<m::User> GetByEmail(const std::string& email) = 0;
  virtual Result<m::User> GetByID(const std::string& id) = 0;
  virtual Result<int64_t> GetOnline(const std::string& user_id) = 0;
};

class IWorkspaceRepo {
 public:
  virtual ~IWorkspaceRepo() = default;
  virtual Status AddMembers(const std::string& workspace_id, const std::vector<std::string>& user_ids) = 0;
  virtual Result<bool> CheckUserExistTransferTask(const std::string& user_id, const std::string& workspace_id) = 0;
  virtual Result<m::Workspace> Delete(const std::string& id) = 0;
  virtual Status EditMember(const std::string& workspace_id, const m::UserWorkspace& member) = 0;
  virtual List<m::Workspace> Find(const WorkspaceQuery* q) = 0;
  virtual List<m::UserWorkspace> FindByUser(const std::string& user_id, const UserWorkspaceQuery* q) = 0;
  virtual List<m::UserWorkspace> FindMembers(const std::string& workspace_id, const WorkspaceMembersQuery* q) = 0;
  virtual Result<m::Workspace> GetByID(const std::string& id) = 0;
  virtual Result<std::map<std::string, m::Workspace>> GetByIDs(const std::vector<std::string>& ids) = 0;
  virtual Result<m::UserWorkspace> GetMember(const std::string& workspace_id, const std::string& user_id) = 0;
  virtual Result<m::WorkspaceStat> GetStat(const std::string& workspace_id) = 0;
  virtual Status RemoveMembers(const std::string& workspace_id, const std::vector<std::string>& user_ids) = 0;
  virtual Status Save(const m::Workspace& workspace) = 0;
  virtual Result<int64_t> Total(const WorkspaceQuery* q) = 0;
};

class IZoneRepo {
 public:
  virtual ~IZoneRepo() = default;
  virtual List<m::Zone> Find(const ZoneQuery* q) = 0;
  virtual Result<m::Zone> GetById(const std::string& id) = 0;
};

// A sign-in refused by the management service: its HTTP status, errno and
// text, and the account's count of failed logins.
struct LoginRefusal {
  int http_code = 0;
  int64_t code = 0;
  std::string reason;
  int64_t err_cnt = 0;
};

// The outcome of a sign-in: ok; refused (status kAuth with the refusal's
// text, and `refused` set); or failed on the way (transport, time-out, an
// answer that does not decode: status only).
struct LoginOutcome {
  Status status;
  std::optional<LoginRefusal> refused;
};

// Company back end only.
class ILoginRepo {
 public:
  virtual ~ILoginRepo() = default;
  // headers: the serving request's set, or nullptr; only the headers the
  // back ends pass on reach the management service.
  virtual LoginOutcome Login(const platform::http::Headers* headers, const m::LoginReq& req) = 0;
  virtual Status Logout() = 0;
};

}  // namespace domain::repos
