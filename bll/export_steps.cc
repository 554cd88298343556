// The export steps of both kinds of job.
#include "bll/export_steps.h"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bll/export_format.h"
#include "bll/export_use_case.h"
#include "lib/log/log.h"

namespace bll {

namespace m = domain::models;
namespace r = domain::repos;
using platform::Status;

// Builds the open, process and close steps that write one export into a workbook of sixteen
// columns. The steps share the JobsExport object and must run in that order: the first stores the
// workbook there, the second pages through the jobs and appends rows, and the last saves or
// discards the result by the cancel flag and has_data. Progress is written to the state repository
// along the way. A failed job query or row write ends the export with a Status, while a job whose
// needed data cannot be read is logged and left out.
const char* const kPackageJobHeaders[16] = {
    "Package", "Username", "Company",  "Workspace",  "Transfer",         "Sender",        "Recipient",    "State",
    "Start",   "Finish",   "Duration", "Package ID", "Package Size(MB)", "Average Speed", "Num of Files", "IP Address"};
const char* const kFileJobHeaders[16] = {
    "File",  "Username", "Company",  "Workspace", "Transfer",      "Sender",        "Recipient", "State",
    "Start", "Finish",   "Duration", "File ID",   "File Size(MB)", "Average Speed", "Package",   "IP Address"};

namespace {

// Widths pair with the headers by index: entry 3 makes the Workspace column 20 wide. A new column
// needs an entry in the header and width arrays and in cells(), and a higher bound wherever 16 is
// written.
constexpr double kPackageJobWidths[16] = {10, 10, 10, 20, 20, 10, 15, 10, 20, 20, 12, 12, 12, 20, 12, 12};
constexpr double kFileJobWidths[16] = {10, 10, 10, 20, 20, 10, 15, 12, 20, 20, 12, 12, 20, 12, 12, 20};

template <class Q>
void writeState(JobsExport<Q>& ex, int64_t state, int64_t progress, const std::string& url) {
  // Without a repository the export still runs, just with no progress to see.
  if (ex.state_repo == nullptr) return;
  m::ExportState s{state, progress, url, 0, ex.company_id};
  // A lost progress write is not the export's failure: the next one
  // replaces it.
  if (Status st = ex.state_repo->Update(ExportStateKey(ex.export_task_id), s); !st.ok()) {
    lib::log::Errorln(st.message());
  }
}

template <class Q>
Status open(JobsExport<Q>& ex, const char* const (&headers)[16], const double (&widths)[16]) {
  // The record says running before the workbook exists. The error returns below leave it at state
  // 1, so marking the failure is up to the caller.
  writeState(ex, 1, 0, "");
  platform::xlsx::WorkbookOptions options;
  // The rows are written strictly downwards, the header at 0 and then ex.row upwards. Keep that
  // order if you change the writing, as the workbook is asked not to hold all rows in memory.
  options.constant_memory = true;
  auto book = platform::xlsx::Workbook::New(ex.filename, options);
  if (!book.ok()) return Status(book.status().code(), "cannot make the workbook: " + book.status().message());
  auto wb = std::make_shared<ExportWorkbook>();
  wb->book = std::move(*book);
  auto sheet = wb->book->AddSheet(ex.sheet);
  if (!sheet.ok()) return sheet.status();
  wb->sheet = *sheet;
  wb->sheet->Activate();
  // Set only once the sheet exists, so after an earlier failure close() finds no workbook from
  // this call to save.
  ex.xlsx = wb;
  const std::vector<std::string> header(std::begin(headers), std::end(headers));
  auto style = wb->book->AddStyle({0x000000, 0xFFFFFF});
  if (!style.ok()) {
    // The header stays plain and the columns keep their default width.
    lib::log::Errorln("export " + ex.export_task_id + ": no header style: " + style.status().message());
    if (Status s = wb->sheet->WriteRow(0, 0, header); !s.ok()) return s;
    // Row 0 holds the header, so the first job goes to row 1. The styled path below must set the
    // same.
    ex.row = 1;
    return Status::Ok();
  }
  for (uint16_t c = 0; c < 16; ++c) {
    if (Status s = wb->sheet->SetColumnWidth(c, c, widths[c]); !s.ok()) return s;
  }
  if (Status s = wb->sheet->WriteRow(0, 0, header, &*style); !s.ok()) return s;
  ex.row = 1;
  return Status::Ok();
}

template <class Q>
Status close(JobsExport<Q>& ex) {
  // Cancel is tested before has_data because a cancelled process step ends normally and sets
  // has_data as well; in the other order a half-filled report would be saved as finished.
  if (ex.cancel.load()) {
    if (ex.xlsx && ex.xlsx->book) ex.xlsx->book->Discard();
    // A cancelled export leaves no progress record, so MarkAbandonedExports has nothing to mark
    // for it.
    if (ex.state_repo != nullptr) ex.state_repo->Delete(ExportStateKey(ex.export_task_id));
    return Status::Ok();
  }
  // has_data means that the process step ended without an error, not that rows exist: a query that
  // matches no job still gives a saved report with the header alone.
  if (!ex.xlsx || !ex.xlsx->book || !ex.has_data) return Status::Ok();
  if (Status s = ex.xlsx->book->Save(); !s.ok()) return Status(s.code(), "cannot save the report: " + s.message());
  const std::string& path = ex.filename;
  // State 2 is written after Save has succeeded, so the record does not offer a link to an unsaved
  // report. The link ends in the bare file name: "out/a.xlsx" gives "a.xlsx", and a name without a
  // slash is kept whole, since npos + 1 is 0.
  writeState(ex, 2, 100, std::string(kReportUrlPrefix) + path.substr(path.find_last_of('/') + 1));
  return Status::Ok();
}

// Every job of `query`, in pages of `page` rows ordered by id, handed to
// `each` until it answers false; the total of the first page. `on_page`
// runs before each page's first job, so that what the rows of one page
// share is read once for the page and not kept past it: the memory held
// is one page, whatever the number of jobs.
template <class Job, class Q, class Find, class Each>
Status forEachJob(Q query, const std::string& id_column, int64_t page, Find find, Each each, int64_t* total,
                  const std::function<void()>& on_page, const std::function<void(int64_t)>& on_total = {}) {
  // Paging by offset needs a fixed order; without one, a job could turn up on two pages or on
  // none. Any order the caller set is replaced.
  query.orders = {id_column + " asc"};
  query.limit = page;
  query.offset = 0;
  for (bool first = true;; first = false) {
    r::List<Job> found = find(&query);
    if (!found.ok()) return found.status();
    if (first) {
      *total = found->total;
      // The total is reported before the first job is handled, because the callbacks divide by it
      // to get the percentage.
      if (on_total) on_total(*total);
    }
    on_page();
    for (const Job& job : found->rows) {
      // A stop asked for by `each` also answers Ok, so a caller that stops because of an error
      // must keep that error itself.
      if (!each(job)) return Status::Ok();
    }
    // A short page is the last: 250 jobs in pages of 100 take three reads, and 200 jobs also take
    // three, the third one empty. The page size must be above 0, or no page would count as short
    // and the loop would not end here.
    if (static_cast<int64_t>(found->rows.size()) < page) return Status::Ok();
    query.offset += page;
  }
}

std::string stateText(int64_t state, bool package_sheet) {
  switch (state) {
    case 0: return "idle";
    case 1: return "transfer";
    case 2: return "finished";
    case 3: return "paused";
    // State 100 has a text on the package sheet only; on the file sheet the cell stays empty, as
    // for an unknown state.
    case 100: return package_sheet ? "finished" : "";
    default: return "";
  }
}

std::string transferText(int64_t operation) {
  if (operation == 1) return "upload";
  if (operation == 2) return "download";
  return "unknown";
}

// Each text followed by ",".
std::string listCell(const std::optional<std::vector<std::string>>& items) {
  std::string out;
  if (!items) return out;
  for (const auto& s : *items) out += s + ",";
  return out;
}

template <class Q>
Status writeRow(JobsExport<Q>& ex, const std::vector<std::string>& cells) {
  // Catches a process step run without a successful open step before it.
  if (!ex.xlsx || ex.xlsx->sheet == nullptr) return Status(platform::Code::kInvalid, "the export has no workbook");
  if (Status s = ex.xlsx->sheet->WriteRow(static_cast<uint32_t>(ex.row), 0, cells); !s.ok()) return s;
  // The row number moves on only after a successful write, so jobs that are left out make no gaps
  // in the sheet.
  ++ex.row;
  return Status::Ok();
}

// The sixteen cells: the kind's own A, H, L, M and O around the shared
// columns of a package-job or file-job row.
template <class Row>
std::vector<std::string> cells(const Row& row, int64_t offset, std::string a, bool package_sheet, std::string l,
                               int64_t size, std::string o) {
  const auto& j = row.job;
  // The order must match the header arrays, since cells are placed by position alone. A missing
  // user or workspace gives empty cells and does not drop the row.
  return {std::move(a),
          row.user ? row.user->user_name : "",
          row.user ? row.user->company : "",
          row.workspace ? row.workspace->name : "",
          transferText(j.operation),
          row.sender,
          listCell(row.recipients),
          stateText(j.state, package_sheet),
          CellTime(j.start_at, offset),
          CellTime(j.finish_at, offset),
          CellDuration(j.start_at, j.finish_at),
          std::move(l),
          FileSizeFormatForMB(size),
          SpeedFormat(row.figures.average_speed),
          std::move(o),
          listCell(row.figures.ip_addrs)};
}

std::vector<std::string> packageCells(const PackageJobRow& row, int64_t offset) {
  // Without a package the title is empty, the size "0.00" and the file count "0"; the package id
  // is still shown because it comes from the job.
  const m::Package* p = row.package ? &*row.package : nullptr;
  return cells(row, offset, p ? p->title : "", true, row.job.package_id, p ? p->size : 0,
               std::to_string(p ? p->num_files : 0));
}

std::vector<std::string> fileCells(const FileJobRow& row, int64_t offset) {
  return cells(row, offset, row.file ? row.file->name : "", false, row.job.file_id, row.file ? row.file->size : 0,
               row.package ? row.package->title : "");
}

template <class Q>
void logFailure(const std::string& what, const JobsExport<Q>& ex, const Status& s) {
  lib::log::Errorln("export " + ex.export_task_id + ": " + what + ": " + s.message());
}

Status processPackageJobs(const JobRepos& repos, const ExportStepOptions& options, JobsExport<r::PackageJobQuery>& ex,
                          const r::PackageJobQuery& query, int64_t offset) {
  PackageJobRows rows(repos);
  int64_t total = 0;
  int64_t k = 0;
  // Carries a write error out of the callback, whose false alone would look like a normal end.
  std::optional<Status> failed;
  Status s = forEachJob<m::PackageJob>(
      query, "package_job.id", options.page_rows,
      [&](const r::PackageJobQuery* q) { return repos.package_jobs->Find(q); },
      [&](const m::PackageJob& job) {
        if (ex.cancel.load()) return false;
        // Counted before the job can be dropped, so jobs that are left out still move the
        // percentage on at the next written row.
        ++k;
        const size_t known = rows.PackagesRead();
        PackageJobRow row = rows.Enrich(job);
        if (row.package_error) logFailure("package of job " + job.id, ex, *row.package_error);
        // Logged only when Enrich raised the count of packages read, so that further jobs of a
        // package already read do not repeat the same message.
        if (rows.PackagesRead() != known && row.workspace_error) logFailure("workspace", ex, *row.workspace_error);
        // A dropped job is logged and the export goes on; true here means continue with the next
        // job.
        if (const auto& why = row.DropReason()) {
          logFailure("job " + job.id, ex, *why);
          return true;
        }
        if (Status w = writeRow(ex, packageCells(row, offset)); !w.ok()) {
          failed = w;
          return false;
        }
        // The total comes from the first page, so jobs added during the export can push the count
        // past it: 101 of 100 would be 101 without the cap. Even at 100 the state stays 1 until
        // close() has saved the file.
        writeState(ex, 1, std::min<int64_t>(Percent(k, total), 100), "");
        return true;
      },
      &total, [&rows] { rows.Forget(); },
      [](int64_t n) {
        std::printf("\n\nExportPkgJobsProcess total = %" PRId64 "\n\n", n);
        std::fflush(stdout);
      });
  if (!s.ok()) return s;
  if (failed) return *failed;
  ex.has_data = true;
  return Status::Ok();
}

Status processFileJobs(const JobRepos& repos, const ExportStepOptions& options, JobsExport<r::FileJobQuery>& ex,
                       const r::FileJobQuery& query, int64_t offset) {
  // A query that names a workspace is checked before any job is read. On failure has_data is not
  // set here, so no empty report is saved for an unknown workspace.
  if (!query.workspace_id.empty()) {
    auto ws = repos.workspaces->GetByID(query.workspace_id);
    if (!ws.ok()) {
      if (r::IsNotFound(ws.status())) return Status(platform::Code::kNotFound, "ws not found!");
      return ws.status();
    }
  }
  FileJobRows rows(repos);
  int64_t total = 0;
  int64_t i = 0;
  std::optional<Status> failed;
  Status s = forEachJob<m::FileJob>(
      query, "file_job.id", options.page_rows, [&](const r::FileJobQuery* q) { return repos.file_jobs->Find(q); },
      [&](const m::FileJob& job) {
        if (ex.cancel.load()) return false;
        ++i;
        FileJobRow row;
        row.job = job;
        // The tasks are read apart from the rest so that a job whose tasks cannot be read is
        // dropped before Join is called for it.
        rows.ReadTasks(row);
        if (row.tasks_error) {
          logFailure("tasks of job " + job.id, ex, *row.tasks_error);
          return true;
        }
        rows.Join(row);
        if (row.package_error) logFailure("package of job " + job.id, ex, *row.package_error);
        if (!row.package) return true;  // the package is gone: no row, as the report lists none
        // Sender and receivers are required, so their failure drops the job. A file or workspace
        // error below is only logged, and the row is written with what is there.
        if (row.jobs_error) {
          logFailure("sender and receivers of job " + job.id, ex, *row.jobs_error);
          return true;
        }
        if (row.file_error) logFailure("file of job " + job.id, ex, *row.file_error);
        if (row.workspace_error) logFailure("workspace of job " + job.id, ex, *row.workspace_error);
        lib::log::Errorln("filesize = " + FileFizeFormat(row.file ? row.file->size : 0));
        lib::log::Errorln("avgSpeed = " + SpeedFormat(row.figures.average_speed));
        if (Status w = writeRow(ex, fileCells(row, offset)); !w.ok()) {
          failed = w;
          return false;
        }
        writeState(ex, 1, std::min<int64_t>(Percent(i, total), 100), "");
        // The pause follows written rows only, and it delays the next look at the cancel flag. A
        // pause of 10 ms adds about 10 s to 1000 rows.
        if (options.file_row_pause.count() > 0) std::this_thread::sleep_for(options.file_row_pause);
        return true;
      },
      &total, [&rows] { rows.Forget(); });
  if (!s.ok()) return s;
  if (failed) return *failed;
  ex.has_data = true;
  return Status::Ok();
}

}  // namespace

ExportSteps<r::PackageJobQuery> PackageJobExportSteps(const JobRepos& repos, ExportStepOptions options) {
  ExportSteps<r::PackageJobQuery> steps;
  steps.open = [](JobsExport<r::PackageJobQuery>& ex) { return open(ex, kPackageJobHeaders, kPackageJobWidths); };
  // Captured by copy because the step runs after this function has returned, when references to
  // its parameters would dangle.
  steps.process = [repos, options](JobsExport<r::PackageJobQuery>& ex, const r::PackageJobQuery& q, int64_t off) {
    return processPackageJobs(repos, options, ex, q, off);
  };
  steps.close = [](JobsExport<r::PackageJobQuery>& ex) { return close(ex); };
  return steps;
}

ExportSteps<r::FileJobQuery> FileJobExportSteps(const JobRepos& repos, ExportStepOptions options) {
  ExportSteps<r::FileJobQuery> steps;
  steps.open = [](JobsExport<r::FileJobQuery>& ex) { return open(ex, kFileJobHeaders, kFileJobWidths); };
  // Copied for the same reason as in the package steps. Of the options, file_row_pause takes
  // effect here alone; page_rows serves both kinds.
  steps.process = [repos, options](JobsExport<r::FileJobQuery>& ex, const r::FileJobQuery& q, int64_t off) {
    return processFileJobs(repos, options, ex, q, off);
  };
  steps.close = [](JobsExport<r::FileJobQuery>& ex) { return close(ex); };
  return steps;
}

}  // namespace bll
