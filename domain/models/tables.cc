// Column declarations of the administration tables.
#include "domain/models/tables.h"

namespace domain::models {

using platform::db::Col;
using platform::db::Index;
using platform::db::Table;
using platform::db::Unique;

// Maps record structs to database tables: a function pairs column names with struct members, adds
// widths, keys and date-time marks, and where needed unique keys and indexes. Its table is a local
// static, built on the first call under the language's thread-safe initialisation and returned by
// reference afterwards. AllTables gathers the schemas and thereby builds every table. These
// declarations are separate from the records' field lists, so a new stored field needs an entry in
// both.
const Table<AuthUser>& AuthUserTable() {
  using R = AuthUser;
  // The column is username while the member is user_name. The password is a column here although
  // the field list marks it secret, since that mark governs only the JSON forms.
  static const Table<R> t{
      "auth_user",
      {Col("id", &R::id).AutoIncrement(), Col("password", &R::password), Col("last_login", &R::last_login).DateTime(),
       Col("is_superuser", &R::is_superuser), Col("username", &R::user_name), Col("first_name", &R::first_name),
       Col("last_name", &R::last_name), Col("email", &R::email), Col("is_staff", &R::is_staff),
       Col("is_active", &R::is_active), Col("date_joined", &R::date_joined).DateTime()}};
  return t;
}

// The database assigns the id. Details is declared as Text, so it has no declared length limit,
// unlike the Varchar columns used elsewhere.
const Table<NotificationRecord>& NotificationRecordTable() {
  using R = NotificationRecord;
  static const Table<R> t{
      "notification_record",
      {Col("id", &R::id).AutoIncrement(), Col("title", &R::title), Col("send", &R::send), Col("receiver", &R::receiver),
       Col("state", &R::state), Col("details", &R::details).Text(), Col("create_at", &R::create_at).DateTime()}};
  return t;
}

// Only the stored members have columns. user_info, operated_at and company are left out, so a row
// read through this table leaves them for the caller to fill.
const Table<Blacklist>& BlacklistTable() {
  using R = Blacklist;
  // The index on user_id speeds up the lookup of one user but is not unique, so it does not stop a
  // second row for the same user. The 24 characters of operate_id hold a user id as well as the
  // word "admin".
  static const Table<R> t{"yw_black_list",
                          {Col("id", &R::id).AutoIncrement(), Col("user_id", &R::user_id).Varchar(24),
                           Col("operate_at", &R::operate_at).DateTime(), Col("operate_id", &R::operate_id).Varchar(24)},
                          {Index("user_id")}};
  return t;
}

// The key is a text id that the caller supplies, not a number assigned by the database. The
// optional stat member has no column.
const Table<Company>& CompanyTable() {
  using R = Company;
  // Both name and short_name must be unique across companies, so an insert or a rename can fail on
  // either one. Two stored empty strings also count as equal, so a short name cannot be left as ""
  // for more than one company. The struct does not check the widths: a name of 25 characters fits
  // the member but not the column.
  static const Table<R> t{"company",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("name", &R::name).Varchar(24),
                           Col("short_name", &R::short_name).Varchar(24), Col("pic_url", &R::pic_url).Varchar(255),
                           Col("description", &R::description).Varchar(255), Col("storage_quota", &R::storage_quota),
                           Col("account_quota", &R::account_quota), Col("expired_at", &R::expired_at).DateTime(),
                           Col("create_at", &R::create_at).Created(), Col("update_at", &R::update_at).Updated()},
                          {Unique("name"), Unique("short_name")}};
  return t;
}

// With no key column, a row can be singled out only by company_id and zone_id together; matching
// on one of them may touch several bindings.
const Table<CompanyZone>& CompanyZoneTable() {
  using R = CompanyZone;
  // No unique key is declared on the pair, so code that wants one binding per company and zone has
  // to check before it inserts.
  static const Table<R> t{
      "company_zone",
      {Col("company_id", &R::company_id), Col("zone_id", &R::zone_id), Col("create_at", &R::create_at).Created()}};
  return t;
}

// Several columns differ from their members: user_id holds id, mobile_phone holds phone_number,
// sg_id holds security_group_id and state holds online. Hand-written SQL must use the column
// names, while C++ code uses the members.
const Table<User>& UserTable() {
  using R = User;
  // Email and account are each unique on their own, so a new user can be refused for either, and a
  // stored empty string can occur only once in each column. The sg_id width of 45 equals that of
  // security_group.sg_id, so a group id that fits there fits here; widen them together.
  static const Table<R> t{
      "user",
      {Col("user_id", &R::id).Varchar(24).PrimaryKey(), Col("user_name", &R::user_name).Varchar(50),
       Col("product_code", &R::product_code), Col("language", &R::language).Varchar(10),
       Col("time_zone", &R::time_zone), Col("email", &R::email).Varchar(50),
       Col("mobile_phone", &R::phone_number).Varchar(45), Col("pic_url", &R::pic_url).Varchar(100),
       Col("account", &R::account).Varchar(45), Col("role", &R::role), Col("company_role", &R::company_role),
       Col("sg_id", &R::security_group_id).Varchar(45), Col("password", &R::password).Varchar(45).NotNull(),
       Col("company_id", &R::company_id).Varchar(24), Col("company", &R::company).Varchar(45),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime(),
       Col("state", &R::online)},
      {Unique("email"), Unique("account")}};
  return t;
}

// A Workspace is stored in the table "project", which is why other tables refer to it as
// project_id.
const Table<Workspace>& WorkspaceTable() {
  using R = Workspace;
  // The creator's id is in the column creater, without the _id suffix of the member creater_id.
  // Its name is stored beside it, so a later change in the user table does not by itself reach
  // this row.
  static const Table<R> t{
      "project",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("name", &R::name).Varchar(255),
       Col("description", &R::description).Varchar(100), Col("creater", &R::creater_id).Varchar(24),
       Col("creater_name", &R::creater_name).Varchar(45), Col("zone_id", &R::zone_id).Varchar(24),
       Col("pkg_expire", &R::pkg_expire), Col("pkg_expire_after_download", &R::pkg_expire_after_download),
       Col("allow_pkg_level_expiration", &R::allow_pkg_level_expiration), Col("max_seg_num", &R::max_seg_num),
       Col("min_seg_size", &R::min_seg_size), Col("max_seg_size", &R::max_seg_size),
       Col("max_upload_bandwidth", &R::max_upload_bandwidth), Col("max_download_bandwidth", &R::max_download_bandwidth),
       Col("save_mode", &R::save_mode), Col("pic_url", &R::pic_url), Col("company_id", &R::company_id),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// Joins users to workspaces, one row per membership, under a text key of its own.
const Table<ProjectUser>& ProjectUserTable() {
  using R = ProjectUser;
  // Both user_id and project_id must be present, as a membership without either end has no
  // meaning. The pair itself is not declared unique. The column settings_id maps to the member
  // setting_id, and its 24 characters match the id width of project_setting.
  static const Table<R> t{
      "project_user",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("user_id", &R::user_id).Varchar(24).NotNull(),
       Col("project_id", &R::project_id).Varchar(24).NotNull(), Col("role_id", &R::role_id),
       Col("settings_id", &R::setting_id).Varchar(24), Col("create_at", &R::create_at).DateTime(),
       Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// The table name is "project_setting", although the struct is named after a member's permission.
const Table<WorkspaceMemberPermission>& WorkspaceMemberPermissionTable() {
  using R = WorkspaceMemberPermission;
  // The row holds neither a user nor a workspace, so it cannot be traced to a member from its own
  // columns.
  static const Table<R> t{"project_setting",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("operation", &R::operation),
                           Col("upload_max_bps", &R::upload_max_bps), Col("download_max_bps", &R::download_max_bps),
                           Col("is_hide", &R::is_hide)}};
  return t;
}

// The database numbers the rows, but other tables refer to a group by its text sg_id. The nested
// details and company are not columns and have to be loaded separately.
const Table<SecurityGroup>& SecurityGroupTable() {
  using R = SecurityGroup;
  // The unique key on sg_id ensures that a group id taken from a user or a rule leads to at most
  // one group.
  static const Table<R> t{
      "security_group",
      {Col("id", &R::id).AutoIncrement(), Col("sg_id", &R::sg_id).Varchar(45), Col("name", &R::name).Varchar(100),
       Col("description", &R::description).Varchar(200), Col("company_id", &R::company_id).Varchar(24),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()},
      {Unique("sg_id")}};
  return t;
}

// One row is one rule, tied to its group by sg_id rather than by the group's numeric id.
const Table<SecurityGroupDetail>& SecurityGroupDetailTable() {
  using R = SecurityGroupDetail;
  // Many rules may share a sg_id, so it gets a plain index here where security_group has a unique
  // key. The index serves the loading of all rules of one group.
  static const Table<R> t{"security_group_detail",
                          {Col("id", &R::id).AutoIncrement(), Col("sg_id", &R::sg_id).Varchar(45),
                           Col("sg_detail", &R::sg_detail).Varchar(200), Col("type", &R::type),
                           Col("description", &R::description).Varchar(200), Col("create_at", &R::create_at).DateTime(),
                           Col("update_at", &R::update_at).DateTime()},
                          {Index("sg_id")}};
  return t;
}

// A zone's text id is what company_zone and project store as zone_id.
const Table<Zone>& ZoneTable() {
  using R = Zone;
  // A host can belong to one zone only, so reusing a host for a second zone fails. Host and
  // secret_key must not be null, but NOT NULL still lets an empty string through.
  static const Table<R> t{
      "zone",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("name", &R::name).Varchar(50),
       Col("host", &R::host).Varchar(50).NotNull(), Col("description", &R::description).Varchar(100),
       Col("secret_key", &R::secret_key).Varchar(50).NotNull(), Col("type", &R::type),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()},
      {Unique("host")}};
  return t;
}

// Column names follow the members except for hostname, which holds host_name.
const Table<ServerConfig>& ServerConfigTable() {
  using R = ServerConfig;
  // The id is a plain primary key without AutoIncrement, so the writer chooses it. That choice
  // matters because the row with the lowest id is in force: adding a row with id 1 beside one with
  // id 2 would make the new row the active one. The text overdraw_n and the number over_draw_n are
  // separate columns.
  static const Table<R> t{"server_config",
                          {Col("id", &R::id).PrimaryKey(),
                           Col("version", &R::version),
                           Col("compatibility_s", &R::compatibility_s),
                           Col("compatibility_e", &R::compatibility_e),
                           Col("max_available_traffic", &R::max_available_traffic),
                           Col("zerin_manager_code", &R::zerin_manager_code),
                           Col("max_upload_bps", &R::max_upload_bps),
                           Col("max_download_bps", &R::max_download_bps),
                           Col("project_max_segs_num", &R::project_max_segs_num),
                           Col("project_min_seg_size", &R::project_min_seg_size),
                           Col("project_max_seg_size", &R::project_max_seg_size),
                           Col("calcu_traffic_interval", &R::calcu_traffic_interval),
                           Col("package_expire", &R::package_expire),
                           Col("package_delete_expire", &R::package_delete_expire),
                           Col("system_start_dt", &R::system_start_dt).DateTime(),
                           Col("overdraw_n", &R::overdraw_n),
                           Col("size_n", &R::size_n),
                           Col("security_group", &R::security_group),
                           Col("server_name", &R::server_name),
                           Col("update_at", &R::update_at).DateTime(),
                           Col("hostname", &R::host_name),
                           Col("over_draw_n", &R::over_draw_n),
                           Col("system_id", &R::system_id)}};
  return t;
}

// Unlike the cached copy, a row read through this table includes the password.
const Table<SmtpServer>& SmtpServerTable() {
  using R = SmtpServer;
  // The password is Base64 text, which grows by a third: 33 bytes become 44 characters and fit
  // into 45, while 34 bytes become 48 with padding and do not. Any length check must therefore
  // look at the encoded text.
  static const Table<R> t{
      "mail_server_config",
      {Col("id", &R::id).AutoIncrement(), Col("is_enable", &R::is_enable),
       Col("contact_name", &R::contact_name).Varchar(100), Col("description", &R::description).Varchar(100),
       Col("host", &R::host).Varchar(45), Col("port", &R::port), Col("account", &R::account).Varchar(45),
       Col("password", &R::password).Varchar(45), Col("tls", &R::tls), Col("create_at", &R::create_at).Created(),
       Col("update_at", &R::update_at).Updated()}};
  return t;
}

// A package belongs to a workspace through project_id, which has the same width of 24 as the key
// of "project".
const Table<Package>& PackageTable() {
  using R = Package;
  // Deletion is recorded twice, in is_deleted and in deleted_at. The SoftDelete mark is on the
  // time alone; is_deleted is an ordinary column that nothing here ties to it, so code that
  // changes one should keep the other in step.
  static const Table<R> t{
      "package",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("project_id", &R::project_id).Varchar(24),
       Col("title", &R::title).Varchar(255), Col("size", &R::size), Col("notes", &R::notes).Varchar(255),
       Col("num_files", &R::num_files), Col("origin_size", &R::origin_size), Col("expires", &R::expires),
       Col("expires_after_download", &R::expires_after_download), Col("is_closed", &R::is_closed),
       Col("is_broken", &R::is_broken), Col("is_downloadable", &R::is_downloadable),
       Col("downloadable_at", &R::downloadable_at).DateTime(), Col("is_deleted", &R::is_deleted),
       Col("deleted_by", &R::deleted_by).Text(), Col("deleted_at", &R::deleted_at).SoftDelete(),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// The ids are declared as Text here, while package and user declare the ids they refer to as
// Varchar(24).
const Table<PackageJob>& PackageJobTable() {
  using R = PackageJob;
  // Deleting and disabling a job are separate states with their own flag and time. Only deleted_at
  // carries the SoftDelete mark, so disable_at is just a recorded time. finish_at and
  // finish_all_at are likewise two different columns.
  static const Table<R> t{
      "package_job",
      {Col("id", &R::id).Text().PrimaryKey(), Col("user_id", &R::user_id).Text(),
       Col("package_id", &R::package_id).Text(), Col("operation", &R::operation), Col("state", &R::state),
       Col("is_read", &R::is_read), Col("start_at", &R::start_at).DateTime(),
       Col("finish_at", &R::finish_at).DateTime(), Col("finished_times", &R::finished_times),
       Col("finish_all_at", &R::finish_all_at).DateTime(), Col("is_deleted", &R::is_deleted),
       Col("deleted_at", &R::deleted_at).SoftDelete(), Col("is_disable", &R::is_disable),
       Col("disable_at", &R::disable_at).DateTime(), Col("disable_by", &R::disable_by).Text(),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// A file row carries both package_id and project_id, so the files of a workspace can be found
// without going through the package table.
const Table<File>& FileTable() {
  using R = File;
  // Neither id has an index declared here. The two paths are Text because they may outgrow the 255
  // characters allowed for name, storage and digest.
  static const Table<R> t{"file",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("name", &R::name).Varchar(255),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("size", &R::size),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("path", &R::path).Text(),
                           Col("type", &R::type),
                           Col("mode", &R::mode),
                           Col("path_abs", &R::path_abs).Text(),
                           Col("composition", &R::composition),
                           Col("origin_size", &R::origin_size),
                           Col("num_segs", &R::num_segs),
                           Col("seg_avg_size", &R::seg_avg_size),
                           Col("storage", &R::storage).Varchar(255),
                           Col("storage_mode", &R::storage_mode),
                           Col("encryption_type", &R::encryption_type),
                           Col("encryption_block_size", &R::encryption_block_size),
                           Col("digest_method", &R::digest_method).Varchar(32),
                           Col("digest", &R::digest).Varchar(255),
                           Col("create_at", &R::create_at).DateTime(),
                           Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// Here package_id is stored beside file_id, so the jobs of a package can be selected without a
// join to file.
const Table<FileJob>& FileJobTable() {
  using R = FileJob;
  // Whatever its encoding, the bitmap text is limited to 255 characters, which bounds the number
  // of segments one job can track.
  static const Table<R> t{
      "file_job",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("user_id", &R::user_id).Varchar(24),
       Col("file_id", &R::file_id).Varchar(24), Col("operation", &R::operation),
       Col("package_id", &R::package_id).Varchar(24), Col("state", &R::state), Col("finished_size", &R::finished_size),
       Col("start_at", &R::start_at).DateTime(), Col("finish_at", &R::finish_at).DateTime(),
       Col("segs_state_bitmap", &R::segs_state_bitmap).Varchar(255),
       // The core keeps an integer here; it reads back as its decimal text.
       Col("checked", &R::checked).BigInt(), Col("finished_times", &R::finished_times),
       Col("create_at", &R::create_at).DateTime(), Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// This struct and Task both map to the table "task" with the same twenty column names. A column
// added, renamed or dropped in one declaration must be changed in the other as well.
const Table<TransferTask>& TransferTaskTable() {
  using R = TransferTask;
  // The ids are Text here but Varchar(24) in TaskTable, so the two schemas for the same table are
  // not interchangeable.
  static const Table<R> t{"task",
                          {Col("id", &R::id).Text().PrimaryKey(),
                           Col("user_id", &R::user_id).Text(),
                           Col("package_id", &R::package_id).Text(),
                           Col("file_id", &R::file_id).Text(),
                           Col("project_id", &R::project_id).Text(),
                           Col("zone_id", &R::zone_id).Text(),
                           Col("operation", &R::operation),
                           Col("state", &R::state),
                           Col("allocated_bitrate", &R::allocated_bitrate),
                           Col("max_bitrate", &R::max_bitrate),
                           Col("min_bitrate", &R::min_bitrate),
                           Col("peer_ip", &R::peer_ip).Text(),
                           Col("create_at", &R::create_at).DateTime(),
                           Col("update_at", &R::update_at).DateTime(),
                           Col("start_at", &R::start_at).DateTime(),
                           Col("finish_at", &R::finish_at).DateTime(),
                           Col("total_traffic", &R::total_traffic),
                           Col("total_bytes", &R::total_bytes),
                           Col("avg_bitrate", &R::avg_bitrate),
                           Col("kesto_backend", &R::kesto_backend)}};
  return t;
}

// This is the second mapping of "task". A row written through one mapping is visible through the
// other, since they share the table.
const Table<Task>& TaskTable() {
  using R = Task;
  // The column order differs from TransferTaskTable, so the two must be matched by name, not by
  // position.
  static const Table<R> t{"task",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("user_id", &R::user_id).Varchar(24),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("file_id", &R::file_id).Varchar(24),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("zone_id", &R::zone_id).Varchar(24),
                           Col("operation", &R::operation),
                           Col("state", &R::state),
                           Col("allocated_bitrate", &R::allocated_bitrate),
                           Col("max_bitrate", &R::max_bitrate),
                           Col("min_bitrate", &R::min_bitrate),
                           Col("avg_bitrate", &R::avg_bitrate),
                           Col("peer_ip", &R::peer_ip).Text(),
                           Col("total_traffic", &R::total_traffic),
                           Col("total_bytes", &R::total_bytes),
                           Col("kesto_backend", &R::kesto_backend),
                           Col("start_at", &R::start_at).DateTime(),
                           Col("finish_at", &R::finish_at).DateTime(),
                           Col("create_at", &R::create_at).DateTime(),
                           Col("update_at", &R::update_at).DateTime()}};
  return t;
}

// An entry stores names next to ids, so it stays readable without joins, and renaming a user or
// workspace does not by itself alter old entries.
const Table<OperationLog>& OperationLogTable() {
  using R = OperationLog;
  // The name widths match their sources: 50 for user.user_name and 255 for project.name, so any
  // name that fits there fits here. Widen them together. The index on operation_at lets a time
  // range be read without scanning the whole log.
  static const Table<R> t{
      "log_op",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("operator_id", &R::operator_id).Varchar(24),
       Col("operator_name", &R::operator_name).Varchar(50), Col("to_user_id", &R::to_user_id).Varchar(24),
       Col("to_user_name", &R::to_user_name).Varchar(50), Col("action", &R::action), Col("details", &R::details).Text(),
       Col("project_id", &R::project_id).Varchar(24), Col("project_name", &R::project_name).Varchar(255),
       Col("operation_at", &R::operation_at).DateTime(), Col("ip", &R::ip).Text(), Col("data", &R::data).Text(),
       Col("company_id", &R::company_id).Text()},
      {Index("operation_at")}};
  return t;
}

// Returns one shared list of schemas. The pointers stay valid while the program runs because they
// refer to the static tables above, so callers must not free them.
const std::vector<TableEntry>& AllTables() {
  // Building the list calls each table function, so the tables exist before the list and, as
  // statics, are destroyed after it. Registration is by hand: a table missing here still works
  // through its own function but is absent from this list. The flag is true for auth_user alone,
  // the table kept in the administration database. Because of the two mappings, "task" appears
  // twice, so code that walks the list must cope with a repeated name.
  static const std::vector<TableEntry> all{
      {&AuthUserTable().schema(), true},
      {&NotificationRecordTable().schema(), false},
      {&BlacklistTable().schema(), false},
      {&CompanyTable().schema(), false},
      {&CompanyZoneTable().schema(), false},
      {&UserTable().schema(), false},
      {&WorkspaceTable().schema(), false},
      {&ProjectUserTable().schema(), false},
      {&WorkspaceMemberPermissionTable().schema(), false},
      {&SecurityGroupTable().schema(), false},
      {&SecurityGroupDetailTable().schema(), false},
      {&ZoneTable().schema(), false},
      {&ServerConfigTable().schema(), false},
      {&SmtpServerTable().schema(), false},
      {&PackageTable().schema(), false},
      {&PackageJobTable().schema(), false},
      {&FileTable().schema(), false},
      {&FileJobTable().schema(), false},
      {&TransferTaskTable().schema(), false},
      {&TaskTable().schema(), false},
      {&OperationLogTable().schema(), false},
  };
  return all;
}

}  // namespace domain::models
