// A package's whole road as client applications walk it: the sender creates
// a package of one multi-segment file for two recipients through the package
// routes and uploads it through the transfer service, zone and node into
// node storage; each recipient finds it in his received list, downloads it
// byte for byte and confirms. Afterwards every row the road writes, the
// emptied "zerin:tasks" and the package events each party is given are
// checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "node/tests/kesto_client.h"
#include "platform/http/client.h"
#include "testing/e2e/e2e_harness.h"
#include "transfer/models/tables.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr uint64_t kSeg = 1 << 20;
constexpr uint64_t kSize = 3 * kSeg + kSeg / 3;  // four segments, the last one short
constexpr char kTitle[] = "e2e-package";
constexpr char kFileName[] = "payload.bin";

// Every row of a one-column query, sorted; the query joins the columns of
// interest into one text, so a table is compared as a set of lines.
template <class... P>
std::vector<std::string> lines(platform::db::Db& db, const std::string& sql, const P&... params) {
  std::vector<std::string> out;
  auto r = db.Query(sql, params...);
  if (!r.ok()) return {"query failed: " + r.status().ToString()};
  for (auto row : *r) out.push_back(row.String(size_t{0}).value_or("NULL"));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "  " + s + "\n";
  return out;
}

// j[key] when both are objects, else an empty object: answers out of shape
// show up as empty fields in the lines below, not as exceptions.
json objectAt(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_object()) return json::object();
  return j[key];
}

std::string text(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

std::string userLine(const json& u) { return text(u, "id") + ":" + text(u, "name"); }

// One package event a user fetched, as a line: topic, type, side, package,
// project and the recipient it is about.
std::string eventLine(const json& e) {
  const json p = objectAt(e, "pkg");
  const json op = p.is_object() && p.contains("operation") ? p["operation"] : json();
  std::string line = text(e, "topic") + " " + text(p, "type") + " op=" + op.dump() + " " + text(p, "package_id") + " " +
                     text(p, "project_id");
  for (const char* who : {"start_downloading", "finish_downloading"})
    if (p.contains(who)) line += " " + userLine(objectAt(p, who));
  return line;
}

// One notification the management service received, as a line: type, who
// is told, the package and its sender, and the user it is about.
std::string notificationLine(const json& n) {
  std::string line = text(n, "ev_type") + " to=";
  if (n.is_object() && n.contains("users") && n["users"].is_array())
    for (const auto& u : n["users"]) line += (u.is_string() ? u.get<std::string>() : u.dump()) + ",";
  const json p = objectAt(n, "package");
  line += " " + text(p, "id") + " " + text(p, "title") + " from=" + userLine(objectAt(objectAt(p, "sender"), "user"));
  for (const char* member : {"finish_own_upload", "finish_own_download", "start_downloading", "finish_downloading"})
    if (n.is_object() && n.contains(member))
      line += std::string(" ") + member + "=" + userLine(objectAt(objectAt(n, member), "user"));
  return line;
}

class PackageRoadTest : public MainRoadTest {
 protected:
  // The transfer service's internal listener, from its start-up line.
  std::string internalUrl() const {
    std::smatch m;
    const std::string logs = Logs();
    if (!std::regex_search(logs, m, std::regex("internal http listening on [^\\n]*:([0-9]+)"))) return "";
    return "http://127.0.0.1:" + m[1].str();
  }

  // What the user's client is handed when it polls its package events:
  // the events of one call, or none when the service answers null.
  std::vector<json> fetchEvents(const std::string& user) const {
    platform::http::ClientRequest req;
    req.url = internalUrl() + "/transfer_private/api/v1/events?user_id=" + user;
    auto r = platform::http::Call(req);
    if (!r.ok() || r->status != 200) return {json{{"fetch failed", r.ok() ? r->body : r.status().ToString()}}};
    json j = json::parse(r->body, nullptr, false);
    std::vector<json> out;
    if (j.is_array())
      for (auto& e : j) out.push_back(e);
    else if (!j.is_null())
      out.push_back(json{{"not a list", r->body}});
    return out;
  }

  // Polls the user's events until `want` (sorted lines) has arrived; the
  // lines got are left in `got`.
  bool eventsArrive(const std::string& user, const std::vector<std::string>& want, std::vector<std::string>* got) {
    return WaitFor(
        [&] {
          for (const auto& e : fetchEvents(user)) got->push_back(eventLine(e));
          std::sort(got->begin(), got->end());
          return *got == want;
        },
        30);
  }
};

// Catches: any break on the main road (a package the creation route refuses
// or lays out in other segments than the client is told, a package offered to
// recipients before its upload is done, an upload or download the service,
// zone or node refuses, bytes lost or reordered between segments, node
// reports that never reach the transfer service, jobs left running, task
// records left in "zerin:tasks", log rows missing or without names, package
// events lost, doubled or given to the wrong party).
TEST_F(PackageRoadTest, MultiSegmentPackageReachesTwoRecipientsWithRowsAndEvents) {
  StartAll();
  ASSERT_FALSE(HasFatalFailure()) << Logs();
  // The project cuts files into segments of 1 MiB.
  ASSERT_TRUE(manager().SetProjectFields(kProjectId, json{{"min_seg_size", kSeg}, {"max_segs_num", 25}}.dump()).ok());
  const std::string src = work().File(kFileName);
  ASSERT_TRUE(nodetest::WritePattern(src, kSize, 18));

  zclient::NewPackage np;
  np.project_id = kProjectId;
  np.title = kTitle;
  np.recipients = {kRecipientA, kRecipientB};
  np.files = {{kFileName, kSize}};

  auto made = zclient::CreatePackage(SessionOf(kUploader), np);
  ASSERT_TRUE(made.ok()) << made.status().ToString() << "\n" << Logs();
  ASSERT_EQ(made->files.size(), 1u);
  const zclient::FileShape shape = made->files[0];
  const std::string pkg = made->package.id;
  EXPECT_EQ(shape.num_segs, 4);
  EXPECT_EQ(shape.seg_size, kSeg);
  EXPECT_EQ(shape.size, kSize);
  EXPECT_EQ(shape.name, kFileName);
  EXPECT_TRUE(made->package.is_closed) << "a package with all its files announced stays open";

  auto& d = db();
  // Nothing is offered to a recipient before the upload is done.
  auto early = zclient::ReceivedPackages(SessionOf(kRecipientA), kProjectId);
  ASSERT_TRUE(early.ok()) << early.status().ToString();
  EXPECT_TRUE(early->empty()) << "package offered before its upload";
  EXPECT_EQ(lines(d,
                  "SELECT CONCAT_WS(' ', `operation`, `user_id`, `state`, `is_read`) FROM `package_job` "
                  "WHERE `package_id` = ?",
                  pkg),
            sorted({std::string("1 ") + kUploader + " 0 1", std::string("2 ") + kRecipientA + " 0 0",
                    std::string("2 ") + kRecipientB + " 0 0"}));

  // The node is online at the zone once its first keepalive has landed.
  platform::Result<zclient::Figures> up = platform::Status(platform::Code::kIo, "not tried");
  ASSERT_TRUE(WaitFor(
      [&] {
        up = zclient::Upload(SessionOf(kUploader), shape, src);
        return up.ok();
      },
      20))
      << up.status().ToString() << "\n"
      << Logs();
  EXPECT_EQ(up->bytes, kSize);

  for (const char* who : {kRecipientA, kRecipientB}) {
    // The recipient's client polls its list until the package is there.
    std::vector<zclient::PackageInfo> got;
    ASSERT_TRUE(WaitFor(
        [&] {
          auto list = zclient::ReceivedPackages(SessionOf(who), kProjectId);
          got = list.ok() ? *list : std::vector<zclient::PackageInfo>{};
          return !got.empty();
        },
        30))
        << who << "\n"
        << Logs();
    ASSERT_EQ(got.size(), 1u) << who;
    EXPECT_EQ(got[0].id, pkg);
    EXPECT_EQ(got[0].title, kTitle);
    EXPECT_EQ(got[0].sender, kUploader);
    EXPECT_EQ(got[0].size, kSize);
    auto files = zclient::PackageFiles(SessionOf(who), pkg, "download");
    ASSERT_TRUE(files.ok()) << who << ": " << files.status().ToString();
    ASSERT_EQ(files->size(), 1u);
    const auto& f = files->front();
    EXPECT_TRUE(f.id == shape.id && f.size == shape.size && f.seg_size == shape.seg_size &&
                f.num_segs == shape.num_segs && f.name == shape.name)
        << who << " is shown another file than the sender created";

    const std::string out = work().File(std::string("got-") + who + ".bin");
    auto down = zclient::Download(SessionOf(who), f, out);
    ASSERT_TRUE(down.ok()) << who << ": " << down.status().ToString() << "\n" << Logs();
    EXPECT_EQ(down->bytes, kSize);
    EXPECT_TRUE(nodetest::ReadAll(out) == nodetest::ReadAll(src)) << who << " got other bytes";
  }

  // The rows of the road, each table as a set of lines. The logs are
  // written behind the engines, so each table is waited for.
  const std::string S = kUploader, A = kRecipientA, B = kRecipientB, P = kProjectId, F = shape.id;
  const std::string size = std::to_string(kSize), seg = std::to_string(kSeg);
  struct Table {
    const char* what;
    std::string sql;  // one row per line, for the package (the log_op rows: for the project)
    std::vector<std::string> want;
  };
  // Each of the three parties (sender, recipients) has one row in the job,
  // task and log tables; `line` writes it.
  struct Party {
    std::string op, id, name;
  };
  const std::vector<Party> parties = {{"1", S, "sender"}, {"2", A, "alice"}, {"2", B, "bob"}};
  auto each = [&](const std::function<std::string(const Party&)>& line) {
    std::vector<std::string> out;
    for (const auto& p : parties) out.push_back(line(p));
    return out;
  };
  const std::string names = std::string(kFileName) + " " + kTitle + " e2e";
  const std::vector<Table> tables = {
      {"package",
       "SELECT CONCAT_WS(' ', `project_id`, `title`, `num_files`, `size`, `is_closed`, `is_downloadable`, "
       "`is_deleted`) FROM `package` WHERE `id` = ?",
       {P + " " + kTitle + " 1 " + size + " 1 1 0"}},
      {"file",
       "SELECT CONCAT_WS(' ', `id`, `project_id`, `name`, `size`, `num_segs`, `seg_avg_size`) FROM `file` "
       "WHERE `package_id` = ?",
       {F + " " + P + " " + kFileName + " " + size + " 4 " + seg}},
      // The sender's job ends finished by every recipient (100).
      {"package_job",
       "SELECT CONCAT_WS(' ', `operation`, `user_id`, `state`) FROM `package_job` WHERE `package_id` = ?",
       each([](const Party& p) { return p.op + " " + p.id + (p.op == "1" ? " 100" : " 2"); })},
      {"file_job",
       "SELECT CONCAT_WS(' ', `operation`, `user_id`, `file_id`, `state`) FROM `file_job` WHERE `package_id` = ?",
       each([&](const Party& p) { return p.op + " " + p.id + " " + F + " 2"; })},
      {"task", "SELECT CONCAT_WS(' ', `operation`, `user_id`, `file_id`, `state`) FROM `task` WHERE `package_id` = ?",
       each([&](const Party& p) { return p.op + " " + p.id + " " + F + " 2"; })},
      {"log_task",
       "SELECT CONCAT_WS(' ', `operation`, `user_id`, `user_name`, `file_name`, `package_name`, `project_name`, "
       "`zone_id`, `root_user_id`) FROM `log_task` WHERE `package_id` = ?",
       each([&](const Party& p) { return p.op + " " + p.id + " " + p.name + " " + names + " " + kZoneId + " " + S; })},
      {"log_file",
       "SELECT CONCAT_WS(' ', `operation`, `user_id`, `user_name`, `file_id`, `file_name`, `package_name`, "
       "`project_name`, `state`, `size`, `root_user_id`) FROM `log_file` WHERE `package_id` = ?",
       each([&](const Party& p) {
         return p.op + " " + p.id + " " + p.name + " " + F + " " + names + " 2 " + size + " " + S;
       })},
      {"log_package",
       "SELECT CONCAT_WS(' ', `operation`, `user_id`, `user_name`, `package_name`, `project_name`, `size`, "
       "`user_id_upload`, `file_cnt`, `root_user_id`) FROM `log_package` WHERE `package_id` = ?",
       each([&](const Party& p) {
         return p.op + " " + p.id + " " + p.name + " " + kTitle + " e2e " + size + " " + S + " 1 " + S;
       })},
      {"log_op",
       "SELECT CONCAT_WS(' ', `action`, `operator_id`, `details`) FROM `log_op` WHERE `project_id` = ?",
       {"3 " + S + " create package", "5 " + S + " upload", "6 " + A + " download", "6 " + B + " download"}},
  };
  for (const auto& t : tables) {
    const std::string key = std::string(t.what) == "log_op" ? P : pkg;
    std::vector<std::string> got;
    const auto want = sorted(t.want);
    EXPECT_TRUE(WaitFor(
        [&] {
          got = lines(d, t.sql, key);
          return got == want;
        },
        30))
        << t.what << " rows:\n"
        << join(got) << "wanted:\n"
        << join(want);
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        auto n = transferRedis().HLen("zerin:tasks");
        return n.ok() && *n == 0;
      },
      30))
      << "task records left in zerin:tasks";

  // The events each client is handed: the recipients learn of the new
  // package; the sender learns of each recipient's start and finish and of
  // the package finished by all.
  const std::string on = " " + pkg + " " + P;
  const std::vector<std::pair<std::string, std::vector<std::string>>> events = {
      {A, {"pkg new op=2" + on}},
      {B, {"pkg new op=2" + on}},
      {S, sorted({"pkg start_downloading op=1" + on + " " + A + ":alice",
                  "pkg start_downloading op=1" + on + " " + B + ":bob",
                  "pkg finish_downloading op=1" + on + " " + A + ":alice",
                  "pkg finish_downloading op=1" + on + " " + B + ":bob", "pkg finished_all op=1" + on})},
  };
  for (const auto& [who, want] : events) {
    std::vector<std::string> got;
    EXPECT_TRUE(eventsArrive(who, want, &got)) << who << " got:\n" << join(got) << "wanted:\n" << join(want);
    EXPECT_TRUE(fetchEvents(who).empty()) << who << " is handed events a second time";
  }

  // What the management service is told, to tell the users concerned.
  const std::string about = " " + pkg + " " + kTitle + " from=" + S + ":sender";
  const auto told = sorted({
      "new to=" + A + "," + B + "," + about,
      "finish_own_upload to=" + S + "," + about + " finish_own_upload=" + S + ":sender",
      "start_downloading to=" + S + "," + about + " start_downloading=" + A + ":alice",
      "start_downloading to=" + S + "," + about + " start_downloading=" + B + ":bob",
      "finish_own_download to=" + A + "," + about + " finish_own_download=" + A + ":alice",
      "finish_own_download to=" + B + "," + about + " finish_own_download=" + B + ":bob",
      "finish_downloading to=" + S + "," + about + " finish_downloading=" + A + ":alice",
      "finish_downloading to=" + S + "," + about + " finish_downloading=" + B + ":bob",
  });
  std::vector<std::string> got;
  EXPECT_TRUE(WaitFor(
      [&] {
        got.clear();
        for (const auto& r : manager().RequestsTo("POST", "/pkg_events"))
          got.push_back(notificationLine(json::parse(r.body, nullptr, false)));
        std::sort(got.begin(), got.end());
        return got == told;
      },
      30))
      << "notifications:\n"
      << join(got) << "wanted:\n"
      << join(told);
}

}  // namespace
}  // namespace e2e
