// The wired-core test fixture.
#include "transfer/service/wiring/tests/wired_fixture.h"

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/models/file_job.h"
#include "transfer/service/core/operation.h"

namespace transfer::wiring::wiring_testing {

namespace {

// Builds a wired Core for each test and drives packages, tasks and reports through its engines.
// SetUp clears the captured error lines, scripts the fake's answers and only then wires the core,
// so the routes exist before the core can call them. Transfer builds on StartTask and PostReports,
// while Count and Bodies read the outcome back from the database and from the fake's request log.
// Error lines live in one process-wide object that outlasts a test, which is why SetUp has to
// empty it.
class CaptureMux : public osvik::log::Muxer {
 public:
  platform::Status Output(int level, const osvik::log::Where&, std::string_view text) override {
    // A lower number is more severe, so the comparison keeps kError and the levels ranked above
    // it. The text is copied because a string_view does not own what it points to.
    if (level <= osvik::log::kError) ErrorLines::Get().Add(std::string(text));
    return {};
  }
};

constexpr char kApi[] = "/manager_private/api/v1";

}  // namespace

ErrorLines& ErrorLines::Get() {
  // A function-local static is initialised once even under concurrent first calls, so the muxer is
  // added a single time. Lines logged before the first Get are not captured. The object is never
  // deleted, so a line logged during process exit still finds it alive.
  static ErrorLines* lines = [] {
    auto* l = new ErrorLines;
    osvik::log::Std().AddMuxer(std::make_shared<CaptureMux>());
    return l;
  }();
  return *lines;
}

std::vector<std::string> ErrorLines::All() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> ErrorLines::With(const std::string& text) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

void ErrorLines::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

void ErrorLines::Add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

void WiredTest::SetUp() {
  CoreTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
  // here before the fake or the database is used.
  if (HasFatalFailure()) return;
  ErrorLines::Get().Clear();
  ScriptFakes();
  Rewire(Options(), TestSchedules());
}

void WiredTest::ScriptFakes() {
  fake().AnswerWith("GET", std::string(kApi) + "/user_info", [](const testing_util::RecordedRequest& r) {
    const std::string id = r.QueryParam("users_id");
    // json::array makes the outer level an array; the inner braces, being string-keyed pairs,
    // become one object. The id echoes the query, so asking for any single user finds one.
    nlohmann::json users =
        nlohmann::json::array({{{"id", id}, {"name", UserName(id)}, {"company_id", "c0000000000000000000000a"}}});
    return testing_util::FakeReply{200, {}, users.dump()};
  });
  fake().Answer("GET", std::string(kApi) + "/projects/" + kProject,
                {200,
                 {},
                 R"({"id":")" + kProject + R"(","name":"Project One","creater":{"id":")" + kUploader +
                     R"(","name":"root-name"}})"});
  // The zone's host is the fake's own address, so zone calls come back to this same server. That
  // is why the "/zone/api/v1" routes below lack the kApi prefix.
  fake().Answer("GET", std::string(kApi) + "/zones/" + kZone,
                {200, {}, R"({"id":")" + kZone + R"(","host":")" + fake().BaseUrl() + R"(","secret_key":"s"})"});
  fake().Answer("POST", std::string(kApi) + "/pkg_events", {200, {}, "{}"});
  fake().Answer("POST", std::string(kApi) + "/keepalive", {200, {}, "{}"});
  fake().Answer("DELETE", "/zone/api/v1/files", {200, {}, "{}"});
  fake().Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "{}"});
}

void WiredTest::TearDown() {
  // The core was built from the fixture's Deps(), so it must go before the base fixture takes them
  // down.
  wired_.reset();
  CoreTest::TearDown();
}

CoreOptions WiredTest::Options() {
  CoreOptions o;
  o.settings.use_manage_rpc = true;
  o.task_cache = o.file_job_cache = o.package_job_cache = o.task_hour_cache = 1000;
  o.real_delete.retry_delay = std::chrono::seconds(60);
  o.real_delete.reload_page_pause = std::chrono::milliseconds(0);
  o.package_expires.reload_page_pause = std::chrono::milliseconds(0);
  o.task_expires.reload_page_pause = std::chrono::milliseconds(0);
  return o;
}

Schedules WiredTest::TestSchedules() const {
  Schedules s;
  s.pkg_expires_check_interval = 0;
  s.pkg_delete_expires_check_interval = 0;
  s.task_expires_check_interval = 0;
  s.pkg_delete_use_archive = true;
  return s;
}

void WiredTest::Rewire(CoreOptions options, Schedules schedules) {
  // Without this reset, make_unique would construct the new core while the old one still lived,
  // and two would run over the same database.
  wired_.reset();
  wired_ = std::make_unique<Core>(Deps(), std::move(options));
  CORE_ASSERT_OK(wired_->Wire(schedules));
}

// Files are named by position: sizes {250, 40} give "f0" of 250 bytes and "f1" of 40. The id is
// read from p after the call. EXPECT records a failure without stopping, so the caller then gets
// whatever id p holds.
std::string WiredTest::CreatePackage(const std::vector<uint64_t>& sizes, const std::vector<std::string>& receivers,
                                     const std::string& title, int64_t expires_after_download) {
  models::Package p;
  p.project_id = kProject;
  p.title = title;
  p.expires_after_download = expires_after_download;
  p.num_files = static_cast<int>(sizes.size());
  std::vector<models::File> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    models::File f;
    f.name = "f" + std::to_string(i);
    f.path = f.name;
    f.size = f.origin_size = sizes[i];
    f.storage = "fs://" + kZone + "/" + Id('f', 1) + "/st/" + f.name;
    files.push_back(f);
  }
  auto s = wired().creation().CreatePackage(kUploader, p, files, receivers, Unpacker());
  EXPECT_TRUE(s.ok()) << s.ToString();
  return p.id;
}

std::string WiredTest::StartTask(const std::string& user, const models::File& f, int op) {
  // A second task for the same user, file and operation joins the existing job instead of creating
  // another.
  if (!models::GetFileJob(db(), user, f.id, op).ok()) {
    models::FileJob j;
    j.user_id = user;
    j.file_id = f.id;
    j.package_id = f.package_id;
    j.operation = op;
    CORE_EXPECT_OK(wired().file_jobs().CreateFileJob(j));
  }
  models::Task t;
  t.user_id = user;
  t.file_id = f.id;
  t.package_id = f.package_id;
  t.project_id = f.project_id;
  t.zone_id = kZone;
  t.operation = op;
  t.peer_ip = "10.0.0.9";
  t.allocated_bitrate = 8000000;
  CORE_EXPECT_OK(wired().tasks().CreateTask(t));
  return t.id;
}

void WiredTest::PostReports(const std::string& task_id, const std::vector<msg::TaskState>& reports) {
  // All reports are saved before processing starts, so the engine meets them as one batch.
  for (const auto& r : reports) CORE_EXPECT_OK(wired().tasks().SaveTaskState(r));
  CORE_EXPECT_OK(wired().tasks().ProcessTaskStates(task_id));
}

std::string WiredTest::Transfer(const std::string& user, const models::File& f, int op, int64_t t0) {
  const std::string t = StartTask(user, f, op);
  std::vector<msg::TaskState> reports{TaskReport(t, 1, t0)};
  std::vector<std::string> ids;
  for (int i = 0; i < f.num_segs; ++i) {
    msg::TaskState r = SegReport(t, f, i, 2, f.SegmentSize(i), 1000 * (i + 1), f.SegmentSize(i) * (i + 1),
                                 f.SegmentSize(i) * (i + 1) + 5);
    // Three segments are stamped t0+1, t0+2 and t0+3. Up to nine segments stay strictly before the
    // closing report at t0+10.
    r.timestamp = t0 + 1 + i;
    reports.push_back(r);
    ids.push_back(Unpacker().GenerateSegmentId(f.id, i));
  }
  reports.push_back(TaskReport(t, 2, t0 + 10, f.size, f.size + 10));
  PostReports(t, reports);
  if (op == core::kOperationDownload) {
    CORE_EXPECT_OK(wired().file_jobs().FileJobUpdateProgress(user, f.id, op, ids));
  }
  return t;
}

// The query must name its count column "n". A failed query, an empty result or an unreadable value
// gives -1, which cannot be confused with a count of zero.
int64_t WiredTest::Count(const std::string& sql, const std::string& param) {
  auto rows = db().Query(sql, param);
  EXPECT_TRUE(rows.ok()) << sql << ": " << rows.status().ToString();
  if (!rows.ok() || rows->empty()) return -1;
  return (*rows)[0].Int64("n").value_or(-1);
}

std::vector<std::string> WiredTest::Bodies(const std::string& method, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& r : fake().RequestsTo(method, std::string(kApi) + path)) out.push_back(r.body);
  return out;
}

}  // namespace transfer::wiring::wiring_testing
