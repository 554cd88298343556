// The package routes through the running program: creation and appending
// with their rows, limits and segment layout, listing with filters, order
// and paging, receiver changes, deletion, read marks, reset and file views.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "transfer/api/tests/transfer_harness.h"
#include "transfer/models/file.h"
#include "transfer/models/package.h"
#include "transfer/models/package_job.h"
#include "transfer/models/tables.h"
#include "transfer/models/unpack.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

// Drives the package and file routes of the running transfer program over HTTP and compares the
// answers with rows read straight from the database. The shared fixture scripts the fake
// management service and the fake zone, writes the profile and only then starts the program. Tests
// create packages through its helpers, change roles or rows where a case needs it, call a route
// and check the status together with the errno of the body. What the program does in the
// background, such as log rows, notifications and zone calls, is polled or waited for with a limit
// or a quiet period.
constexpr char kUploader[] = "5c0000000000000000000010";
constexpr char kA[] = "5c00000000000000000000a1";
constexpr char kB[] = "5c00000000000000000000b1";
// No test names this user as a receiver at creation, so he stands for somebody without a job on
// the package until he is added.
constexpr char kC[] = "5c00000000000000000000c1";
constexpr uint64_t kMiB = 1048576;

class PackageRouteTest : public TransferProcessTest {
 protected:
  void SetUp() override {
    TransferProcessTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be asked
    // for here before going on with a half-built environment.
    if (HasFatalFailure()) return;
    ProvisionManaged();
    ScriptManageDefaults();
    scriptMembers();
    zone_.Answer("POST", "/zone/api/v1/tasks/stop", {200, {}, "null"});
    zone_.Answer("DELETE", "/zone/api/v1/files", {200, {}, "null"});
    // The profile has to be on disk before the program starts. The extra text comes from a virtual
    // call, which reaches the override of a derived fixture because SetUp runs after construction.
    WriteProfile(profileExtra());
    StartTransfer();
  }
  // Profile text a derived fixture adds for its tests; empty keeps the defaults.
  virtual std::string profileExtra() const { return ""; }

  // Every user is a member holding every role; users are named after their id.
  void scriptMembers() {
    const std::string base = "/manager_private/api/v1";
    // Answers with one 1 per comma-separated id. For "a,b" the loop runs at 0 and at 2, then finds
    // no further comma and jumps past the end, giving [1,1]. An empty parameter still gives [1].
    manage_.AnswerWith("GET", base + "/chk_project_user", [](const testing_util::RecordedRequest& r) {
      std::string ids = r.QueryParam("users_id");
      json ones = json::array();
      for (size_t i = 0; i <= ids.size();
           i = ids.find(',', i) == std::string::npos ? ids.size() + 1 : ids.find(',', i) + 1) {
        ones.push_back(1);
      }
      return testing_util::FakeReply{200, {}, ones.dump()};
    });
    setRoles(R"(["001001","001002","001010"])");
    // The whole parameter is echoed as the id of a single entry, with "n-" in front as the name,
    // so a test can work out the expected name from the id alone.
    manage_.AnswerWith("GET", base + "/user_info", [](const testing_util::RecordedRequest& r) {
      json list = json::array();
      list.push_back({{"id", r.QueryParam("users_id")}, {"name", "n-" + r.QueryParam("users_id")}});
      return testing_util::FakeReply{200, {}, list.dump()};
    });
  }
  // The text is pasted into the reply as it is, so it must be a JSON array. Tests call it again
  // half-way to take roles away from every user at once, since the reply does not depend on who is
  // asked about.
  void setRoles(const std::string& roles) {
    manage_.Answer("GET", std::string("/manager_private/api/v1/projects/") + kProjectId + "/members/permission",
                   {200, {}, R"({"permission":null,"role_detail":)" + roles + "}"});
  }

  // Both paths are derived from the name, so a test can tell which one was stored: "big" gives the
  // path "/big" and the absolute path "/abs/big".
  static json fileProfile(const std::string& name, uint64_t size) {
    return json{{"name", name}, {"size", size}, {"path", "/" + name}, {"abs_path", "/abs/" + name}};
  }
  // `size` and `files_num` are what the client declares and are not computed from `files`. Tests
  // use the gap on purpose: a declared size of 1 with larger files, or a count above the number of
  // files so that the package stays open for appending.
  static json createBody(std::vector<std::string> receivers, json files, int files_num, uint64_t size = 1) {
    return json{{"project_id", kProjectId}, {"title", "t"},  {"receivers", receivers}, {"size", size},
                {"files_num", files_num},   {"files", files}};
  }
  // Hands back the raw response, so that refused creations can be checked as well as accepted
  // ones.
  platform::http::ClientResponse create(const json& body, const std::string& user = kUploader) {
    return CallAsUser(user, "POST", "/zerin/api/v1/packages", body.dump());
  }
  // A package of `files` announced by the uploader; its id.
  std::string createOk(std::vector<std::string> receivers, json files, int files_num) {
    // EXPECT is used because a fatal assertion needs a function returning void. Parsing does not
    // throw, and a body that is no JSON object yields an empty id, which callers can assert on.
    auto r = create(createBody(receivers, files, files_num));
    EXPECT_EQ(r.status, 200) << r.body << Log();
    auto j = json::parse(r.body, nullptr, false);
    return j.is_object() ? j["package"].value("id", "") : "";
  }
  // One file of 10 bytes with a declared count of 1. The size matters to the tests that expect 10
  // as the finished size.
  std::string simplePackage(std::vector<std::string> receivers = {kA}) {
    return createOk(receivers, json::array({fileProfile("f", 10)}), 1);
  }
  // For reads that must succeed. A wrong status is recorded with the program's log, and the body
  // is parsed all the same, so the test goes on with whatever came back.
  json get(const std::string& user, const std::string& path) {
    auto r = CallAsUser(user, "GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body << (r.status == 200 ? "" : Log());
    return json::parse(r.body, nullptr, false);
  }
  // Status and errno as one comparable pair. A body that is no object, such as "null" or an array,
  // and an object without errno both give 0, so {200, 0} stands for a plain success.
  static std::pair<int, int> answer(const platform::http::ClientResponse& r) {
    auto j = json::parse(r.body, nullptr, false);
    return {r.status, j.is_object() ? j.value("errno", 0) : 0};
  }
  // `op` is 1 for the uploader's job and 2 for a receiver's. When no job can be read, a default
  // one comes back after the recorded failure, which is why callers can test for an empty id.
  models::PackageJob job(const std::string& user, const std::string& pkg, int op) {
    auto j = models::GetPackageJobUnscoped(db(), user, pkg, op);
    EXPECT_TRUE(j.ok()) << j.status().ToString();
    return j.ok() ? *j : models::PackageJob{};
  }
  // The first cell of the first row as text ("" when none).
  std::string scalar(const std::string& sql, const std::string& arg = "") {
    // An empty `arg` means a statement without a parameter, so an empty string cannot be bound
    // through this helper. A failed query and a NULL cell give "" as well; counts are therefore
    // compared as text, where "" differs from "0" and a broken query cannot pass for an empty
    // table.
    auto rows = arg.empty() ? db().Query(sql) : db().Query(sql, arg);
    if (!rows.ok()) return "";
    for (const auto& row : *rows) return row.String(0).value_or("");
    return "";
  }
  // Every column of a package job but is_read and update_at.
  std::string jobRowText(const std::string& id) {
    // CONCAT_WS drops NULL arguments, so the wrapped columns turn NULL into the visible word
    // 'null'; without that, a change between NULL and a value would shift the text instead of
    // showing in its place. The two columns left out are the ones a read mark is expected to
    // change.
    return scalar(
        "SELECT CONCAT_WS('|', `id`, `package_id`, `operation`, `user_id`, `state`, `start_at`, "
        "`finish_at`, `finished_times`, `finish_all_at`, `is_deleted`, `deleted_at`, "
        "IFNULL(`is_disable`, 'null'), IFNULL(`disable_by`, 'null'), `disable_at`, `create_at`) "
        "FROM `package_job` WHERE `id` = ?",
        id);
  }
  // An unreadable list counts as a failure and comes back empty, so a check on the number of jobs
  // fails too.
  std::vector<models::PackageJob> jobsOf(const std::string& pkg) {
    models::PackageJobFilter f;
    f.package_id = pkg;
    f.order_by = "-id";
    auto jobs = models::GetPackageJobs(db(), &f);
    EXPECT_TRUE(jobs.ok());
    return jobs.ok() ? *jobs : std::vector<models::PackageJob>{};
  }
};

// Catches: rows without the segment columns or the deletion delay, repeated
// receivers getting two jobs, the uploader's job unread, the answer's
// segments not 50/50/20 MiB, no log_op row.
TEST_F(PackageRouteTest, CreationStoresPackageFilesAndJobs) {
  // kA is named twice on purpose: three receiver entries must give two receiver jobs, which with
  // the uploader's own makes the three counted below. Declaring 3 files while sending 2 keeps the
  // package open.
  auto r = create(createBody({kA, kB, kA}, json::array({fileProfile("big", 120 * kMiB), fileProfile("empty", 0)}), 3));
  ASSERT_EQ(r.status, 200) << r.body << Log();
  json rsp = json::parse(r.body);
  const std::string id = rsp["package"]["id"];
  auto pkg = models::GetPackage(db(), id);
  ASSERT_TRUE(pkg.ok());
  EXPECT_EQ(pkg->num_files, 3);
  EXPECT_EQ(pkg->size, 120 * kMiB);
  EXPECT_FALSE(pkg->is_closed);
  EXPECT_EQ(pkg->real_delete_expires, 7 * 86400);  // server_config: 7 days
  auto files = models::GetPackageFiles(db(), id, nullptr);
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 2u);
  // The two counts are added because the order of the rows is not relied on: 120 MiB in segments
  // of 50 MiB makes 3, and the empty file adds 0.
  EXPECT_EQ((*files)[0].num_segs + (*files)[1].num_segs, 3);
  for (const auto& f : *files) {
    if (f.size > 0) {
      EXPECT_EQ(f.seg_avg_size, 50 * kMiB);
      EXPECT_EQ(f.path_abs, "/abs/big");
    }
  }
  // The answer, unlike the rows above, is expected in the order the files were sent, so index 0 is
  // the big file and index 1 the empty one.
  ASSERT_EQ(rsp["files"].size(), 2u);
  std::vector<uint64_t> sizes;
  for (const auto& s : rsp["files"][0]["segments"]) {
    sizes.push_back(s["size"]);
    EXPECT_EQ(s["upload_state"], 0);
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{50 * kMiB, 50 * kMiB, 20 * kMiB}));
  // Segment ids count from 1 while the array counts from 0, so the element at index 2 ends in
  // "-3". A file of zero bytes has no "segments" key at all, rather than an empty list.
  EXPECT_EQ(rsp["files"][0]["segments"][2]["id"], rsp["files"][0]["id"].get<std::string>() + "-3");
  EXPECT_FALSE(rsp["files"][1].contains("segments"));

  // The uploader has nothing new to see, so his job starts out read, while a receiver's starts
  // unread.
  EXPECT_TRUE(job(kUploader, id, 1).is_read);
  EXPECT_FALSE(job(kA, id, 2).is_read);
  EXPECT_FALSE(job(kB, id, 2).id.empty());
  EXPECT_EQ(jobsOf(id).size(), 3u);

  bool logged = false;
  // The log row is written apart from the answer, so it is polled: 400 rounds of 50 ms allow about
  // 20 seconds. The count has to be exactly 1, so a second row for the same creation would fail
  // too.
  for (int i = 0; i < 400 && !logged; ++i) {
    logged = scalar("SELECT COUNT(*) FROM `log_op` WHERE `action` = 3 AND `details` = 'create package'") == "1";
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(logged) << Log();
}

// Catches: limits measured before trimming or in characters, blanks kept,
// a zero size accepted.
TEST_F(PackageRouteTest, TitleNotesAndSizeLimits) {
  // `patch` is laid over a valid body with update(), which replaces whole top-level keys; each
  // case therefore differs from an accepted creation in one field.
  struct Case {
    json patch;
    int status;
  };
  const std::string t255(255, 'x');
  // The accepted title is 255 characters between two leading blanks and a trailing U+3000, which
  // takes three bytes in UTF-8. Untrimmed that is 260 bytes and over the limit, so a 200 shows
  // that trimming, of the wide blank too, comes before measuring.
  const Case cases[] = {
      {{{"size", 0}}, 400},
      {{{"title", " \t "}}, 400},
      {{{"title", std::string(256, 'x')}}, 400},
      {{{"title", "  " + t255 + "\u3000"}}, 200},
      {{{"notes", std::string(256, 'n')}}, 400},
      {{{"notes", " " + std::string(255, 'n') + " "}}, 200},
      {{{"project_id", ""}}, 400},
      {{{"receivers", "a"}}, 400},
  };
  for (const auto& c : cases) {
    json body = createBody({}, json::array(), 0);
    body.update(c.patch);
    auto r = create(body);
    EXPECT_EQ(r.status, c.status) << c.patch.dump() << " " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(answer(r).second, 107);
    } else {
      auto pkg = models::GetPackage(db(), json::parse(r.body)["package"]["id"].get<std::string>());
      ASSERT_TRUE(pkg.ok());
      EXPECT_LE(pkg->title.size(), 255u);
      // The cases that leave the title alone keep the default "t"; for the padded title the first
      // character must be an x, which shows that the leading blanks were not stored.
      EXPECT_EQ(pkg->title.front(), pkg->title == "t" ? 't' : 'x');
    }
  }
}

// Catches: numbers out of a field's range or not integers stored converted
// (a size of 2^64 or 1e300 as 0, 1.5 as 1, files_num 2^31 as -2^31), and
// texts longer than their columns answered 500 "db failed" by the database
// instead of 400/107 before any write.
TEST_F(PackageRouteTest, StrictNumbersAndColumnWidths) {
  // The target of the append cases. Creation with an empty list leaves the package open at 0 of 5
  // files, so a refusal below comes from the field under test and not from a closed package.
  const std::string open = createOk({}, json::array(), 5);
  ASSERT_FALSE(open.empty());
  // Counted after the open package exists, so that the comparison at the end covers the refused
  // creations alone.
  const std::string packages = scalar("SELECT COUNT(*) FROM `package`");
  // The extra fields follow the defaults, so a body may hold "size":10 and later "size":1e300; the
  // cases rely on the later one winning. Bodies are written as text because a json object would
  // hold 2^64 as a floating-point number and send other digits than these.
  auto file = [](const std::string& fields) { return R"({"name":"f","path":"/f","size":10)" + fields + "}"; };
  // `files` comes before `fields`, so that a field given by a case again stands after its default.
  auto creation = [&](const std::string& fields, const std::string& files = "[]") {
    return R"({"project_id":")" + std::string(kProjectId) + R"(","title":"t","size":1,"files_num":1,"files":)" + files +
           fields + "}";
  };
  const std::string long_name = std::string(256, 'n');
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    std::string body;
  };
  const std::string create_path = "/zerin/api/v1/packages", append_path = create_path + "/" + open + "/files";
  // Most values lie just past an edge: 2147483648 is one more than a signed 32-bit integer holds,
  // 4294967296 one more than an unsigned one, 65536 one more than 65535, and 25 one more than the
  // 24 characters of the ids used here. The transfer cases name a file that does not exist and
  // still expect 400/107, so the body has to be judged before the file is looked up.
  const Case cases[] = {
      {"file size 2^64", "POST", create_path, creation("", "[" + file(R"(,"size":18446744073709551616)") + "]")},
      {"file size 1e300", "POST", create_path, creation("", "[" + file(R"(,"size":1e300)") + "]")},
      {"file size 1.5", "POST", create_path, creation("", "[" + file(R"(,"size":1.5)") + "]")},
      {"file type 2^31", "POST", create_path, creation("", "[" + file(R"(,"type":2147483648)") + "]")},
      {"declared size 2^64", "POST", create_path, creation(R"(,"size":18446744073709551616)")},
      {"declared size -1", "POST", create_path, creation(R"(,"size":-1)")},
      {"files_num 2^31", "POST", create_path, creation(R"(,"files_num":2147483648)")},
      {"files_num -1", "POST", create_path, creation(R"(,"files_num":-1)")},
      {"files_num 1.5", "POST", create_path, creation(R"(,"files_num":1.5)")},
      {"appended size 1e300", "PUT", append_path, "[" + file(R"(,"size":1e300)") + "]"},
      {"appended block size 2^32", "PUT", append_path, "[" + file(R"(,"encryption_block_size":4294967296)") + "]"},
      {"bunch with_segs 1.5", "POST", "/zerin/api/v1/files_bunch/get", R"({"with_segs":1.5,"fileids":[]})"},
      {"transfer max_bitrate 1e300", "POST", "/zerin/api/v1/files/nope/transfer",
       R"({"operation":"upload","max_bitrate":1e300})"},
      {"transfer reset 2^31", "POST", "/zerin/api/v1/files/nope/transfer",
       R"({"operation":"upload","reset":2147483648})"},
      {"project id of 25", "POST", create_path,
       R"({"project_id":")" + std::string(25, 'p') + R"(","title":"t","size":1,"files_num":1})"},
      {"receiver id of 25", "POST", create_path, creation(R"(,"receivers":[")" + std::string(25, 'r') + R"("])")},
      {"file name of 256", "POST", create_path, creation("", "[" + file(R"(,"name":")" + long_name + R"(")") + "]")},
      {"file path of 65536", "POST", create_path,
       creation("", "[" + file(R"(,"path":")" + std::string(65536, 'p') + R"(")") + "]")},
      {"file abs_path of 65536", "POST", create_path,
       creation("", "[" + file(R"(,"abs_path":")" + std::string(65536, 'p') + R"(")") + "]")},
      {"digest method of 33", "POST", create_path,
       creation("", "[" + file(R"(,"digest_method":")" + std::string(33, 'm') + R"(")") + "]")},
      {"digest of 256", "POST", create_path, creation("", "[" + file(R"(,"digest":")" + long_name + R"(")") + "]")},
      {"appended name of 256", "PUT", append_path, "[" + file(R"(,"name":")" + long_name + R"(")") + "]"},
      {"appended digest of 256", "PUT", append_path, "[" + file(R"(,"digest":")" + long_name + R"(")") + "]"},
  };
  for (const auto& c : cases) {
    auto r = CallAsUser(kUploader, c.method, c.path, c.body);
    EXPECT_EQ(answer(r), (std::pair<int, int>{400, 107})) << c.what << ": " << r.body;
  }
  // Unchanged counts show that the refusals came before any write, also for the cases appending to
  // the open package.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `package`"), packages);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `file`"), "0");
  // At the widths names fit, also 255 characters of two bytes each.
  std::string wide;
  // U+00E9 takes two bytes in UTF-8, so the name is 510 bytes long but 255 characters; accepting
  // it shows that the width of a name is counted in characters.
  for (int i = 0; i < 255; ++i) wide += "\u00e9";
  auto r =
      CallAsUser(kUploader, "PUT", append_path,
                 "[" + file(R"(,"name":")" + wide + R"(","digest_method":")" + std::string(32, 'm') + R"(")") + "]");
  EXPECT_EQ(r.status, 200) << r.body;
}

// Catches: a declared file size that needs more segments than a file job
// records cut anyway (2^64 bytes is billions of 2 GiB segments: the service
// ran out of memory), or refused only after the package row was written.
TEST_F(PackageRouteTest, FileSizesBeyondTheSegmentLimitAreRefused) {
  // The segment limit times 2 GiB, the size at which every allowed segment is full; one byte more
  // would need another segment. UINT64_MAX is tried as well because a rounding that adds before it
  // divides would wrap around there and arrive at a small count.
  const uint64_t largest = models::Unpacker::kMaxSegments * 2 * 1024 * kMiB;
  for (uint64_t size : {largest + 1, uint64_t{UINT64_MAX}}) {
    auto r = create(createBody({}, json::array({fileProfile("big", size)}), 1, size));
    EXPECT_EQ(answer(r), (std::pair<int, int>{400, 107})) << size << " " << r.body;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `package`"), "0");
  // The largest allowed size must pass. Declaring 2 files keeps the package open, so the append
  // that follows is refused for its size and not for the count.
  const std::string id = createOk({}, json::array({fileProfile("a", largest)}), 2);
  auto r = CallAsUser(kUploader, "PUT", "/zerin/api/v1/packages/" + id + "/files",
                      json::array({fileProfile("b", UINT64_MAX)}).dump());
  EXPECT_EQ(answer(r), (std::pair<int, int>{400, 107})) << r.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `file`"), "1");
  EXPECT_EQ(scalar("SELECT `num_segs` FROM `file`"), std::to_string(models::Unpacker::kMaxSegments));
}

// Catches: appending past files_num stored, a closed package accepting
// files, an empty batch not closing, a receiver able to append.
TEST_F(PackageRouteTest, AppendingClosesAtTheDeclaredCount) {
  const std::string id = createOk({kA}, json::array({fileProfile("a", 10), fileProfile("b", 10)}), 4);
  const std::string path = "/zerin/api/v1/packages/" + id + "/files";
  // A receiver gets the answer for something not found, not the one for a missing role.
  EXPECT_EQ(answer(CallAsUser(kA, "PUT", path, json::array({fileProfile("c", 1)}).dump())),
            (std::pair<int, int>{404, 108}));
  // Two files are stored and three more would make 5 of 4. The batch is refused as a whole,
  // although two of its files would still have fitted.
  EXPECT_EQ(answer(CallAsUser(kUploader, "PUT", path,
                              json::array({fileProfile("c", 1), fileProfile("d", 1), fileProfile("e", 1)}).dump())),
            (std::pair<int, int>{500, 151}));
  // The third of four files: the answer lists just the appended file, and the package stays open.
  auto r = CallAsUser(kUploader, "PUT", path, json::array({fileProfile("c", 70 * kMiB)}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body).size(), 1u);
  EXPECT_FALSE(models::GetPackage(db(), id)->is_closed);
  r = CallAsUser(kUploader, "PUT", path, json::array({fileProfile("d", 1)}).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  auto pkg = models::GetPackage(db(), id);
  EXPECT_TRUE(pkg->is_closed);
  // 10 + 10 + 70 MiB + 1. The sum shows that the refused batch added nothing and that the declared
  // size of 1 is not part of it.
  EXPECT_EQ(pkg->size, 70 * kMiB + 21);
  EXPECT_EQ(answer(CallAsUser(kUploader, "PUT", path, json::array({fileProfile("e", 1)}).dump())),
            (std::pair<int, int>{500, 151}));

  const std::string open = createOk({}, json::array({fileProfile("a", 1)}), 5);
  // An empty batch is how a client ends a package early: it closes here with 1 file of 5, and the
  // next assertions expect "null" instead of a list.
  r = CallAsUser(kUploader, "PUT", "/zerin/api/v1/packages/" + open + "/files", "[]");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_TRUE(models::GetPackage(db(), open)->is_closed);
}

// Catches: filters not reaching the query, the wrong order, another user's
// list without a project, sort text reaching SQL.
TEST_F(PackageRouteTest, ListingFiltersOrdersAndRefuses) {
  // The sizes 10, 1000 and 500 are created in an order that differs from their order by size, so a
  // sort that is ignored cannot pass by chance.
  const std::string small = createOk({kA}, json::array({fileProfile("s", 10)}), 1);
  const std::string large = createOk({kA}, json::array({fileProfile("l", 1000)}), 1);
  const std::string other = createOk({kB}, json::array({fileProfile("o", 500)}), 1);
  // Every package but the large one becomes downloadable. That hides it from kA's list with t=r,
  // while his list without `t` still shows it.
  ASSERT_TRUE(db().Exec("UPDATE `package` SET `is_downloadable` = 1 WHERE `id` <> ?", large).ok());
  // Turns a page into its ids in the order given; a null entry becomes the word "null", so that it
  // shows in the comparison instead of throwing.
  auto ids = [&](const std::string& user, const std::string& query) {
    json j = get(user, "/zerin/api/v1/packages?" + query);
    std::vector<std::string> out;
    for (const auto& p : j["packages"]) out.push_back(p.is_null() ? "null" : p["id"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(kUploader, "t=s&sort=-size"), (V{large, other, small}));
  EXPECT_EQ(ids(kUploader, "t=s&sort=size"), (V{small, other, large}));
  EXPECT_EQ(ids(kUploader, "t=r"), V{});
  EXPECT_EQ(ids(kA, "t=r&sort=size"), (V{small}));  // the large one is not downloadable yet
  EXPECT_EQ(ids(kA, "sort=size"), (V{small, large}));
  EXPECT_EQ(ids(kA, "t=s"), V{});
  EXPECT_EQ(ids(kUploader, "t=s&s=0&sort=size"), (V{small, other, large}));
  EXPECT_EQ(ids(kUploader, "t=s&s=1"), V{});
  EXPECT_EQ(ids(kUploader, "t=s&smask=4"), V{});
  EXPECT_EQ(ids(kUploader, "t=s&is_del=1"), V{});
  // A range that is understood but matches no package gives an empty list, whereas a `dt` that
  // cannot be read is ignored and leaves all three.
  EXPECT_EQ(ids(kUploader, "dt=1-2"), V{});
  EXPECT_EQ(ids(kUploader, "dt=abc&t=s&sort=size").size(), 3u);
  // With a project given, kA may look beyond his own packages: "all" adds the one sent to kB, and
  // naming kB alone shows just that one. The downloadable rule still applies with t=r.
  EXPECT_EQ(ids(kA, std::string("u=all&t=r&sort=size&project_id=") + kProjectId), (V{small, other}));
  EXPECT_EQ(ids(kA, std::string("u=") + kB + "&project_id=" + kProjectId), V{other});
  EXPECT_EQ(ids(kUploader, "t=s&title=zz"), V{});
  // "%" and "_" of the filter are the title's characters, not wildcards.
  EXPECT_EQ(ids(kUploader, "t=s&title=t%25"), V{});
  EXPECT_EQ(ids(kUploader, "t=s&title=_"), V{});

  // Sorted by size, the first entry is the small package, whose one receiver is kA. A list
  // shortens the operation to "d", while the view of a single package repeats the word of the
  // request.
  json one = get(kA, "/zerin/api/v1/packages?sort=size&with_sender=1&with_receivers=1");
  EXPECT_EQ(one["packages"][0]["operation"], "d");
  EXPECT_EQ(one["packages"][0]["sender"]["user"]["id"], kUploader);
  EXPECT_EQ(one["packages"][0]["receivers"][0]["user"]["name"], std::string("n-") + kA);
  EXPECT_EQ(one["packages"][0]["project_name"], "project one");

  // Two groups of refusals: sort texts that are not a plain known column, and asking for other
  // users without naming a project. Both are malformed requests with 400/107; a missing role,
  // checked after them, is 403/106.
  for (const std::string& q :
       std::vector<std::string>{"sort=size;drop", "sort=size%20desc", "sort=nosuch", "u=all", std::string("u=") + kB}) {
    EXPECT_EQ(answer(CallAsUser(kA, "GET", "/zerin/api/v1/packages?" + q)), (std::pair<int, int>{400, 107})) << q;
  }
  setRoles("[]");
  EXPECT_EQ(answer(CallAsUser(kA, "GET", std::string("/zerin/api/v1/packages?u=all&project_id=") + kProjectId)),
            (std::pair<int, int>{403, 106}));
}

// Catches: wrong total or page slice, a finished-by-all job not shown as 2
// with the package size, names fetched once per entry instead of once.
TEST_F(PackageRouteTest, ListingPagesAndFetchesEachNameOnce) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(simplePackage({kA}));
  // Sets the uploader's job of the oldest package to the state for finished by all, which the list
  // must show as 2 with the full 10 bytes.
  auto done = db().Exec("UPDATE `package_job` SET `state` = 100 WHERE `package_id` = ? AND `operation` = 1", ids[0]);
  ASSERT_TRUE(done.ok());
  // The UPDATE goes past the program, so the redis key is dropped as well; a copy of the job kept
  // there could otherwise hide the new state.
  ASSERT_TRUE(redis().Del("zerin:package_jobs").ok());
  // Notifications of the creations reach the management service in the
  // background: wait until it has been quiet for a while.
  for (size_t seen = SIZE_MAX; seen != manage_.Requests().size();) {
    seen = manage_.Requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // Reset drops the scripted answers along with the recorded requests, so both sets of answers
  // have to be put back before the next call.
  manage_.Reset();
  ScriptManageDefaults();
  scriptMembers();
  // Page 3 of 10 skips 20 of the 25 packages and holds the last 5.
  json page =
      get(kUploader, "/zerin/api/v1/packages?t=s&sort=-id&page_size=10&page_num=3&with_receivers=1&with_sender=1");
  EXPECT_EQ(page["total_num"], 25);
  ASSERT_EQ(page["packages"].size(), 5u);
  EXPECT_EQ(page["packages"][4]["id"], ids[0]);  // ids grow with time: the oldest comes last
  EXPECT_EQ(page["packages"][4]["sender"]["state"], 2);
  EXPECT_EQ(page["packages"][4]["sender"]["finished_size"], 10);
  // A multiset keeps repeated ids, so count() is the number of requests made for a user; a set
  // would hide a second fetch.
  std::multiset<std::string> users;
  for (const auto& r : manage_.RequestsTo("GET", "/manager_private/api/v1/user_info"))
    users.insert(r.QueryParam("users_id"));
  EXPECT_EQ(users.count(kUploader), 1u);
  EXPECT_EQ(users.count(kA), 1u);
  EXPECT_EQ(manage_.RequestsTo("GET", std::string("/manager_private/api/v1/projects/") + kProjectId).size(), 1u);
  json all = get(kUploader, "/zerin/api/v1/packages?t=s");
  EXPECT_EQ(all["total_num"], 25);
}

// Catches: a receiver unable to leave or able to change others, a re-added
// receiver keeping his old progress, a failed change answered as success.
TEST_F(PackageRouteTest, ReceiverChanges) {
  const std::string id = simplePackage({kA, kB});
  const std::string path = "/zerin/api/v1/packages/" + id + "/recipients";
  // With this role alone a receiver may do no more than leave: removing kB, or adding kC along
  // with his own removal, is refused. The uploader can still change receivers under the same role.
  setRoles(R"(["001001"])");
  auto put = [&](const std::string& user, json body) { return answer(CallAsUser(user, "PUT", path, body.dump())); };
  EXPECT_EQ(put(kA, {{"remove_users", {kB}}}), (std::pair<int, int>{403, 106}));
  EXPECT_EQ(put(kA, {{"remove_users", {kA}}, {"add_users", {kC}}}), (std::pair<int, int>{403, 106}));
  EXPECT_EQ(put(kA, {{"remove_users", {kA}}}).first, 200);
  EXPECT_TRUE(job(kA, id, 2).is_disable);
  EXPECT_EQ(job(kA, id, 2).disable_by, kA);

  // Gives kB some progress first, so that the state of 0 after he is added again proves a reset
  // and not an untouched default.
  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `state` = 2 WHERE `id` = ?", job(kB, id, 2).id).ok());
  EXPECT_EQ(put(kUploader, {{"remove_users", {kB}}}).first, 200);
  EXPECT_TRUE(job(kB, id, 2).is_disable);
  EXPECT_EQ(put(kUploader, {{"add_users", {kB, kC}}}).first, 200);
  EXPECT_FALSE(job(kB, id, 2).is_disable);
  EXPECT_EQ(job(kB, id, 2).state, 0);
  EXPECT_FALSE(job(kC, id, 2).id.empty());
  EXPECT_EQ(put(kUploader, {{"add_users", {kC}}}).first, 200);  // already a receiver: no change, no error

  // A user whose job cannot be stored is named in the answer.
  const std::string bad = "5c00000000000000000000ee-with-a-too-long-id";
  auto r = CallAsUser(kUploader, "PUT", path, json{{"add_users", {bad}}}.dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find(bad), std::string::npos) << r.body;
  // Removing somebody who receives nothing changes nothing: named, not success.
  r = CallAsUser(kUploader, "PUT", path, json{{"remove_users", {kUploader, kB}}}.dump());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find(kUploader), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find(kB), std::string::npos) << r.body;
  EXPECT_TRUE(job(kB, id, 2).is_disable);
  // A removed receiver still sees the package, marked disabled.
  json list = get(kB, "/zerin/api/v1/packages");
  EXPECT_EQ(list["packages"].size(), 1u);
  // kA left by himself and no longer has the package in his list, whereas kB, removed by the
  // uploader, still does.
  json self = get(kA, "/zerin/api/v1/packages");
  EXPECT_EQ(self["packages"].size(), 0u);
}

// Catches: a batch deleting around a missing id failing, a batch with a
// deleted id deleting part of it, zones not told to stop tasks and drop files.
TEST_F(PackageRouteTest, BatchDeletion) {
  const std::string a = simplePackage();
  const std::string b = simplePackage();
  const std::string c = simplePackage();
  // A storage place in the zone gives the deletion a file to drop there, and the running task
  // inserted below gives it something to stop. Package b has neither, so the zone calls waited for
  // belong to package a.
  ASSERT_TRUE(db().Exec("UPDATE `file` SET `storage` = ? WHERE `package_id` = ?",
                        std::string("fs://") + kZoneId + "/node-1/x", a)
                  .ok());
  models::Task t;
  t.id = "5a00000000000000000000f1";
  t.user_id = kUploader;
  t.package_id = a;
  t.project_id = kProjectId;
  t.zone_id = kZoneId;
  t.operation = 1;
  t.state = models::kTaskRunning;
  auto files = models::GetPackageFiles(db(), a, nullptr);
  ASSERT_TRUE(files.ok() && !files->empty());
  t.file_id = files->front().id;
  ASSERT_TRUE(models::TaskTable().Insert(db(), t).ok());

  EXPECT_EQ(answer(CallAsUser(kUploader, "DELETE", "/zerin/api/v1/packages", R"({"a":1})")).second, 107);
  // The unknown id in the middle is skipped, and the packages before and after it are deleted. The
  // rows stay in the table with is_deleted set, which is why they are read back with the unscoped
  // getter.
  auto r = CallAsUser(kUploader, "DELETE", "/zerin/api/v1/packages", json{a, "5e00000000000000000000ff", b}.dump());
  EXPECT_EQ(r.status, 200) << r.body << Log();
  EXPECT_TRUE(models::GetPackageUnscoped(db(), a)->is_deleted);
  EXPECT_TRUE(models::GetPackageUnscoped(db(), b)->is_deleted);
  // The stop and the file deletion reach the zone apart, in the background.
  EXPECT_TRUE(zone_.WaitForRequestsTo("POST", "/zone/api/v1/tasks/stop", 1, std::chrono::seconds(20)));
  EXPECT_TRUE(zone_.WaitForRequestsTo("DELETE", "/zone/api/v1/files", 1, std::chrono::seconds(20)));

  // An id that is already deleted is treated differently from an unknown one: the whole batch is
  // refused, and c, although listed first, stays.
  EXPECT_EQ(answer(CallAsUser(kUploader, "DELETE", "/zerin/api/v1/packages", json{c, b}.dump())),
            (std::pair<int, int>{404, 108}));
  EXPECT_FALSE(models::GetPackageUnscoped(db(), c)->is_deleted);
  EXPECT_EQ(answer(CallAsUser(kA, "DELETE", "/zerin/api/v1/packages/" + b)), (std::pair<int, int>{404, 108}));
  // Even for a live package a receiver with this role gets 404/108, while the uploader, under the
  // same role, can delete it.
  setRoles(R"(["001001"])");
  EXPECT_EQ(answer(CallAsUser(kA, "DELETE", "/zerin/api/v1/packages/" + c)), (std::pair<int, int>{404, 108}));
  EXPECT_EQ(CallAsUser(kUploader, "DELETE", "/zerin/api/v1/packages/" + c).status, 200);
  // Gone from the uploader's own list, kept in the receiver's with the deletion.
  EXPECT_EQ(get(kUploader, "/zerin/api/v1/packages?t=s")["packages"].size(), 0u);
  // Sorted by id, the oldest package comes first, so entry 0 is package a from the first batch.
  json rl = get(kA, "/zerin/api/v1/packages?sort=id");
  ASSERT_EQ(rl["packages"].size(), 3u);
  EXPECT_EQ(rl["packages"][0]["deletion"]["deleted_by"], kUploader);
  EXPECT_EQ(rl["packages"][0]["deletion"]["deleted_by_name"], std::string("n-") + kUploader);
}

// Catches: the read mark writing other columns, the uploader able to mark.
TEST_F(PackageRouteTest, ReadMarkTouchesOnlyTheMark) {
  const std::string id = simplePackage();
  models::PackageJob before = job(kA, id, 2);
  // Values other than the defaults, so that a mark which writes back a fresh or outdated job would
  // change the text compared below. The job is then read again to get the update time that goes
  // with these values.
  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `state` = 3, `finished_times` = 4 WHERE `id` = ?", before.id).ok());
  before = job(kA, id, 2);
  const std::string others = jobRowText(before.id);
  ASSERT_FALSE(others.empty());
  // Longer than one second, so that update_at must grow even when it is kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string path = "/zerin/api/v1/packages/" + id + "/read";
  EXPECT_EQ(CallAsUser(kA, "POST", path, "1").status, 200);
  models::PackageJob after = job(kA, id, 2);
  EXPECT_TRUE(after.is_read);
  EXPECT_GT(after.update_at, before.update_at);
  EXPECT_EQ(jobRowText(before.id), others);
  EXPECT_EQ(CallAsUser(kA, "POST", path, "0").status, 200);
  EXPECT_FALSE(job(kA, id, 2).is_read);
  // The uploader has a job of operation 1 but none as a receiver, so there is nothing for him to
  // mark. The body is a bare 1 or 0, and a string is refused.
  EXPECT_EQ(answer(CallAsUser(kUploader, "POST", path, "1")), (std::pair<int, int>{404, 108}));
  EXPECT_EQ(answer(CallAsUser(kA, "POST", path, "\"x\"")).second, 107);
}

// Catches: a reset leaving the file jobs' progress, a receiver resetting
// an upload.
TEST_F(PackageRouteTest, ResetClearsTheFileJobs) {
  const std::string id = simplePackage();
  auto files = models::GetPackageFiles(db(), id, nullptr);
  ASSERT_TRUE(files.ok() && files->size() == 1);
  // A finished upload of the single file: all 10 bytes and its one segment. Together with the
  // package job set to state 2, this gives the reset something visible to clear.
  models::FileJob fj;
  fj.id = "5a00000000000000000000e1";
  fj.file_id = files->front().id;
  fj.package_id = id;
  fj.operation = 1;
  fj.user_id = kUploader;
  fj.state = 2;
  fj.finished_size = 10;
  fj.segs_state_bitmap = "0b1";
  ASSERT_TRUE(models::FileJobTable().Insert(db(), fj).ok());
  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `state` = 2 WHERE `package_id` = ? AND `operation` = 1", id).ok());
  const std::string path = "/zerin/api/v1/packages/" + id + "/transfer";
  // The receiver has no upload job here, so a valid operation ends in 404/108; an unknown word
  // such as "up" is refused as malformed.
  EXPECT_EQ(answer(CallAsUser(kA, "POST", path, R"({"op":"upload"})")), (std::pair<int, int>{404, 108}));
  EXPECT_EQ(answer(CallAsUser(kA, "POST", path, R"({"op":"up"})")).second, 107);
  auto r = CallAsUser(kUploader, "POST", path, R"({"op":"upload"})");
  ASSERT_EQ(r.status, 200) << r.body << Log();
  EXPECT_EQ(job(kUploader, id, 1).state, 0);
  auto after = models::GetFileJob(db(), kUploader, files->front().id, 1);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->state, 0);
  EXPECT_EQ(after->finished_size, 0u);
}

// Catches: segments not taken from the upload job once it exists, missing
// receiver placeholders, only_seg answering a whole view, a page past the
// end losing the total.
TEST_F(PackageRouteTest, FileViews) {
  const std::string id = createOk({kA}, json::array({fileProfile("big", 120 * kMiB), fileProfile("z", 0)}), 2);
  const std::string base = "/zerin/api/v1/packages/" + id + "/files";
  json list = get(kUploader, base + "?op=upload&with_segs=1&with_receivers=1&with_state=1");
  ASSERT_EQ(list["total_num"], 2);
  // The order of the list is not assumed, so the big file is picked by its size.
  json big = list["files"][0]["size"] == 0 ? list["files"][1] : list["files"][0];
  ASSERT_EQ(big["segments"].size(), 3u);
  EXPECT_EQ(big["segments"][2]["size"], 20 * kMiB);
  // kA has not started and has no file job, yet he must appear with state 0 instead of being
  // missing.
  EXPECT_EQ(big["receivers"][0]["user"]["id"], kA);
  EXPECT_EQ(big["receivers"][0]["state"], 0);
  EXPECT_EQ(big["state"]["user"]["id"], kUploader);
  // Page 5 lies past the end of two files: the page is empty, but the total still has to be told.
  json beyond = get(kUploader, base + "?op=upload&page_size=10&page_num=5");
  EXPECT_EQ(beyond["total_num"], 2);
  EXPECT_EQ(beyond["files"].size(), 0u);
  EXPECT_FALSE(get(kA, base + "?op=download&with_receivers=1")["files"][0].contains("receivers"));
  EXPECT_EQ(answer(CallAsUser(kUploader, "GET", base + "?op=x")).second, 107);

  const std::string file = big["id"];
  // From here on an upload job exists, and the segment states must come from its bitmap. In 0b010
  // the middle bit is segment index 1 from whichever end one counts, so that segment is expected
  // as 2 and the first as 0.
  models::FileJob fj;
  fj.id = "5a00000000000000000000e2";
  fj.file_id = file;
  fj.package_id = id;
  fj.operation = 1;
  fj.user_id = kUploader;
  fj.segs_state_bitmap = "0b010";
  ASSERT_TRUE(models::FileJobTable().Insert(db(), fj).ok());
  // With only_seg the answer is the bare array of segments; without it the same array sits inside
  // the file object.
  json segs = get(kUploader, "/zerin/api/v1/files/" + file + "?op=upload&only_seg=1");
  ASSERT_TRUE(segs.is_array());
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1]["upload_state"], 2);
  EXPECT_EQ(segs[0]["upload_state"], 0);
  json whole = get(kUploader, "/zerin/api/v1/files/" + file);
  EXPECT_EQ(whole["segments"].size(), 3u);
  EXPECT_EQ(answer(CallAsUser(kC, "GET", "/zerin/api/v1/files/" + file + "?op=download")),
            (std::pair<int, int>{404, 108}));
}

// In enterprise mode creation checks the company's storage quota and expiry.
class EnterprisePackageTest : public PackageRouteTest {
 protected:
  std::string profileExtra() const override { return "[global]\nmode = enterprise\n"; }
  // Makes the tables the program reads in enterprise mode and leaves exactly one company, linked
  // to the test project. Old rows are replaced, so a test can call it again to change quota or
  // expiry. A fatal assertion in here ends this helper but not the calling test.
  void company(int64_t quota, const std::string& expired_at) {
    ASSERT_TRUE(db().Exec("CREATE TABLE IF NOT EXISTS `company` (`id` VARCHAR(24) PRIMARY KEY, `name` VARCHAR(255), "
                          "`expired_at` DATETIME NULL, `storage_quota` BIGINT)")
                    .ok());
    ASSERT_TRUE(db().Exec("CREATE TABLE IF NOT EXISTS `project` (`id` VARCHAR(24) PRIMARY KEY, "
                          "`company_id` VARCHAR(24))")
                    .ok());
    ASSERT_TRUE(db().Exec("DELETE FROM `company`").ok());
    ASSERT_TRUE(db().Exec("REPLACE INTO `project` VALUES (?, 'company-1')", std::string(kProjectId)).ok());
    ASSERT_TRUE(db().Exec("INSERT INTO `company` VALUES ('company-1', 'c', ?, ?)", expired_at, quota).ok());
  }
};

// Catches: the quota compared off by one or ignored, an expired company
// allowed, the enterprise deletion delay replaced.
TEST_F(EnterprisePackageTest, CompanyQuotaAndExpiry) {
  company(1000, "2099-01-01 00:00:00");
  // The package declares 1 byte but holds 900, and the 900 count as used: 101 more would make 1001
  // and is refused, while 100 more reaches the quota of 1000 exactly and passes.
  ASSERT_FALSE(createOk({}, json::array({fileProfile("used", 900)}), 1).empty());
  EXPECT_EQ(answer(create(createBody({}, json::array(), 1, 101))), (std::pair<int, int>{500, 291}));
  auto r = create(createBody({}, json::array(), 1, 100));
  ASSERT_EQ(r.status, 200) << r.body;
  auto pkg = models::GetPackage(db(), json::parse(r.body)["package"]["id"].get<std::string>());
  EXPECT_EQ(pkg->real_delete_expires, 7 * 86400);
  company(0, "2099-01-01 00:00:00");
  EXPECT_EQ(create(createBody({}, json::array(), 1, 1u << 30)).status, 200);  // 0: no limit
  // Expiry is judged even when the quota is unlimited. Without a project row no company can be
  // found, which has its own errno, 290.
  company(0, "2001-01-01 00:00:00");
  EXPECT_EQ(answer(create(createBody({}, json::array(), 1, 1))), (std::pair<int, int>{500, 292}));
  ASSERT_TRUE(db().Exec("DELETE FROM `project`").ok());
  EXPECT_EQ(answer(create(createBody({}, json::array(), 1, 1))), (std::pair<int, int>{500, 290}));
}

// Catches: the company quota judged by the declared size alone (a client
// declaring 1 byte stored any amount) and appended files never judged.
TEST_F(EnterprisePackageTest, QuotaCountsTheFilesAtCreationAndAppending) {
  company(1000, "2099-01-01 00:00:00");
  ASSERT_FALSE(createOk({}, json::array({fileProfile("used", 900)}), 1).empty());
  const std::string before = scalar("SELECT COUNT(*) FROM `package`");
  // Declares 1 byte and brings a file of 500: 900 + 500 is over 1000, so the files must be counted
  // and not the declaration.
  EXPECT_EQ(answer(create(createBody({}, json::array({fileProfile("big", 500)}), 1, 1))),
            (std::pair<int, int>{500, 291}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `package`"), before) << "a refused creation wrote a package";

  const std::string open = createOk({}, json::array(), 2);
  ASSERT_FALSE(open.empty());
  auto r = CallAsUser(kUploader, "PUT", "/zerin/api/v1/packages/" + open + "/files",
                      json::array({fileProfile("late", 500)}).dump());
  EXPECT_EQ(answer(r), (std::pair<int, int>{500, 291})) << r.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `file` WHERE `package_id` = ?", open), "0");
  // 900 + 100 is exactly the quota. The byte declared for the open package is not added on top, or
  // the sum would be 1001 and be refused.
  r = CallAsUser(kUploader, "PUT", "/zerin/api/v1/packages/" + open + "/files",
                 json::array({fileProfile("fits", 100)}).dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

// Catches: files of projects without the viewing role kept, files of
// packages without a live job of the caller kept, a soft-deleted job counted.
TEST_F(PackageRouteTest, BunchOfFiles) {
  const std::string mine = simplePackage({kA});
  const std::string other = simplePackage({kB});
  auto fileOf = [&](const std::string& pkg) { return models::GetPackageFiles(db(), pkg, nullptr)->front().id; };
  const std::string f1 = fileOf(mine);
  const std::string f2 = fileOf(other);
  // Asks as kA with one id repeated and one unknown; neither may make the request fail. Ids are
  // collected in a set, so the order of the answer does not matter.
  auto bunch = [&](const std::string& op) {
    auto r = CallAsUser(kA, "POST", "/zerin/api/v1/files_bunch/get",
                        json{{"op", op}, {"with_segs", 1}, {"fileids", {f1, f2, f1, "nope"}}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> ids;
    for (const auto& f : json::parse(r.body)) ids.insert(f["id"].get<std::string>());
    return ids;
  };
  // Without an operation the role in the project is enough, so kA also gets the file sent to kB.
  // With "download" he needs a job of his own that is not deleted, and without a role the list is
  // empty with status 200, not a refusal.
  EXPECT_EQ(bunch(""), (std::set<std::string>{f1, f2}));
  EXPECT_EQ(bunch("download"), (std::set<std::string>{f1}));
  ASSERT_TRUE(db().Exec("UPDATE `package_job` SET `is_deleted` = 1 WHERE `user_id` = ?", std::string(kA)).ok());
  EXPECT_EQ(bunch("download"), std::set<std::string>{});
  setRoles("[]");
  EXPECT_EQ(bunch(""), std::set<std::string>{});
  EXPECT_EQ(answer(CallAsUser(kA, "POST", "/zerin/api/v1/files_bunch/get", R"({"op":"x"})")).second, 107);
}

// Catches: the single view without a job skipping the role, receivers
// shown for a download view, the op text not echoed.
TEST_F(PackageRouteTest, SinglePackageView) {
  const std::string id = simplePackage({kA});
  json v = get(kA, "/zerin/api/v1/packages/" + id + "?op=download&with_receivers=1&with_state=1&with_sender=1");
  EXPECT_TRUE(v["receivers"].is_null());
  EXPECT_EQ(v["operation"], "download");
  EXPECT_EQ(v["state"]["user"]["id"], kA);
  EXPECT_EQ(v["sender"]["user"]["name"], std::string("n-") + kUploader);
  EXPECT_FALSE(v["is_read"].get<bool>());
  // kC has no job on the package, but his role lets him view it as long as he names no operation.
  // Naming one asks for his job and gives 404/108; once the roles are gone, the plain view is
  // refused too.
  EXPECT_EQ(get(kC, "/zerin/api/v1/packages/" + id + "?with_receivers=1")["receivers"].size(), 1u);
  EXPECT_EQ(answer(CallAsUser(kC, "GET", "/zerin/api/v1/packages/" + id + "?op=upload")),
            (std::pair<int, int>{404, 108}));
  EXPECT_EQ(answer(CallAsUser(kC, "GET", "/zerin/api/v1/packages/" + id + "?op=x")).second, 107);
  setRoles("[]");
  EXPECT_EQ(answer(CallAsUser(kC, "GET", "/zerin/api/v1/packages/" + id)), (std::pair<int, int>{403, 106}));
}

}  // namespace
}  // namespace transfer::api::testing
