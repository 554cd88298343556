// Column declarations of every table of the transfer schema.
#include "transfer/models/tables.h"

namespace transfer::models {

using platform::db::Col;
using platform::db::Index;
using platform::db::Table;
using platform::db::Unique;

// Maps the structs of the transfer schema to their SQL tables. Each function builds its Table on
// the first call, once even when several threads arrive together, and returns that same object
// from then on. A Col ties a column name to a struct member, and the two names may differ, as
// average_bitrate and avg_bitrate do. SyncTables creates the core, log and archive tables from
// these declarations but never alters a column, so a changed width or default here does not reach
// a column that already exists.
const Table<Package>& PackageTable() {
  using R = Package;
  // The package has no user column: its uploader and receivers are rows of package_job. is_deleted
  // has neither NotNull nor a default, unlike is_content_deleted, so a raw SQL condition such as
  // is_deleted = 0 skips rows where it is NULL. The order inside project_deleted matters: with
  // project_id first, the entries (p1, 0) lie together just before (p1, 1), and one range holds a
  // project's live packages.
  static const Table<R> t{"package",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("title", &R::title).NotNull(),
                           Col("notes", &R::notes),
                           Col("num_files", &R::num_files).NotNull().Default(0),
                           Col("size", &R::size).NotNull().Default(0),
                           Col("origin_size", &R::origin_size).NotNull().Default(0),
                           Col("expires", &R::expires),
                           Col("expires_after_download", &R::expires_after_download),
                           Col("is_closed", &R::is_closed),
                           Col("is_broken", &R::is_broken),
                           Col("is_deleted", &R::is_deleted),
                           Col("is_content_deleted", &R::is_content_deleted).NotNull().Default(false),
                           Col("is_downloadable", &R::is_downloadable),
                           Col("downloadable_at", &R::downloadable_at).DateTime(),
                           Col("deleted_by", &R::deleted_by),
                           Col("deleted_at", &R::deleted_at).DateTime(),
                           Col("real_delete_expires", &R::real_delete_expires),
                           Col("create_at", &R::create_at).Created(),
                           Col("update_at", &R::update_at).Updated()},
                          // The console's company list counts each company's live
                          // packages by project from this index alone.
                          {Index("project_id"), Index("project_deleted", {"project_id", "is_deleted"})}};
  return t;
}

// One row per file of a package. The package_id index serves listing a package's files, and
// project_id is held here as well, so a filter by project needs no join with package. The sizes
// and segment figures are NotNull without a default, so an insert has to supply them; mode and
// composition may be left out and become 0.
const Table<File>& FileTable() {
  using R = File;
  // Both paths are Text because a deep directory path can outgrow a bounded Varchar.
  // FileArchiveTable repeats these types; change the two together, or a value that fits here may
  // not fit in the archive.
  static const Table<R> t{"file",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("name", &R::name).NotNull(),
                           Col("path", &R::path).Text().NotNull(),
                           Col("type", &R::type).NotNull(),
                           Col("size", &R::size).NotNull(),
                           Col("mode", &R::mode).Default(0),
                           Col("path_abs", &R::path_abs).Text(),
                           Col("composition", &R::composition).Default(0),
                           Col("origin_size", &R::origin_size).NotNull(),
                           Col("num_segs", &R::num_segs).NotNull(),
                           Col("seg_avg_size", &R::seg_avg_size).NotNull(),
                           Col("storage", &R::storage),
                           Col("storage_mode", &R::storage_mode),
                           Col("encryption_type", &R::encryption_type),
                           Col("encryption_block_size", &R::encryption_block_size).Int(),
                           Col("digest_method", &R::digest_method).Varchar(32),
                           Col("digest", &R::digest),
                           Col("create_at", &R::create_at).Created(),
                           Col("update_at", &R::update_at).Updated()},
                          {Index("package_id")}};
  return t;
}

// Upload and download jobs share this table and differ in operation, so a user who both uploads p1
// and downloads it has two rows. The unique key pkgjob allows one row per package, operation and
// user. A soft-deleted job still occupies its key, so a second insert for the same three values
// fails; ResetPackageJob turns the existing row into a new job instead.
const Table<PackageJob>& PackageJobTable() {
  using R = PackageJob;
  // pkgjob2 exists because pkgjob begins with package_id and cannot narrow a search for one user's
  // jobs across all packages. The state default 0 is kPackageJobNew. is_disable has a default but
  // still admits NULL, and the queries differ on that: GetDownloadPackageJobs leaves NULL rows
  // out, while CountUnFinishedDownloadPackageJobs counts them as not disabled.
  static const Table<R> t{
      "package_job",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("package_id", &R::package_id).Varchar(24).NotNull(),
       Col("operation", &R::operation).NotNull(), Col("user_id", &R::user_id).Varchar(24).NotNull(),
       Col("state", &R::state).NotNull().Default(0), Col("is_read", &R::is_read),
       Col("start_at", &R::start_at).DateTime(), Col("finish_at", &R::finish_at).DateTime(),
       Col("finished_times", &R::finished_times).NotNull().Default(0),
       Col("finish_all_at", &R::finish_all_at).DateTime(), Col("is_deleted", &R::is_deleted).NotNull().Default(false),
       Col("deleted_at", &R::deleted_at).DateTime(), Col("is_disable", &R::is_disable).Default(false),
       Col("disable_by", &R::disable_by).Varchar(24), Col("disable_at", &R::disable_at).DateTime(),
       Col("create_at", &R::create_at).Created(), Col("update_at", &R::update_at).Updated()},
      {Unique("pkgjob", {"package_id", "operation", "user_id"}), Index("pkgjob2", {"operation", "user_id"})}};
  return t;
}

// One user's progress on one file, per operation; the unique key filejob makes a second row for
// the same three values fail, so a retry has to go on with the existing row. package_id is not
// part of that key, since file_id already fixes the package. It is stored and indexed so that the
// jobs of a whole package can be found without going through file.
const Table<FileJob>& FileJobTable() {
  using R = FileJob;
  // finished_times has no NotNull or default here, unlike in package_job. In SQL, NULL + 1 is
  // NULL, so an update that counts up in place needs a number in the column first.
  static const Table<R> t{
      "file_job",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("file_id", &R::file_id).Varchar(24).NotNull(),
       Col("operation", &R::operation).NotNull(), Col("user_id", &R::user_id).Varchar(24).NotNull(),
       Col("package_id", &R::package_id).Varchar(24), Col("start_at", &R::start_at).DateTime(),
       Col("finish_at", &R::finish_at).DateTime(), Col("finished_size", &R::finished_size).NotNull().Default(0),
       Col("state", &R::state).NotNull().Default(0),
       // TEXT: a file of more than 253 segments keeps its progress.
       Col("segs_state_bitmap", &R::segs_state_bitmap).Text(), Col("checked", &R::checked).NotNull().Default(0),
       Col("finished_times", &R::finished_times), Col("create_at", &R::create_at).Created(),
       Col("update_at", &R::update_at).Updated()},
      {Unique("filejob", {"file_id", "operation", "user_id"}), Index("package_id")}};
  return t;
}

// No unique key limits this table, so one user can have several tasks for the same file and
// operation, where file_job holds a single row. Its one secondary index is on file_id; a search by
// package, user or zone alone gets no help from an index. state starts at 0 when an insert omits
// it, while the bitrates and totals have no default.
const Table<Task>& TaskTable() {
  using R = Task;
  static const Table<R> t{"task",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("user_id", &R::user_id),
                           Col("file_id", &R::file_id).Varchar(24),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("zone_id", &R::zone_id).Varchar(24),
                           Col("operation", &R::operation),
                           Col("kesto_backend", &R::kesto_backend),
                           Col("state", &R::state).Default(0),
                           Col("peer_ip", &R::peer_ip).Varchar(64),
                           Col("allocated_bitrate", &R::allocated_bitrate),
                           Col("avg_bitrate", &R::avg_bitrate),
                           Col("min_bitrate", &R::min_bitrate),
                           Col("max_bitrate", &R::max_bitrate),
                           Col("total_traffic", &R::total_traffic),
                           Col("total_bytes", &R::total_bytes),
                           Col("start_at", &R::start_at).DateTime(),
                           Col("finish_at", &R::finish_at).DateTime(),
                           Col("create_at", &R::create_at).Created(),
                           Col("update_at", &R::update_at).Updated()},
                          {Index("file_id")}};
  return t;
}

// Ids and names are stored side by side, so an entry can be shown without joining users or
// projects and keeps the names it was written with, even after a rename. There is no Created()
// column: operation_at is the entry's only time, and the writer has to set it for the entry to
// appear in a listing by time.
const Table<LogOperation>& LogOperationTable() {
  using R = LogOperation;
  // An ip of 45 characters holds the longest text form of an IPv6 address: six groups with their
  // colons take 30, and a dotted IPv4 tail takes 15. details and data are bounded too, so the
  // writer has to keep them within 500 and 2000 characters.
  static const Table<R> t{
      "log_op",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("operator_id", &R::operator_id).Varchar(24),
       Col("operator_name", &R::operator_name).Varchar(50), Col("to_user_id", &R::to_user_id).Varchar(24),
       Col("to_user_name", &R::to_user_name).Varchar(50), Col("action", &R::action).NotNull(),
       Col("project_id", &R::project_id).Varchar(24), Col("project_name", &R::project_name),
       Col("operation_at", &R::operation_at).DateTime(), Col("ip", &R::ip).Varchar(45),
       Col("details", &R::details).Varchar(500), Col("data", &R::data).Varchar(2000),
       Col("company_id", &R::company_id).Varchar(24)},
      // The administration back ends list and page the log by time.
      {Index("operation_at")}};
  return t;
}

// Two users can appear in one entry, the one who acted in user_id and another in user_id_upload,
// each with a name beside the id. No index list is given, so only the primary key is indexed and a
// search by package, user or time reads the whole table. As in log_op, operation_at is the only
// time and comes from the writer.
const Table<LogPackage>& LogPackageTable() {
  using R = LogPackage;
  static const Table<R> t{
      "log_package",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("user_id", &R::user_id).Varchar(24),
       Col("user_name", &R::user_name).Varchar(50), Col("package_id", &R::package_id).Varchar(24),
       Col("package_name", &R::package_name), Col("project_id", &R::project_id).Varchar(24),
       Col("project_name", &R::project_name), Col("operation", &R::operation), Col("state", &R::state),
       Col("operation_at", &R::operation_at).DateTime(), Col("size", &R::size),
       Col("user_id_upload", &R::user_id_upload).Varchar(24), Col("user_name_upload", &R::user_name_upload).Varchar(50),
       Col("root_user_id", &R::root_user_id).Varchar(24), Col("root_user_name", &R::root_user_name).Varchar(50),
       Col("file_cnt", &R::file_cnt)}};
  return t;
}

// The per-file counterpart of log_package, and like it without a secondary index. state has the
// default 0 here but none in log_package, so an insert that omits it stores 0 in this table and
// NULL in that one; a query over both has to allow for the difference.
const Table<LogFile>& LogFileTable() {
  using R = LogFile;
  static const Table<R> t{
      "log_file",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("user_id", &R::user_id).Varchar(24),
       Col("user_name", &R::user_name).Varchar(50), Col("file_id", &R::file_id).Varchar(24),
       Col("file_name", &R::file_name), Col("package_id", &R::package_id).Varchar(24),
       Col("package_name", &R::package_name), Col("project_id", &R::project_id).Varchar(24),
       Col("project_name", &R::project_name), Col("operation", &R::operation), Col("state", &R::state).Default(0),
       Col("operation_at", &R::operation_at).DateTime(), Col("size", &R::size), Col("finish_size", &R::finish_size),
       Col("root_user_id", &R::root_user_id).Varchar(24), Col("root_user_name", &R::root_user_name).Varchar(50)}};
  return t;
}

// task_id is neither unique nor indexed, so a task can have a row for each period it ran in. The
// database does not stop a second row for the same task and period; keeping them apart is the
// writer's part. Finding one task's rows by task_id reads the whole table.
const Table<LogTaskHour>& LogTaskHourTable() {
  using R = LogTaskHour;
  // SQL text must use the column names average_bitrate and minute_bitrate, while C++ code uses
  // avg_bitrate and minute_bitrate_str. The bitrate defaults of 0 affect averages: over one row
  // with 10 and one inserted without a value, AVG gives 5, where NULL would be skipped and give
  // 10.
  static const Table<R> t{"log_task_hour",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("task_id", &R::task_id).Varchar(24),
                           Col("user_id", &R::user_id).Varchar(24),
                           Col("user_name", &R::user_name).Varchar(50),
                           Col("file_id", &R::file_id).Varchar(24),
                           Col("file_name", &R::file_name),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("package_name", &R::package_name),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("project_name", &R::project_name),
                           Col("zone_id", &R::zone_id).Varchar(24),
                           Col("operation", &R::operation),
                           Col("kesto_backend", &R::kesto_backend),
                           Col("allocated_bitrate", &R::allocated_bitrate).Default(0),
                           Col("average_bitrate", &R::avg_bitrate).Default(0),
                           Col("min_bitrate", &R::min_bitrate).Default(0),
                           Col("max_bitrate", &R::max_bitrate).Default(0),
                           Col("peer_ip", &R::peer_ip).Varchar(64),
                           Col("traffic", &R::traffic).Default(0),
                           Col("size", &R::size).Default(0),
                           Col("start_at", &R::start_at).DateTime(),
                           Col("finish_at", &R::finish_at).DateTime(),
                           Col("period", &R::period),
                           Col("root_user_id", &R::root_user_id).Varchar(24),
                           Col("root_user_name", &R::root_user_name).Varchar(50),
                           Col("minute_bitrate", &R::minute_bitrate_str).Varchar(1000),
                           Col("create_at", &R::create_at).Created()}};
  return t;
}

// Three columns are named differently from their members: average_bitrate is avg_bitrate, traffic
// is total_traffic and size is total_bytes. The first two match the column names of log_task_hour,
// so SQL can read both tables alike. task_create_at carries the task's own creation time, because
// create_at is marked Created() and belongs to the log row. average_bitrate and allocated_bitrate
// have no default here, though they have one in log_task_hour.
const Table<LogTask>& LogTaskTable() {
  using R = LogTask;
  static const Table<R> t{"log_task",
                          {Col("id", &R::id).Varchar(24).PrimaryKey(),
                           Col("task_id", &R::task_id).Varchar(24),
                           Col("user_id", &R::user_id).Varchar(24),
                           Col("user_name", &R::user_name).Varchar(50),
                           Col("file_id", &R::file_id).Varchar(24),
                           Col("file_name", &R::file_name),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("package_name", &R::package_name),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("project_name", &R::project_name),
                           Col("zone_id", &R::zone_id).Varchar(24),
                           Col("operation", &R::operation),
                           Col("state", &R::state).Default(0),
                           Col("kesto_backend", &R::kesto_backend),
                           Col("average_bitrate", &R::avg_bitrate),
                           Col("peer_ip", &R::peer_ip).Varchar(64),
                           Col("allocated_bitrate", &R::allocated_bitrate),
                           Col("traffic", &R::total_traffic).Default(0),
                           Col("size", &R::total_bytes),
                           Col("task_create_at", &R::task_create_at).DateTime(),
                           Col("start_at", &R::start_at).DateTime(),
                           Col("finish_at", &R::finish_at).DateTime(),
                           Col("root_user_id", &R::root_user_id).Varchar(24),
                           Col("root_user_name", &R::root_user_name).Varchar(50),
                           Col("create_at", &R::create_at).Created()}};
  return t;
}

// The archive gives each row a number of its own and keeps the package's id in package_id, whose
// unique key makes archiving the same package twice fail. The package's times go to
// package_create_at and package_update_at, since create_at belongs to the archive row.
// project_name is stored too, so the row can be read without the project. A column added to
// PackageTable has to be added here as well, or its value is lost on archiving.
const Table<PackageArchive>& PackageArchiveTable() {
  using R = PackageArchive;
  static const Table<R> t{"archive_package",
                          {Col("id", &R::id).AutoIncrement(),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("title", &R::title).NotNull(),
                           Col("notes", &R::notes),
                           Col("num_files", &R::num_files).NotNull().Default(0),
                           Col("size", &R::size).NotNull().Default(0),
                           Col("origin_size", &R::origin_size).NotNull().Default(0),
                           Col("expires", &R::expires),
                           Col("expires_after_download", &R::expires_after_download),
                           Col("is_closed", &R::is_closed),
                           Col("is_broken", &R::is_broken),
                           Col("is_deleted", &R::is_deleted),
                           Col("is_content_deleted", &R::is_content_deleted).NotNull().Default(false),
                           Col("is_downloadable", &R::is_downloadable),
                           Col("downloadable_at", &R::downloadable_at).DateTime(),
                           Col("deleted_by", &R::deleted_by),
                           Col("deleted_at", &R::deleted_at).DateTime(),
                           Col("real_delete_expires", &R::real_delete_expires),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("project_name", &R::project_name),
                           Col("package_create_at", &R::package_create_at).DateTime(),
                           Col("package_update_at", &R::package_update_at).DateTime(),
                           Col("create_at", &R::create_at).Created()},
                          {Unique("package_id")}};
  return t;
}

// Follows the pattern of archive_package for single files: file_id is unique, so a file is
// archived at most once, and file_create_at and file_update_at hold the file's own times.
// package_id is indexed but not unique, because a package can have many files and they are looked
// up together.
const Table<FileArchive>& FileArchiveTable() {
  using R = FileArchive;
  static const Table<R> t{"archive_file",
                          {Col("id", &R::id).AutoIncrement(),
                           Col("file_id", &R::file_id).Varchar(24),
                           Col("package_id", &R::package_id).Varchar(24),
                           Col("name", &R::name).NotNull(),
                           Col("path", &R::path).Text().NotNull(),
                           Col("type", &R::type).NotNull(),
                           Col("size", &R::size).NotNull(),
                           Col("mode", &R::mode).Default(0),
                           Col("path_abs", &R::path_abs).Text(),
                           Col("composition", &R::composition).Default(0),
                           Col("origin_size", &R::origin_size).NotNull(),
                           Col("num_segs", &R::num_segs).NotNull(),
                           Col("seg_avg_size", &R::seg_avg_size).NotNull(),
                           Col("storage", &R::storage),
                           Col("storage_mode", &R::storage_mode),
                           Col("encryption_type", &R::encryption_type),
                           Col("encryption_block_size", &R::encryption_block_size).Int(),
                           Col("digest_method", &R::digest_method).Varchar(32),
                           Col("digest", &R::digest),
                           Col("project_id", &R::project_id).Varchar(24),
                           Col("project_name", &R::project_name),
                           Col("file_create_at", &R::file_create_at).DateTime(),
                           Col("file_update_at", &R::file_update_at).DateTime(),
                           Col("create_at", &R::create_at).Created()},
                          {Unique("file_id"), Index("package_id")}};
  return t;
}

// Two unique keys apply, and a row must pass both. package_job_id stops the same job from being
// archived twice. pkgjob repeats the key of package_job, which lets through every set of jobs that
// could exist there at one time. If a job is archived and removed, and a new job with another id
// is made for the same package, operation and user, archiving the new one fails on pkgjob.
const Table<PackageJobArchive>& PackageJobArchiveTable() {
  using R = PackageJobArchive;
  static const Table<R> t{
      "archive_packagejob",
      {Col("id", &R::id).AutoIncrement(), Col("package_job_id", &R::package_job_id).Varchar(24),
       Col("package_id", &R::package_id).Varchar(24).NotNull(), Col("operation", &R::operation).NotNull(),
       Col("user_id", &R::user_id).Varchar(24).NotNull(), Col("state", &R::state).NotNull().Default(0),
       Col("is_read", &R::is_read), Col("start_at", &R::start_at).DateTime(),
       Col("finish_at", &R::finish_at).DateTime(), Col("finished_times", &R::finished_times).NotNull().Default(0),
       Col("finish_all_at", &R::finish_all_at).DateTime(), Col("is_deleted", &R::is_deleted).NotNull().Default(false),
       Col("deleted_at", &R::deleted_at).DateTime(), Col("is_disable", &R::is_disable).Default(false),
       Col("disable_by", &R::disable_by).Varchar(24), Col("disable_at", &R::disable_at).DateTime(),
       Col("package_job_create_at", &R::package_job_create_at).DateTime(),
       Col("package_job_update_at", &R::package_job_update_at).DateTime(), Col("create_at", &R::create_at).Created()},
      {Unique("package_job_id"), Unique("pkgjob", {"package_id", "operation", "user_id"}),
       Index("pkgjob2", {"operation", "user_id"})}};
  return t;
}

// Besides the columns of file_job, a row holds tasks_count, three bitrates and peer_ips, which
// file_job does not have; a plain copy of the job leaves them unfilled. The per-task bitrates and
// peer_ip are columns of task. As in archive_packagejob, the row must be unique both by the
// archived job's id and by file, operation and user.
const Table<FileJobArchive>& FileJobArchiveTable() {
  using R = FileJobArchive;
  static const Table<R> t{
      "archive_filejob",
      {Col("id", &R::id).AutoIncrement(),
       Col("file_job_id", &R::file_job_id).Varchar(24),
       Col("file_id", &R::file_id).Varchar(24).NotNull(),
       Col("operation", &R::operation).NotNull(),
       Col("user_id", &R::user_id).Varchar(24).NotNull(),
       Col("package_id", &R::package_id).Varchar(24),
       Col("start_at", &R::start_at).DateTime(),
       Col("finish_at", &R::finish_at).DateTime(),
       Col("finished_size", &R::finished_size).NotNull().Default(0),
       Col("state", &R::state).NotNull().Default(0),
       Col("segs_state_bitmap", &R::segs_state_bitmap).Text(),
       Col("checked", &R::checked).NotNull().Default(0),
       Col("finished_times", &R::finished_times),
       Col("file_job_create_at", &R::file_job_create_at).DateTime(),
       Col("file_job_update_at", &R::file_job_update_at).DateTime(),
       Col("tasks_count", &R::tasks_count),
       Col("max_bitrate", &R::max_bitrate),
       Col("min_bitrate", &R::min_bitrate),
       Col("avg_bitrate", &R::avg_bitrate),
       Col("peer_ips", &R::peer_ips),
       Col("create_at", &R::create_at).Created()},
      {Unique("file_job_id"), Unique("filejob", {"file_id", "operation", "user_id"}), Index("package_id")}};
  return t;
}

// SyncTables does not include this table, so it has to exist already, and a column added here must
// be added to the database separately before queries can use it. It is also not in
// CachedTableNames, so the row cache does not serve it.
const Table<Zone>& ZoneTable() {
  using R = Zone;
  static const Table<R> t{
      "zone",
      {Col("id", &R::id).Varchar(24).PrimaryKey(), Col("name", &R::name).Varchar(50), Col("host", &R::host).Varchar(50),
       Col("secret_key", &R::secret_key).Varchar(50), Col("description", &R::description).Varchar(100),
       Col("create_at", &R::create_at).Created(), Col("update_at", &R::update_at).Updated()}};
  return t;
}

// Two members have column names unlike their own: manage_center_codename, and
// package_real_delete_expires_day, which is stored in package_delete_expire. No column is marked
// as a primary key, and LoadManageCenterCodename works from the first row. An empty code name
// there makes that call fail. SyncTables does not create this table, although the row cache covers
// it.
const Table<ServerConfig>& ServerConfigTable() {
  using R = ServerConfig;
  static const Table<R> t{"server_config",
                          {Col("zerin_manager_code", &R::manage_center_codename),
                           Col("max_upload_bps", &R::max_upload_bps), Col("max_download_bps", &R::max_download_bps),
                           Col("package_delete_expire", &R::package_real_delete_expires_day)}};
  return t;
}

}  // namespace transfer::models
